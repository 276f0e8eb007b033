// The language module: its exports, its string table, its version block, its
// pictures and every resource another module loads from it.
#include <qz/platform.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "ModuleInfo.h"
#include "ResourceReader.h"
#include "TempRoot.h"

using langres::Reader;
using langres::Resource;

namespace {

// Loads QZ2PS3L.DLL as data for each test and compares what lies in it with fixed expectations.
// The fixture holds one module handle from SetUp to TearDown; the tests pass it to String for
// texts and to langres::Resource for raw bytes, which they walk with langres::Reader. Those spans
// point into the mapped module, so they are good only while the handle is open. Malformed data
// shows up as a failed expectation or as a langres::Truncated exception that ends the test. The
// export test makes a second, ordinary load, because function addresses cannot be asked of a
// data-file handle.
class LanguageModule : public qz::test::MachineTest {
 protected:
  // A data-file load maps the module without running its entry point, which is enough for
  // resources. The fatal assertion keeps the test body from running with a null handle.
  void SetUp() override {
    module_ = LoadLibraryExW(u"QZ2PS3L.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, so the handle can be null here.
    if (module_) FreeLibrary(module_);
  }
  std::u16string String(UINT id) {
    const WCHAR* text = nullptr;
    // With a buffer size of 0 LoadStringW copies nothing and stores a pointer to the text inside
    // the module. That text need not be terminated, so the returned length must bound it; the
    // length also keeps embedded NULs, as in string 7244.
    int n = LoadStringW(module_, id, reinterpret_cast<LPWSTR>(&text), 0);
    return n > 0 && text ? std::u16string(text, size_t(n)) : std::u16string();
  }
  HMODULE module_ = nullptr;
};

TEST_F(LanguageModule, ExportsItsEntryPointAndModuleInfoByOrdinalAndName) {
  // An ordinary load runs the entry point once by itself; the calls below then repeat it by hand
  // through the exported address.
  HMODULE h = LoadLibraryW(u"QZ2PS3L.DLL");
  ASSERT_NE(h, nullptr);
  FARPROC byOrdinal = GetProcAddress(h, MAKEINTRESOURCEA(2001));
  ASSERT_NE(byOrdinal, nullptr);
  EXPECT_EQ(byOrdinal, GetProcAddress(h, "DllInitialize"));
  auto init = reinterpret_cast<PDLLMAIN>(reinterpret_cast<void*>(byOrdinal));
  // 77 is no reason the loader sends: the entry point has to answer TRUE for unknown reasons too.
  for (DWORD reason : {DWORD(DLL_PROCESS_ATTACH), DWORD(DLL_THREAD_ATTACH), DWORD(DLL_PROCESS_DETACH), DWORD(77)})
    EXPECT_TRUE(init(h, reason, nullptr)) << reason;

  EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCEA(2000)), GetProcAddress(h, "ModuleInfo"));
  const ModuleInfoRecord* info = QueryModuleInfo(h);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->pszModule, "Module: QZ2PS3L");
  ASSERT_NE(info->pszVersion, nullptr);
  // rfind with start 0 can match at the front alone, so this is a prefix test and the version
  // number after it may change freely.
  EXPECT_EQ(std::string(info->pszVersion).rfind("Version: ", 0), 0u);
  for (const char* line : info->pszNotice) {
    ASSERT_NE(line, nullptr);  // seven texts, then the NULL block
    EXPECT_GT(std::strlen(line), 0u);
  }
  EXPECT_EQ(info->pOpaque, nullptr);
  // Balances this test's own load; the fixture's handle is released separately in TearDown.
  EXPECT_TRUE(FreeLibrary(h));
}

