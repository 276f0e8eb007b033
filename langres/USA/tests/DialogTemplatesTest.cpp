// The dialog templates: each one parses as the dialog manager and the
// user-interface core walk it, holds the controls the pages' handlers work with,
// and refers only to classes, strings and pictures that exist.
#include <qz/platform.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ResourceReader.h"
#include "TempRoot.h"

using langres::DialogItem;
using langres::DialogTemplate;
using langres::ParseDialog;
using langres::Resource;

namespace {

// Kept in upper case because ClassOf upper-cases a control's class name before comparing it with
// this prefix plus a suffix; a lower-case letter here would turn every spinner, image and page
// into "unknown:".
const std::u16string kPrefix = u"QZ2PS3C_4_1_2_31";

constexpr DWORD kWsPopup = 0x80000000, kWsChild = 0x40000000, kWsCaption = 0x00C00000;
constexpr DWORD kEsPassword = 0x20, kEsReadOnly = 0x800;

// A control's class as a short name: the predefined atoms, or the core's classes.
std::string ClassOf(const DialogItem& item) {
  // A predefined class is stored as a number instead of a name. A number outside the six cases
  // leaves the switch and comes back as "atom?", which the main test rejects.
  if (item.cls.ordinal) {
    switch (*item.cls.ordinal) {
      case 0x80: return "button";
      case 0x81: return "edit";
      case 0x82: return "static";
      case 0x83: return "listbox";
      case 0x84: return "scrollbar";
      case 0x85: return "combobox";
    }
    return "atom?";
  }
  // Window class names ignore case, so the comparison does too. The fallback returns the name as
  // the template spells it, so that a failure message shows the real text.
  std::u16string name = item.cls.text;
  for (auto& c : name) c = char16_t(std::toupper(c));
  if (name == kPrefix + u"_SPINNER") return "spinner";
  if (name == kPrefix + u"_IMAGE") return "image";
  if (name == kPrefix + u"_PAGE") return "page";
  return "unknown:" + qz::Narrow(item.cls.text);
}

// Splits at commas and reads each field with atoi, so a field that isn't a number still counts, as
// 0. An empty text gives an empty list, and an empty last field is dropped: "1,2," gives two
// numbers, not three. The callers' size checks depend on this.
std::vector<int> Numbers(const std::u16string& text) {
  std::vector<int> out;
  std::stringstream in(qz::Narrow(text));
  for (std::string field; std::getline(in, field, ',');) out.push_back(std::atoi(field.c_str()));
  return out;
}

// One row per template, giving what it must hold at least: controls beyond the row are allowed,
// though they still pass through the general checks. An empty classes or atLeast asks for nothing
// more.
struct Expected {
  const char16_t* name;  // resource name, or nullptr with id
  WORD id;
  const char16_t* caption;
  std::vector<std::pair<DWORD, DWORD>> ids;      // ranges that must all be present
  std::map<DWORD, std::string> classes;          // id -> class
  std::map<std::string, int> atLeast;            // class -> minimum count
};

// Captions are compared as stored, so "#7000" is the reference itself and not the string it names.
// Ranges include both ends, and {300, 300} is a single control. For 1500, {1501, 1567} is 67
// controls, and its minimum counts, 33 + 19 + 9 + 6, add up to the same 67.
std::vector<Expected> Templates() {
  return {
      {nullptr, 1000, u"#7000", {{300, 300}, {1000, 1045}}, {{300, "button"}, {1038, "button"}},
       {{"button", 15}, {"edit", 8}, {"combobox", 7}, {"static", 10}, {"image", 4}, {"spinner", 1}}},
      {nullptr, 1500, u"STR_CAP_JUNKDIALOG", {{1501, 1567}}, {},
       {{"button", 33}, {"edit", 19}, {"spinner", 9}, {"combobox", 6}}},
      {nullptr, 2000, u"#7065", {{300, 300}, {2000, 2033}}, {{300, "button"}}, {}},
      {nullptr, 2500, u"#7171", {{1, 1}, {2500, 2513}},
       {{1, "button"}, {2501, "button"}, {2502, "listbox"}, {2503, "button"}, {2504, "button"}, {2505, "button"},
        {2506, "button"}, {2507, "button"}, {2509, "button"}, {2510, "button"}, {2512, "button"}},
       {}},
      {nullptr, 3000, u"#7138", {{300, 300}, {3000, 3059}},
       {{300, "button"}, {3044, "button"}, {3046, "edit"}, {3006, "edit"}, {3007, "spinner"}}, {}},
      {nullptr, 3500, u"", {{3501, 3509}}, {{3506, "edit"}, {3507, "spinner"}}, {{"spinner", 1}}},
      {nullptr, 4000, u"#7286", {{300, 300}, {4000, 4019}}, {{300, "button"}}, {}},
      {nullptr, 4500, u"STR_POSTSCRIPT", {{1, 1}, {4500, 4512}}, {{1, "button"}}, {}},
      {nullptr, 5000, u"#7251", {{300, 300}, {5000, 5019}}, {{300, "button"}, {5010, "static"}, {5013, "static"}},
       {{"scrollbar", 3}, {"page", 1}}},
      {nullptr, 5500, u"STR_AdvancedDLG", {{1, 1}, {5500, 5520}}, {{1, "button"}}, {}},
      {nullptr, 6000, u"#7172", {{1039, 1039}, {6000, 6050}}, {}, {}},
      {nullptr, 6500, u"STR_CAP_DELETEALLPAGEOVERLAY", {{1, 2}, {6503, 6503}},
       {{1, "button"}, {2, "button"}, {6503, "button"}}, {}},
      {nullptr, 7000, u"#7315", {{300, 300}, {7000, 7009}}, {{300, "button"}}, {}},
      {nullptr, 7500, u"#7260", {{1, 1}, {7500, 7510}}, {{1, "button"}}, {}},
      {nullptr, 8000, u"#7230", {{300, 300}, {8000, 8012}}, {{300, "button"}, {8012, "edit"}}, {}},
      {nullptr, 201, u"Font Substitution", {{1, 2}, {202, 204}, {3005, 3005}, {3007, 3007}},
       {{1, "button"}, {2, "button"}, {202, "button"}, {203, "listbox"}, {204, "listbox"}}, {}},
      {u"AboutBox", 0, u"", {{1, 1}, {750, 752}}, {{1, "button"}, {750, "static"}, {751, "image"}, {752, "listbox"}},
       {}},
      {nullptr, 11000, u"About", {{11001, 11002}, {11005, 11005}},
       {{11001, "button"}, {11002, "static"}, {11005, "static"}}, {}},
      {nullptr, 19000, u"Watermarks", {{19001, 19034}}, {}, {}},
      {nullptr, 19100, u"Edit Watermark", {{1, 2}, {306, 306}}, {}, {}},
      {nullptr, 19200, u"Add Watermark", {{1, 2}}, {}, {}},
  };
}

// The watermark editor's controls: all of them on the page, the shared ones in the dialogs.
const std::map<DWORD, std::string> kEditorShared = {
    {19001, "static"},    {19002, "edit"},      {19003, "button"},    {19004, "scrollbar"}, {19005, "static"},
    {19006, "button"},    {19008, "scrollbar"}, {19009, "static"},    {19010, "scrollbar"}, {19011, "static"},
    {19012, "button"},    {19017, "scrollbar"}, {19018, "static"},    {19019, "scrollbar"}, {19020, "static"},
    {19033, "button"},    {19034, "button"},
};
// These ids must not also appear in kEditorShared: the dialogs have to hold every shared control
// and none of these.
const std::map<DWORD, std::string> kEditorPageOnly = {
    {19013, "combobox"}, {19014, "button"}, {19015, "button"}, {19016, "button"},
    {19022, "button"},   {19023, "button"}, {19024, "button"},
};

class DialogTemplates : public qz::test::MachineTest {
 protected:
  void SetUp() override {
    // Loaded as data, the module gives its resources without its entry point being run.
    module_ = LoadLibraryExW(u"QZ2PS3L.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp failed, so the handle may still be null.
    if (module_) FreeLibrary(module_);
  }
  std::u16string String(UINT id) {
    const WCHAR* text = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the string inside the module
    // instead of copying it. That text has no terminating null to rely on, so the returned length
    // sets its end.
    int n = LoadStringW(module_, id, reinterpret_cast<LPWSTR>(&text), 0);
    return n > 0 && text ? std::u16string(text, size_t(n)) : std::u16string();
  }
  // "#n" names string n of the module; n = 0 and other texts stand as written.
  void ExpectResolves(const std::u16string& text, const std::string& where) {
    if (text.size() < 2 || text[0] != u'#') return;
    int n = std::atoi(qz::Narrow(text.substr(1)).c_str());
    if (n > 0) {
      // A missing string and one stored empty both come back empty from String, so either one
      // fails here.
      EXPECT_FALSE(String(UINT(n)).empty()) << where << ": " << qz::Narrow(text);
    }
  }
  HMODULE module_ = nullptr;
};

TEST_F(DialogTemplates, EveryTemplateParsesAndHoldsItsControls) {
  // An ASSERT that fails ends the whole test, so the templates after that row go unchecked; an
  // EXPECT lets the walk go on.
  for (const Expected& e : Templates()) {
    LPCWSTR name = e.name ? e.name : MAKEINTRESOURCEW(e.id);
    std::string what = e.name ? qz::Narrow(e.name) : std::to_string(e.id);
    SCOPED_TRACE("template " + what);
    auto data = Resource(module_, RT_DIALOG, name);
    ASSERT_FALSE(data.empty());
    DialogTemplate d;
    ASSERT_NO_THROW(d = ParseDialog(data));
    // The walk must end exactly at the resource's last byte; bytes left over would mean a wrong
    // item count or a misread field.
    EXPECT_EQ(d.end, data.size());
    if (d.extended) {
      EXPECT_EQ(d.version, 1);
    }
    EXPECT_EQ(d.caption, e.caption);
    ExpectResolves(d.caption, what);
    // A template carries a point size and face name only with this style bit, so it is asserted
    // before the two are compared.
    ASSERT_TRUE(d.style & 0x40);  // DS_SETFONT
    EXPECT_EQ(d.pointSize, 8);
    EXPECT_EQ(d.face, u"MS Shell Dlg");
    EXPECT_TRUE(d.menu.empty());
    EXPECT_TRUE(d.cls.empty());

    // The pointers lead into d.items, so d must stay unchanged while byId is in use.
    std::map<DWORD, const DialogItem*> byId;
    std::map<std::string, int> counts;
    for (const DialogItem& it : d.items) {
      std::string cls = ClassOf(it);
      ++counts[cls];
      EXPECT_EQ(cls.find("unknown"), std::string::npos) << it.id << " " << cls;
      EXPECT_NE(cls, "atom?") << it.id;
      EXPECT_TRUE(it.style & kWsChild) << it.id;
      // Both values are -1, in 16 and in 32 bits: the customary id of controls no code addresses.
      // Many controls may share it, so they are left out of the duplicate check and of byId, but
      // they still count towards their class.
      if (it.id != 0xFFFF && it.id != 0xFFFFFFFF) {
        EXPECT_TRUE(byId.emplace(it.id, &it).second) << "control id " << it.id << " twice";
      }
      // Inside the dialog (a combo box's height includes its drop-down list).
      EXPECT_GE(it.x, 0) << it.id;
      EXPECT_GE(it.y, 0) << it.id;
      EXPECT_LE(it.x + it.cx, d.cx) << it.id;
      // Only the closed height, taken as 12 units, has to fit: a combo box at y 200 with cy 60
      // passes in a dialog 220 high, since 212 is within it.
      EXPECT_LE(it.y + (cls == "combobox" ? 12 : it.cy), d.cy) << it.id;
      if (it.text.ordinal) {
        // A picture named by number: the static shows bitmap or icon n.
        EXPECT_EQ(cls, "static") << it.id;
        // The low five bits of a static's style are its type, and 0x0E is SS_BITMAP. Any other
        // type is looked up as an icon.
        LPCWSTR type = (it.style & 0x1F) == 0x0E ? RT_BITMAP : RT_GROUP_ICON;
        EXPECT_FALSE(Resource(module_, type, MAKEINTRESOURCEW(*it.text.ordinal)).empty()) << it.id;
      } else if (cls != "spinner" && cls != "scrollbar") {
        // Spinners and scroll bars are left out because their text is a list of numbers, which the
        // second pass reads.
        ExpectResolves(it.text.text, what);
      }
      EXPECT_TRUE(it.creationData.empty()) << it.id;
    }
    // A second pass, because a spinner or scroll bar may name a control that comes later in the
    // template; byId is complete only now.
    for (const DialogItem& it : d.items) {
      std::string cls = ClassOf(it);
      if (cls == "spinner") {
        // min, max, step, decimals, flags, buddy edit
        auto p = Numbers(it.text.text);
        ASSERT_EQ(p.size(), 6u) << it.id;
        EXPECT_LT(p[0], p[1]) << it.id;
        // Asserted before the lookup below: operator[] on a missing id would insert a null
        // pointer, which would then be dereferenced.
        ASSERT_TRUE(byId.count(DWORD(p[5]))) << "buddy of spinner " << it.id;
        EXPECT_EQ(ClassOf(*byId[DWORD(p[5])]), "edit") << it.id;
      }
      if (cls == "scrollbar" && !it.text.text.empty()) {
        // min, max, page step, value text, three associated controls, decimals, suffix
        auto p = Numbers(it.text.text);
        // The suffix must not be empty, or Numbers would return eight fields. Its own value is not
        // used, so a text that reads as 0 is fine.
        ASSERT_EQ(p.size(), 9u) << it.id;
        EXPECT_LT(p[0], p[1]) << it.id;
        // Of the controls the text names, only the value text is looked up; the three associated
        // ones are not.
        ASSERT_TRUE(byId.count(DWORD(p[3]))) << "value text of scroll bar " << it.id;
      }
    }
    for (auto [lo, hi] : e.ids)
      for (DWORD id = lo; id <= hi; ++id) EXPECT_TRUE(byId.count(id)) << "control " << id << " missing";
    for (const auto& [id, cls] : e.classes) {
      ASSERT_TRUE(byId.count(id)) << "control " << id;
      EXPECT_EQ(ClassOf(*byId[id]), cls) << "control " << id;
    }
    // A class the template lacks is created here with a count of 0, so it fails with its name
    // shown.
    for (const auto& [cls, n] : e.atLeast) EXPECT_GE(counts[cls], n) << cls;
  }
}

TEST_F(DialogTemplates, WatermarkEditorPageAndDialogsShareTheirControls) {
  for (WORD id : {19000, 19100, 19200}) {
    SCOPED_TRACE("template " + std::to_string(id));
    DialogTemplate d = ParseDialog(Resource(module_, RT_DIALOG, MAKEINTRESOURCEW(id)));
    std::map<DWORD, std::string> classes;
    for (const auto& it : d.items) classes[it.id] = ClassOf(it);
    // For a missing control operator[] adds an empty class, which matches no expected one, so
    // absence fails as well.
    for (const auto& [cid, cls] : kEditorShared) EXPECT_EQ(classes[cid], cls) << cid;
    for (const auto& [cid, cls] : kEditorPageOnly) {
      if (id == 19000)
        EXPECT_EQ(classes[cid], cls) << cid;
      else
        EXPECT_FALSE(classes.count(cid)) << cid << " belongs to the page only";
    }
    if (id != 19000) {
      EXPECT_EQ(classes[1], "button");
      EXPECT_EQ(classes[2], "button");
      // For 19200 this is the only check of control 306, as its row in Templates asks just for 1
      // and 2.
      EXPECT_EQ(classes[306], "button");
    }
    // Unit radios and the page's switches.
    for (const auto& it : d.items) {
      // The low four bits of a button's style are its type, so they are compared as a whole value.
      // That the radios exist is settled by the shared list above.
      if (it.id == 19033 || it.id == 19034) {
        EXPECT_EQ(it.style & 0xF, 0x9u) << it.id;  // BS_AUTORADIOBUTTON
      }
      if (it.id >= 19022 && it.id <= 19024) {
        EXPECT_EQ(it.style & 0xF, 0x3u) << it.id;  // BS_AUTOCHECKBOX
      }
    }
  }
}

TEST_F(DialogTemplates, PagesAreChildPagesAndDialogsArePopups) {
  // Property pages are created inside the sheet; the others are modal dialogs.
  for (WORD id : {1000, 1500, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 19000}) {
    DialogTemplate d = ParseDialog(Resource(module_, RT_DIALOG, MAKEINTRESOURCEW(id)));
    EXPECT_TRUE(d.extended) << id;
    EXPECT_TRUE(d.style & kWsChild) << id;
    EXPECT_FALSE(d.style & kWsPopup) << id;
  }
  for (WORD id : {201, 2500, 4500, 5500, 6500, 7500, 11000, 19100, 19200}) {
    DialogTemplate d = ParseDialog(Resource(module_, RT_DIALOG, MAKEINTRESOURCEW(id)));
    EXPECT_TRUE(d.style & kWsPopup) << id;
    EXPECT_TRUE(d.style & kWsCaption) << id;
  }
  // Written in lower case although the table has "AboutBox": resource names are found regardless
  // of case.
  DialogTemplate about = ParseDialog(Resource(module_, RT_DIALOG, u"aboutbox"));
  EXPECT_TRUE(about.style & kWsPopup);
}

TEST_F(DialogTemplates, PasswordAndReadOnlyFields) {
  // Returns a copy, because the parsed template ends with the call. ADD_FAILURE is used since an
  // ASSERT can't stand in a function that returns a value.
  auto item = [&](WORD tid, DWORD cid) {
    DialogTemplate d = ParseDialog(Resource(module_, RT_DIALOG, MAKEINTRESOURCEW(tid)));
    for (const auto& it : d.items)
      if (it.id == cid) return it;
    ADD_FAILURE() << "no control " << cid << " in " << tid;
    return DialogItem();
  };
  EXPECT_TRUE(item(8000, 8012).style & kEsPassword);   // SNMP v3 password, masked
  EXPECT_TRUE(item(8000, 8007).style & kEsReadOnly);   // ID file, chosen by browsing
  EXPECT_TRUE(item(1000, 1026).style & kEsReadOnly);   // current print profile
  EXPECT_TRUE(item(3000, 3046).style & kEsReadOnly);   // overlay file
}

TEST_F(DialogTemplates, WalkerRejectsTruncatedTemplates) {
  auto data = Resource(module_, RT_DIALOG, MAKEINTRESOURCEW(201));
  ASSERT_FALSE(data.empty());
  // Cuts within the header, midway and one byte short must all throw. The last one needs a
  // template whose final byte is part of an item: trailing padding in 201 would let that cut
  // parse.
  for (size_t cut : {size_t(0), size_t(10), data.size() / 2, data.size() - 1})
    EXPECT_THROW(ParseDialog(data.first(cut)), langres::Truncated) << cut;
}

}  // namespace