// Texts other modules parse, compare, pass to the system or show with their
// control characters and blanks.
TEST_F(LanguageModule, StringsOtherModulesRelyOn) {
  using namespace std::string_literals;
  // Entries with embedded NULs carry the s suffix. Without it the string would be built from a
  // bare pointer and stop at the first NUL, so a filter such as 7356 would be compared by its
  // first part alone.
  const std::map<UINT, std::u16string> table = {
      {351, u"No Overlay"},
      {363, u"Delete Page Overlay "},
      {370, u"EPS|"},
      {371, u"Overlay Files (*.EPS)|*.eps|All files (*.*)|*.*||"},
      {700, u"QZ2PS.HLP"},
      {702, u"%s on %s"},
      {703, u"%s"},
      {704, u"About: %s on %s"},
      {705, u"About: %s"},
      {706, u"(debug)"},
      {707, u"(information missing)"},
      {716, u"Watermark Addon"},
      {740, u"&Options"},
      {760, u"Printer Driver"},
      {764, u"Language Resource"},
      {800, u"Job Finishing Player"},
      {801, u"QZ2PS3Q"},
      {803, u"Printing File %s to port %s"},
      {804, u"Printing page %d of %d"},
      {805, u"Now re-insert the pages for Manual Duplexing"},
      {806, u"Print to File"},
      {807, u"eps"},
      {808, u"EPS Files|*.eps|Prn Files|*.prn|All Files|*.*|"},
      {809, u"Output"},
      {1000, u"Inches"},
      {1002, u"0"},
      {1009, u"7"},
      {1010, u"UseForTrueTypeSub_1"},
      {1013, u"UsePrinterSub_2"},
      {1014, u"0, 1000,Open Demonstration File"},
      {1016, u"Test Files|*.txt|Document Files|*.doc|"},
      {1033, u"0, 1000, Open File"},
      {1064, u"STR_DOT13"},
      {4000, u"STR_HL_JF_SELECTPHYSSIZE"},
      {6546, u"Create New Page Overlay?"},
      {7085, u"Letter (8\u00BD x 11 in)"},
      {7242, u"ZephyrixComposer"},
      {7243, u"ZephyrixComposerPrint"},
      {7244, u"QZ1020 Profile Files (*.qzp)\0*.qzp\0AllFiles (*.*)\0*.*\0"s},
      {7245, u"QZ1020 Profile File"},
      {7246, u"QZ1020 Profile Files (*.qzp)\0*.qzp\0AllFiles (*.*)\0*.*\0"s},
      {7336, u"Error"},
      {7339, u"An unexpected error has occured."},
      {7343, u"Only Page Numbers seperated by ',' are allowed\nAny other character is not allowed"},
      {7350, u"Load Page Overlay File"},
      {7356, u"Overlay Files (*.EPS)\0*.EPS\0All Files (*.*)\0*.*\0"s},
      {7361, u"Overlay Files (*.EPS)\0*.EPS\0Print Files (*.PRN)\0*.PRN\0All Files (*.*)\0*.*\0"s},
      {7370, u"Device Halftoning "},
      {7392, u"Inserter"},
      {7417, u"Invalid Community Name"},
      {11001, u"Arial"},
      {11005, u"USA"},
      {19035, u" Delete selected watermark?"},
      {19036, u" Overwrite selected watermark? "},
      {19037, u" Save changes? "},
      {19038, u" Do you want to save the changes made to \n "},
      {19039, u" Do you want to save the new watermark \n "},
      {19040, u"(None)"},
      {19049, u"QZWATER.INI"},
      {19050, u"QZ2PS.HLP"},
      {19051, u"1"},
      {19052, u"0"},
      {19053, u"1"},
      {19054, u"1"},
      {19056, u"0,0,0"},
      {19058, u"1"},
      {19059, u"\u00B0"},
      {19101, u"0,0,192,192,192,520,400,0,0,100,Arial,TOP SECRET"},
      {19102, u"0,0,192,192,192,540,700,0,0,100,Times New Roman,CONFIDENTIAL"},
      {19103, u"0,0,192,192,192,450,400,0,0,200,Courier New,DRAFT"},
      {19104, u"0,0,192,192,192,450,400,0,0,110,Arial,ORIGINAL"},
      {19105, u"0,0,192,192,192,450,400,0,0,250,Times New Roman,COPY"},
      {19106, u"0,0,192,192,192,450,400,0,0,100,Times New Roman,Kestvaldi"},
      {28007, u"<Download as Soft Font>"},
      {28500, u"Lower Tray"},
      {28505, u"Manual Feed"},
      {28600, u"Letter 8 1/2 x 11 in"},
      {28616, u"Envelope #9 3 7/8 x 8 7/8 in"},
      {28623, u"Monarch"},
      {28700, u"QZ2PS3"},
      {34004, u"Booklet on Letter"},
      {34007, u"Booklet on Executive"},
      {61984, u"OK\n50"},
      {61985, u"Cancel\n50"},
      {61986, u"&Apply\n50"},
      {61987, u"&Help\n50"},
      {61988, u"Close"},
  };
  for (const auto& [id, text] : table) EXPECT_EQ(String(id), text) << "string " << id;

  // Through a caller's buffer, as the player and the dialogs load them.
  WCHAR buf[512];
  // The filter ends in an empty part: the copy ends with two NULs, as the file dialogs need.
  EXPECT_EQ(LoadStringW(module_, 7356, buf, 512), 48);
  // The 48 characters are 22 + 6 + 16 + 4, each part with its own NUL. Comparing 49 takes in the
  // terminator LoadStringW adds after them, which is the second NUL of the pair.
  EXPECT_EQ(std::u16string(buf, 49), u"Overlay Files (*.EPS)\0*.EPS\0All Files (*.*)\0*.*\0\0"s);
  EXPECT_EQ(LoadStringW(module_, 801, buf, 512), 7);
  EXPECT_EQ(std::u16string(buf), u"QZ2PS3Q");
}

TEST_F(LanguageModule, IdsTheEditionLacksLoadEmpty) {
  WCHAR buf[64];
  // 19055, 19057 and 19060-19063 are watermark settings this edition leaves unset,
  // 19107 ends the list of default watermarks;
  // 701 and 708 are gaps in a filled block, 5000 a block the table does not have.
  for (UINT id : {19055u, 19057u, 19060u, 19061u, 19062u, 19063u, 19107u, 701u, 708u, 5000u, 65535u}) {
    // The marker proves that a failed load still writes a terminator: without it a buffer left
    // untouched could pass by chance.
    buf[0] = u'x';
    EXPECT_EQ(LoadStringW(module_, id, buf, 64), 0) << id;
    EXPECT_EQ(buf[0], 0) << id;
  }
}

TEST_F(LanguageModule, StringTableHoldsEveryStringInItsBlocks) {
  int strings = 0;
  // String ids are 16 bits wide, so this covers the whole range. The counter is wider than that on
  // purpose: a WORD could not pass 0xFFFF and the loop would not end.
  for (UINT id = 0; id <= 0xFFFF; ++id)
    if (!String(id).empty()) ++strings;
  EXPECT_EQ(strings, 617);  // with the watermark list's "list is full" (19041)
  int blocks = 0;
  // A block holds 16 strings and has the number id / 16 + 1, so ids up to 65535 fall into blocks 1
  // to 4096. The 61 blocks have room for 976 strings, 617 of them filled.
  for (UINT block = 1; block <= 4096; ++block)
    if (FindResourceW(module_, MAKEINTRESOURCEW(block), RT_STRING)) ++blocks;
  EXPECT_EQ(blocks, 61);
}

// The version block walked as VerQueryValue does: {wLength, wValueLength, wType,
// key, value, children}, each part DWORD-aligned.
struct VersionNode {
  // A node owns its key and children, but its value is a view into the resource and must not
  // outlive the module handle.
  std::u16string key;
  WORD type = 0;
  std::span<const BYTE> value;
  std::vector<VersionNode> children;
};

// Reads the node that starts at byte offset at and, by recursion, everything below it. Offsets
// stay relative to the start of the resource, because Align4 counts from there; passing a cut-out
// piece instead could shift the padding.
VersionNode ReadVersionNode(std::span<const BYTE> data, size_t at) {
  Reader r(data, at);
  WORD length = r.Get<WORD>();
  WORD valueLength = r.Get<WORD>();
  VersionNode node;
  node.type = r.Get<WORD>();
  node.key = r.WideZ();
  r.Align4();
  size_t valueBytes = node.type == 1 ? size_t(valueLength) * 2 : valueLength;
  // Checked before subspan, which does not check its bounds. A node length shorter than its own
  // header fails here as well, so a zero length cannot keep the loop over the children from
  // advancing.
  if (at + length > data.size() || r.pos() + valueBytes > at + length) throw langres::Truncated();
  node.value = data.subspan(r.pos(), valueBytes);
  r.Skip(valueBytes);
  // Alignment comes before each bounds test because a child's length leaves out the padding that
  // follows it; the last child may be followed by none.
  for (r.Align4(); r.pos() < at + length; r.Align4()) {
    // Cutting the data at the parent's end keeps a child from reaching into the parent's
    // neighbour, while the offsets stay the same.
    node.children.push_back(ReadVersionNode(data.first(at + length), r.pos()));
    // A second reader peeks at the child's length, so r still stands on the child's start when it
    // skips the whole child.
    Reader child(data, r.pos());
    r.Skip(child.Get<WORD>());
  }
  return node;
}

// The comparison is case-sensitive and the first match wins. The result points into n's children
// and is valid as long as that tree is.
const VersionNode* Child(const VersionNode& n, const std::u16string& key) {
  for (const auto& c : n.children)
    if (c.key == key) return &c;
  return nullptr;
}

// The stored length takes in the terminator, and sometimes padding, so trailing NULs are dropped
// before comparing. An empty value gives an empty text.
std::u16string Text(const VersionNode& n) {
  std::u16string s(n.value.size() / 2, u'\0');
  std::memcpy(s.data(), n.value.data(), s.size() * 2);
  while (!s.empty() && s.back() == 0) s.pop_back();
  return s;
}

TEST_F(LanguageModule, VersionBlockGivesTheProductVersionTheAboutBoxShows) {
  auto data = Resource(module_, RT_VERSION, MAKEINTRESOURCEW(1));
  ASSERT_FALSE(data.empty());
  VersionNode root = ReadVersionNode(data, 0);
  EXPECT_EQ(root.key, u"VS_VERSION_INFO");
  // The root's value is a VS_FIXEDFILEINFO: 13 DWORDs, 52 bytes, read below in their order. The
  // reads whose result is dropped step over the structure version and the flags mask.
  ASSERT_EQ(root.value.size(), 52u);
  Reader ffi(root.value);
  EXPECT_EQ(ffi.Get<DWORD>(), 0xFEEF04BDu);
  ffi.Get<DWORD>();
  // Major and minor numbers share a DWORD, high word first: 0x00040001 is 4 and 1, 0x0002001F is 2
  // and 31.
  EXPECT_EQ(ffi.Get<DWORD>(), 0x00040001u);  // file version 4.1
  EXPECT_EQ(ffi.Get<DWORD>(), 0x0002001Fu);  //              .2.31
  EXPECT_EQ(ffi.Get<DWORD>(), 0x00040001u);  // product version
  EXPECT_EQ(ffi.Get<DWORD>(), 0x0002001Fu);
  ffi.Get<DWORD>();
  EXPECT_EQ(ffi.Get<DWORD>() & 0x21, 0u);  // neither VS_FF_DEBUG nor VS_FF_SPECIALBUILD

  // "\VarFileInfo\Translation" names the table "\StringFileInfo\040904b0".
  const VersionNode* var = Child(root, u"VarFileInfo");
  ASSERT_NE(var, nullptr);
  const VersionNode* translation = Child(*var, u"Translation");
  ASSERT_NE(translation, nullptr);
  ASSERT_GE(translation->value.size(), 4u);
  Reader t(translation->value);
  WORD language = t.Get<WORD>(), codePage = t.Get<WORD>();
  EXPECT_EQ(language, 0x0409);
  EXPECT_EQ(codePage, 1200);
  char key[9];
  // 0x0409 and 1200, which is 0x04B0, give "040904b0": eight digits and a NUL fill the array. The
  // hex letters must be lower case, since Child compares exactly.
  std::snprintf(key, sizeof key, "%02x%02x%02x%02x", language >> 8, language & 0xFF, codePage >> 8, codePage & 0xFF);

  const VersionNode* sfi = Child(root, u"StringFileInfo");
  ASSERT_NE(sfi, nullptr);
  const VersionNode* table = Child(*sfi, qz::Widen(key));
  ASSERT_NE(table, nullptr);
  const std::map<std::u16string, std::u16string> expected = {
      {u"ProductVersion", u"4.1.2.31"},
      {u"FileVersion", u"4.1.2.31"},
      {u"CompanyName", u"QUMBERA"},
      {u"FileDescription", u"QUMBERA : Language Resource"},
      {u"InternalName", u"QZ2PS3L.DLL"},
      {u"OriginalFilename", u"QZ2PS3L.DLL"},
      {u"ProductName", u"QUMBERA q-LAMBRA340-460 QZ-PSL3"},
  };
  for (const auto& [name, value] : expected) {
    const VersionNode* v = Child(*table, name);
    ASSERT_NE(v, nullptr) << qz::Narrow(name);
    EXPECT_EQ(v->type, 1);
    EXPECT_EQ(Text(*v), value) << qz::Narrow(name);
  }
}

// A DIB as icons, cursors and bitmaps carry it: BITMAPINFOHEADER, colours, pixels.
// Icons and cursors give the doubled height (the image, then its AND mask).
void ExpectDib(std::span<const BYTE> dib, int width, int height, const char* what) {
  Reader r(dib);
  ASSERT_GE(dib.size(), 40u) << what;
  // A header size of 40 means a plain BITMAPINFOHEADER; the palette is then expected straight
  // after it.
  EXPECT_EQ(r.Get<DWORD>(), 40u) << what;
  int32_t w = r.Get<int32_t>(), h = r.Get<int32_t>();
  EXPECT_EQ(r.Get<WORD>(), 1) << what;
  WORD bits = r.Get<WORD>();
  // A width or height of 0 from the caller means that any positive size will do, as for bitmap
  // 11000.
  if (width) {
    EXPECT_EQ(w, width) << what;
  }
  if (height) {
    EXPECT_EQ(h, height) << what;
  }
  ASSERT_GT(w, 0) << what;
  ASSERT_GT(h, 0) << what;
  // Rows are padded to 32 bits: 32 pixels at 4 bits are 128 bits, so (128 + 31) / 32 * 4 = 16
  // bytes.
  size_t stride = (size_t(w) * bits + 31) / 32 * 4;
  // Up to 8 bits a pixel there is a full palette of 4-byte colours, 64 bytes at 4 bits; deeper
  // images are taken to have none.
  size_t palette = bits <= 8 ? (size_t(1) << bits) * 4 : 0;
  // For icons and cursors half the doubled height is counted, so this demands the colour rows but
  // not the mask. A 32 x 32 icon at 4 bits needs at least 40 + 64 + 16 * 64 / 2 = 616 bytes.
  EXPECT_GE(dib.size(), 40 + palette + stride * size_t(h) / (std::strcmp(what, "bitmap 11000") ? 2 : 1)) << what;
}

TEST_F(LanguageModule, IconsAndCursorsHaveTheirImages) {
  // Icon groups: 700 the player's class icon, 19000 the Watermarks tab, 20000 the driver's.
  for (WORD id : {700, 19000, 20000}) {
    auto group = Resource(module_, RT_GROUP_ICON, MAKEINTRESOURCEW(id));
    ASSERT_FALSE(group.empty()) << id;
    Reader r(group);
    // A group starts with a reserved 0, the kind (1 for icons, 2 for cursors) and the number of
    // images.
    EXPECT_EQ(r.Get<WORD>(), 0);
    EXPECT_EQ(r.Get<WORD>(), 1);
    WORD count = r.Get<WORD>();
    ASSERT_GT(count, 0);
    for (WORD n = 0; n < count; ++n) {
      BYTE w = r.Get<BYTE>(), h = r.Get<BYTE>();
      // Steps over the colour count and a reserved byte, the planes and the bit depth.
      r.Skip(2 + 2 + 2);
      DWORD bytes = r.Get<DWORD>();
      WORD image = r.Get<WORD>();
      auto data = Resource(module_, RT_ICON, MAKEINTRESOURCEW(image));
      // The directory repeats the image's size in bytes; the two must agree or the group points at
      // the wrong image.
      ASSERT_EQ(data.size(), bytes) << id;
      ExpectDib(data, w, 2 * h, "icon");
    }
  }
  // The player also asks for 702 as its small icon: this edition has none.
  EXPECT_TRUE(Resource(module_, RT_GROUP_ICON, MAKEINTRESOURCEW(702)).empty());

  // Cursor groups 19000 (hover) and 19001 (drag): RT_CURSOR = hot spot + DIB.
  for (WORD id : {19000, 19001}) {
    auto group = Resource(module_, RT_GROUP_CURSOR, MAKEINTRESOURCEW(id));
    ASSERT_FALSE(group.empty()) << id;
    Reader r(group);
    EXPECT_EQ(r.Get<WORD>(), 0);
    EXPECT_EQ(r.Get<WORD>(), 2);
    ASSERT_EQ(r.Get<WORD>(), 1);
    // Cursor groups store width and height as WORDs, with the height already doubled. Hence h / 2
    // for the hot spot's limit, and h passed on below without doubling.
    WORD w = r.Get<WORD>(), h = r.Get<WORD>();
    EXPECT_EQ(r.Get<WORD>(), 1);
    r.Get<WORD>();
    DWORD bytes = r.Get<DWORD>();
    WORD image = r.Get<WORD>();
    auto data = Resource(module_, RT_CURSOR, MAKEINTRESOURCEW(image));
    ASSERT_EQ(data.size(), bytes);
    Reader c(data);
    WORD hx = c.Get<WORD>(), hy = c.Get<WORD>();
    EXPECT_LT(hx, w);
    EXPECT_LT(hy, h / 2);
    // The first 4 bytes are the hot spot; the DIB begins after them, though the directory's byte
    // count includes them.
    ExpectDib(data.subspan(4), w, h, "cursor");
  }
}

TEST_F(LanguageModule, AboutBitmapMenuAndMetafilePictures) {
  auto bitmap = Resource(module_, RT_BITMAP, MAKEINTRESOURCEW(11000));
  ASSERT_FALSE(bitmap.empty());
  EXPECT_NE(bitmap[0], 'B');  // no file header
  ExpectDib(bitmap, 0, 0, "bitmap 11000");

  // Menu 300: MENUHEADER, then "Help H&ints" (301) and "&Messages" (302), the last with MF_END.
  auto menu = Resource(module_, RT_MENU, MAKEINTRESOURCEW(300));
  ASSERT_FALSE(menu.empty());
  Reader m(menu);
  // Version and header size are both 0, read here as one DWORD, so the items follow at once.
  EXPECT_EQ(m.Get<DWORD>(), 0u);
  std::vector<std::pair<WORD, std::u16string>> items;
  // The item flagged 0x80 (MF_END) is still stored before the loop stops. Data without such an
  // item runs into Truncated.
  for (WORD flags = 0; !(flags & 0x80);) {
    flags = m.Get<WORD>();
    // A submenu entry has no id word, so reading on with this layout would take its text for an
    // id.
    ASSERT_FALSE(flags & 0x10);  // no submenus
    WORD id = m.Get<WORD>();
    items.emplace_back(id, m.WideZ());
  }
  EXPECT_EQ(m.pos(), menu.size());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], std::make_pair(WORD(301), std::u16string(u"Help H&ints")));
  EXPECT_EQ(items[1], std::make_pair(WORD(302), std::u16string(u"&Messages")));

  // Eight metafiles: a METAHEADER whose size is the resource's, records, the end record.
  for (const char16_t* name : {u"LFACEDNLE", u"LFACEDNSE", u"LFACEUPLE", u"LFACEUPSE", u"PFACEDNLE", u"PFACEDNSE",
                               u"PFACEUPLE", u"PFACEUPSE"}) {
    // Both the type and the names are strings here, unlike the numbered resources above.
    auto wmf = Resource(module_, u"METAFILE", name);
    ASSERT_FALSE(wmf.empty()) << qz::Narrow(name);
    Reader r(wmf);
    EXPECT_EQ(r.Get<WORD>(), 1);
    // Sizes in a metafile count 16-bit words: the header's 9 are 18 bytes, and the total and
    // record sizes are doubled in the same way.
    EXPECT_EQ(r.Get<WORD>(), 9);
    EXPECT_EQ(r.Get<WORD>(), 0x0300);
    EXPECT_EQ(size_t(r.Get<DWORD>()) * 2, wmf.size());
    r.Get<WORD>();
    DWORD maxRecord = r.Get<DWORD>();
    r.Get<WORD>();
    DWORD size = 0;
    WORD function = 0;
    do {
      size_t at = r.pos();
      size = r.Get<DWORD>();
      function = r.Get<WORD>();
      // The size and function fields alone take 3 words. Anything smaller would let the walk stand
      // still or step into the middle of a record.
      ASSERT_GE(size, 3u);
      EXPECT_LE(size, maxRecord);
      // A record's size counts from its own start, so the reader goes back there before it skips
      // the whole record. A missing end record makes Skip throw.
      r = Reader(wmf, at);
      r.Skip(size_t(size) * 2);
    } while (function != 0);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(r.pos(), wmf.size()) << qz::Narrow(name);
  }
}

// The PostScript snippets come from their own script; once it is part of the
// module, both are there in the text-resource layout.
TEST_F(LanguageModule, PostScriptSnippetsWhenTheirScriptIsPresent) {
  const char* source = std::getenv("QZ_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "QZ_SOURCE_DIR names the tree";
  ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(source) / "langres/USA/snippets.rc"));
  for (WORD id : {6, 20}) {
    auto data = Resource(module_, MAKEINTRESOURCEW(259), MAKEINTRESOURCEW(id));
    // An empty text would still take 3 bytes: the length WORD and the closing NUL.
    ASSERT_GE(data.size(), 3u) << id;
    Reader r(data);
    WORD n = r.Get<WORD>();
    EXPECT_EQ(size_t(n) + 3, data.size()) << id;
    EXPECT_EQ(data.back(), 0) << id;
  }
}

}  // namespace
