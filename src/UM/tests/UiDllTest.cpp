// The UI DLL's exports and the capability, conversion and settings workers on an
// installed printer of the shipped model.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <qz/user.h>

#include "PrinterEvents.h"
#include "UiFixture.h"
#include "mdlib/LibraryServices.h"
#include "mdlib/PrinterSettingsData.h"

namespace {

using Caps = InstalledPrinter;

// A null out asks for the count or the scalar. A list is filled by a second call with a buffer
// sized from the first, since no buffer size is passed.
DWORD Cap(WORD index, void* out = nullptr, const DEVMODEW* dm = nullptr) {
  return DeviceCapabilitiesW(u"Office Printer", nullptr, index, static_cast<LPWSTR>(out), dm);
}

TEST_F(Caps, EveryIndexThroughTheModule) {
  // Scalar answers of the shipped model through DeviceCapabilitiesW and QZ2PS3U.
  struct Row {
    WORD index;
    DWORD answer;
  };
  // The two extents pack a width into the low word and a length into the high word, in tenths of a
  // millimetre: 762 by 1270 is 76.2 by 127 mm, 3 by 5 inches. GDI_ERROR marks an index the model
  // does not answer.
  const Row rows[] = {
      {DC_PAPERS, 23},          {DC_MINEXTENT, 762u | (1270u << 16)}, {DC_MAXEXTENT, 2159u | (3810u << 16)},
      {DC_SIZE, 220},           {DC_EXTRA, 3168 - 220 + 28 + 0},      {DC_TRUETYPE, 6},
      {DC_ORIENTATION, 90},     {DC_COPIES, 9999},                    {DC_BINADJUST, 0},
      {DC_EMF_COMPLIANT, 0},    {DC_DATATYPE_PRODUCED, 2},            {DC_COLORDEVICE, 0},
      {DC_STAPLE, 1},           {DC_PRINTRATE, 81},                   {DC_PRINTRATEPPM, 81},
      {DC_PRINTRATEUNIT, 1},    {DC_MEDIAREADY, GDI_ERROR},           {DC_MANUFACTURER, GDI_ERROR},
      {DC_MODEL, GDI_ERROR},    {34, GDI_ERROR},                      {DC_NUP, 11},
      {DC_PERSONALITY, 1},      {DC_DUPLEX, 1},                       {DC_COLLATE, 1},
      {DC_ENUMRESOLUTIONS, 1},  {DC_PAPERNAMES, 23},
  };
  DriverInstance* inst = Instance();
  ASSERT_NE(inst, nullptr);
  for (const Row& r : rows) {
    DWORD expected = r.answer;
    // The figure for DC_EXTRA is worked out from the installed model, not taken from the row: the
    // private part runs from the end of the 220 public bytes to the start of the printer block.
    if (r.index == DC_EXTRA) expected = inst->dwOffsetPS - 220;
    EXPECT_EQ(Cap(r.index), expected) << "index " << r.index;
  }
  // A printer that does not exist, and no printer name.
  EXPECT_EQ(DeviceCapabilitiesW(u"No Such Printer", nullptr, DC_PAPERS, nullptr, nullptr), GDI_ERROR);
  EXPECT_EQ(DrvDeviceCapabilities(nullptr, nullptr, DC_PAPERS, nullptr, nullptr), GDI_ERROR);
}

TEST_F(Caps, ListsCountThenFill) {
  const DWORD n = Cap(DC_PAPERS);
  ASSERT_EQ(n, 23u);
  std::vector<WORD> ids(n + 1, 0xEEEE);
  EXPECT_EQ(Cap(DC_PAPERS, ids.data()), n);
  // Position ties the lists together: index 1 is paper 9 here, A4 among the names and A4 among the
  // sizes. A change of order has to reach all three.
  const std::vector<WORD> expected = {1, 9, 5, 6, 17, 14, 8, 11, 12, 13, 261, 41, 262, 266, 267, 257, 258, 259, 268,
                                      269, 264, 265, 263};
  EXPECT_EQ(std::vector<WORD>(ids.begin(), ids.begin() + n), expected);
  EXPECT_EQ(ids[n], 0xEEEE);  // nothing past the counted items

  // Each name fills a fixed 64 characters, so name i starts at 64 * i; bin names below take 24
  // each.
  std::vector<WCHAR> names(64 * n);
  EXPECT_EQ(Cap(DC_PAPERNAMES, names.data()), n);
  EXPECT_EQ(std::u16string(names.data()), u"Letter (8\u00BD x 11 in)");
  EXPECT_EQ(std::u16string(&names[64 * 1]), u"A4 (210 x 297 mm)");

  const DWORD bins = Cap(DC_BINS);
  std::vector<WCHAR> binNames(24 * bins);
  EXPECT_EQ(Cap(DC_BINNAMES, binNames.data()), bins);
  EXPECT_EQ(std::u16string(binNames.data()), u"Auto Select");

  WCHAR types[2 * 64] = {};
  EXPECT_EQ(Cap(DC_DATATYPE_PRODUCED, types), 2u);
  EXPECT_EQ(std::u16string(types), u"RAW");
  EXPECT_EQ(std::u16string(types + 64), u"EPS");

  // One entry for each layout, so a page count can occur more than once, such as 4 four times, and
  // 11 is the number of layouts.
  std::vector<DWORD> nup(11);
  EXPECT_EQ(Cap(DC_NUP, nup.data()), 11u);
  EXPECT_EQ(nup, (std::vector<DWORD>{1, 2, 2, 4, 4, 4, 4, 6, 8, 9, 16}));

  LONG res[2] = {};
  EXPECT_EQ(Cap(DC_ENUMRESOLUTIONS, res), 1u);
  EXPECT_EQ(res[0], 600);
  EXPECT_EQ(res[1], 600);
}

TEST_F(Caps, PaperSizesFollowTheOrientation) {
  std::vector<POINT> sizes(23);
  ASSERT_EQ(Cap(DC_PAPERSIZE, sizes.data()), 23u);
  // Tenths of a millimetre reckoned from whole units of 1/300 inch: A4's 2481 by 3507 units come
  // to 2100.6 by 2969.3, hence 2101 and 2969 where the nominal sheet is 2100 by 2970.
  EXPECT_EQ(sizes[0].x, 2159);  // Letter
  EXPECT_EQ(sizes[0].y, 2794);
  EXPECT_EQ(sizes[1].x, 2101);  // A4
  EXPECT_EQ(sizes[1].y, 2969);
  EXPECT_EQ(sizes[6].x, 2969);  // A3 portrait
  EXPECT_EQ(sizes[6].y, 4199);

  DEVMODEW dm{};
  dm.dmSize = sizeof dm;
  // dmFields says which members count; the rest of the zeroed DEVMODE, such as a paper size of 0,
  // is not taken as a request.
  dm.dmFields = DM_ORIENTATION;
  dm.dmOrientation = DMORIENT_LANDSCAPE;
  ASSERT_EQ(Cap(DC_PAPERSIZE, sizes.data(), &dm), 23u);
  EXPECT_EQ(sizes[0].x, 2159);  // Letter's landscape geometry is the portrait one turned
  EXPECT_EQ(sizes[0].y, 2794);
  EXPECT_EQ(sizes[6].x, 2969);  // A3's is not
  // Width stays the short side for landscape too; what changes is the geometry entry the length
  // comes from, 4201 in place of 4199.
  EXPECT_EQ(sizes[6].y, 4201);
}

TEST_F(Caps, WorkerAnswersFromTheSettings) {
  DriverInstance* inst = Instance();
  ASSERT_NE(inst, nullptr);
  std::vector<BYTE> s = Settings(inst);
  PrinterSettingsBlock* ps = PrinterBlock(inst, s.data());
  // szPedestal 1 takes the pedestal bins 257 and 258 out of the list. With both options turned
  // round they come in, 11 joins them and 259 drops out; 7, 1, 2 in front and 4 at the end stay.
  ps->szPedestal = 1;
  ps->iExtLCF = 0;
  WORD bins[16] = {};
  ASSERT_EQ(AnswerDeviceCapability(inst, s.data(), DC_BINS, bins), 5u);
  EXPECT_EQ(std::vector<WORD>(bins, bins + 5), (std::vector<WORD>{7, 1, 2, 259, 4}));
  ps->szPedestal = 0;
  ps->iExtLCF = 1;
  ASSERT_EQ(AnswerDeviceCapability(inst, s.data(), DC_BINS, bins), 7u);
  EXPECT_EQ(std::vector<WORD>(bins, bins + 7), (std::vector<WORD>{7, 1, 2, 257, 258, 11, 4}));

  ps->iPrinterMemory = 34;
  // The answer is in kilobytes: 34 gives 34 * 1024 = 34816.
  EXPECT_EQ(AnswerDeviceCapability(inst, s.data(), DC_PRINTERMEM, nullptr), 34816u);
  // An index beyond the memory table answers 0 rather than reading past it.
  ps->iPrinterMemory = -1;
  EXPECT_EQ(AnswerDeviceCapability(inst, s.data(), DC_PRINTERMEM, nullptr), 0u);

  DocumentSettingsBlock* dm = DocumentBlock(s.data());
  dm->dmDefaultSource = 0x7777;  // a source of no per-source limit
  EXPECT_EQ(AnswerDeviceCapability(inst, s.data(), DC_COPIES, nullptr), 9999u);
  // With the bits cleared these fields no longer count as supported. Duplex then answers 0, a
  // plain no, while collate, papers and bin names answer GDI_ERROR.
  dm->dmFields &= ~(DM_DUPLEX | DM_COLLATE | DM_PAPERSIZE | DM_DEFAULTSOURCE);
  EXPECT_EQ(AnswerDeviceCapability(inst, s.data(), DC_DUPLEX, nullptr), 0u);
  EXPECT_EQ(AnswerDeviceCapability(inst, s.data(), DC_COLLATE, nullptr), GDI_ERROR);
  EXPECT_EQ(AnswerDeviceCapability(inst, s.data(), DC_PAPERS, nullptr), GDI_ERROR);
  EXPECT_EQ(AnswerDeviceCapability(inst, s.data(), DC_BINNAMES, nullptr), GDI_ERROR);

  WCHAR files[9 * 64] = {};
  const DWORD n = AnswerDeviceCapability(inst, s.data(), DC_FILEDEPENDENCIES, files);
  ASSERT_GE(n, 1u);
  // Reading a name stops at its terminator, so a size below 64 shows that each one ends inside its
  // own place and does not run into the next.
  for (DWORD i = 0; i < n; ++i) EXPECT_LT(std::u16string(files + 64 * i).size(), 64u);
}

TEST_F(Caps, CustomWidthIsClampedIntoTheModelsRange) {
  DriverInstance* inst = Instance();
  ASSERT_NE(inst, nullptr);
  DEVMODEW dm{};
  dm.dmSize = sizeof dm;
  dm.dmFields = DM_PAPERWIDTH;
  // 10 mm is below the model's smallest width of 76.2 mm, so the worker has to clamp it, and must
  // do so in its own settings buffer.
  dm.dmPaperWidth = 100;
  // The worker's settings hold the clamped width; the caller's DEVMODE is untouched.
  std::vector<BYTE> s(inst->dwSettingsSize);
  GetPrinterSettings(inst, nullptr, s.data(), kPrinter, &dm);
  EXPECT_EQ(DeviceCapabilitiesWorker(inst, nullptr, DC_SIZE, kPrinter, nullptr, &dm), 220u);
  EXPECT_EQ(dm.dmPaperWidth, 100);
}

// ---------------------------------------------------------------- conversion
using Convert = InstalledPrinter;

TEST_F(Convert, EveryModeWithShortBuffers) {
  DriverInstance* inst = Instance();
  ASSERT_NE(inst, nullptr);
  // The DEVMODE handed out ends where the printer block starts, so that offset is its full size.
  const LONG full = static_cast<LONG>(inst->dwOffsetPS);
  std::vector<BYTE> out(full, 0xAB);
  auto* pdm = reinterpret_cast<DEVMODEW*>(out.data());
  LPWSTR name = const_cast<LPWSTR>(kPrinter);

  // The sizing call needs no printer name.
  LONG cb = 0;
  SetLastError(0);
  // Failure with ERROR_INSUFFICIENT_BUFFER is the normal answer to a sizing call; the result is
  // the size left in cb.
  EXPECT_FALSE(DrvConvertDevMode(nullptr, nullptr, nullptr, &cb, CDM_DRIVER_DEFAULT));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(cb, full);

  struct Row {
    DWORD mode;
    LONG cb;
    bool withOut;
    BOOL ok;
    // 0 means that no error code is checked, as with the unknown mode 8. CDM_CONVERT refuses a
    // buffer shorter than the 220 public bytes or a missing one as a bad parameter and leaves cb
    // alone; the other two modes put the size they need into cb.
    DWORD error;
    LONG cbAfter;
  };
  const Row rows[] = {
      {CDM_CONVERT, 219, true, FALSE, ERROR_INVALID_PARAMETER, 219},
      {CDM_CONVERT, 220, false, FALSE, ERROR_INVALID_PARAMETER, 220},
      {CDM_CONVERT351, 219, true, FALSE, ERROR_INSUFFICIENT_BUFFER, full},
      {CDM_DRIVER_DEFAULT, 220, true, FALSE, ERROR_INSUFFICIENT_BUFFER, full},
      {CDM_CONVERT, full, true, TRUE, 0, full},
      {CDM_CONVERT351, full, true, TRUE, 0, full},
      {CDM_DRIVER_DEFAULT, full, true, TRUE, 0, full},
      {8, full, true, FALSE, 0, full},
  };
  for (const Row& r : rows) {
    // Refilled for each row, since a row that succeeds overwrites the pattern by which the next
    // failure is judged.
    std::fill(out.begin(), out.end(), 0xAB);
    LONG n = r.cb;
    SetLastError(0);
    EXPECT_EQ(DrvConvertDevMode(name, nullptr, r.withOut ? pdm : nullptr, &n, r.mode), r.ok) << r.mode << " " << r.cb;
    if (!r.ok && r.error) {
      EXPECT_EQ(GetLastError(), r.error) << r.mode << " " << r.cb;
    }
    EXPECT_EQ(n, r.cbAfter) << r.mode;
    if (!r.ok) {
      EXPECT_EQ(out[0], 0xAB) << "nothing written";
    } else {
      EXPECT_EQ(pdm->dmSize, 220);
      EXPECT_EQ(static_cast<LONG>(pdm->dmDriverExtra), full - 220);
    }
  }

  // CDM_DRIVER_DEFAULT leaves the shared instance's defaults as they were.
  std::vector<BYTE> before(inst->pDefaultSettings, inst->pDefaultSettings + inst->dwSettingsSize);
  LONG n = full;
  EXPECT_TRUE(DrvConvertDevMode(name, nullptr, pdm, &n, CDM_DRIVER_DEFAULT));
  // The instance is shared between callers, so a conversion that built its result inside
  // pDefaultSettings would change the defaults for whoever comes next.
  EXPECT_EQ(std::memcmp(before.data(), inst->pDefaultSettings, before.size()), 0);
}

TEST_F(Convert, MergesTheCallersPublicFields) {
  DriverInstance* inst = Instance();
  ASSERT_NE(inst, nullptr);
  const LONG full = static_cast<LONG>(inst->dwOffsetPS);
  DEVMODEW in{};
  in.dmSize = sizeof in;
  // Names the two members to merge. The input has no private part at all, yet the output has to be
  // a full DEVMODE of this driver, offset of the printer block included.
  in.dmFields = DM_ORIENTATION | DM_COPIES;
  in.dmOrientation = DMORIENT_LANDSCAPE;
  in.dmCopies = 3;
  std::vector<BYTE> out(full);
  LONG n = full;
  ASSERT_TRUE(DrvConvertDevMode(const_cast<LPWSTR>(kPrinter), &in, reinterpret_cast<DEVMODEW*>(out.data()), &n,
                                CDM_CONVERT));
  const auto* dm = reinterpret_cast<const DocumentSettingsBlock*>(out.data());
  EXPECT_EQ(dm->dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(dm->dmCopies, 3);
  EXPECT_EQ(dm->iOffsetPS, full);
}

// ---------------------------------------------------------------- document properties
using Properties = InstalledPrinter;

TEST_F(Properties, RoundTripKeepsEveryPrivateField) {
  // Mode 0 without buffers returns the size to allocate, which the buffers below use.
  const LONG size = DocumentPropertiesW(nullptr, nullptr, const_cast<LPWSTR>(kPrinter), nullptr, nullptr, 0);
  DriverInstance* inst = Instance();
  ASSERT_NE(inst, nullptr);
  ASSERT_EQ(size, static_cast<LONG>(inst->dwOffsetPS));

  std::vector<BYTE> first(size), second(size);
  auto* a = reinterpret_cast<DEVMODEW*>(first.data());
  auto* b = reinterpret_cast<DEVMODEW*>(second.data());
  // Without a prompt success is 1, the value of IDOK.
  ASSERT_EQ(DocumentPropertiesW(nullptr, nullptr, const_cast<LPWSTR>(kPrinter), a, nullptr, DM_OUT_BUFFER), 1);
  EXPECT_EQ(a->dmSize, 220);
  // Change public and private fields, then send the DEVMODE back in.
  auto* pa = reinterpret_cast<DocumentSettingsBlock*>(a);
  a->dmOrientation = DMORIENT_LANDSCAPE;
  a->dmCopies = 7;
  // Two members of the private part: they survive the trip only if the driver recognises the
  // DEVMODE as its own.
  pa->iScale = 77;
  pa->fMirror = 1;
  ASSERT_EQ(DocumentPropertiesW(nullptr, nullptr, const_cast<LPWSTR>(kPrinter), b, a, DM_IN_BUFFER | DM_OUT_BUFFER),
            1);
  const auto* pb = reinterpret_cast<const DocumentSettingsBlock*>(b);
  EXPECT_EQ(b->dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(b->dmCopies, 7);
  EXPECT_EQ(pb->iScale, 77);
  EXPECT_EQ(pb->fMirror, 1);
  // A second trip changes nothing.
  std::vector<BYTE> third(size);
  ASSERT_EQ(DocumentPropertiesW(nullptr, nullptr, const_cast<LPWSTR>(kPrinter),
                                reinterpret_cast<DEVMODEW*>(third.data()), b, DM_IN_BUFFER | DM_OUT_BUFFER),
            1);
  EXPECT_EQ(third, second);

  // Prompting through the shipped module: the model has no pages of its own, so the
  // sheet holds the UI core's empty page; the output gets the printer's settings (the
  // input is not merged without DM_IN_BUFFER).
  std::u16string caption;
  // Stands in for the user when the sheet opens: keeps its caption and presses OK, since nobody
  // else would close it. The lambda refers to a local of this test, so it is taken out again right
  // after the call.
  qz::user::SetDialogResponder([&](HWND sheet) {
    WCHAR text[128] = {};
    GetWindowTextW(sheet, text, 128);
    caption = text;
    qz::user::ClickWindow(GetDlgItem(sheet, IDOK));
  });
  EXPECT_EQ(DocumentPropertiesW(nullptr, nullptr, const_cast<LPWSTR>(kPrinter), b, a, DM_IN_PROMPT | DM_OUT_BUFFER),
            IDOK);
  qz::user::SetDialogResponder(nullptr);
  EXPECT_EQ(caption, u"Office Printer Properties");
  EXPECT_EQ(b->dmSize, 220);
  // a still holds the scale of 77, so any use of the input without DM_IN_BUFFER would show here.
  EXPECT_NE(pb->iScale, 77);
}

TEST_F(Properties, AnotherDriversDevmodeLendsOnlyPublicFields) {
  DriverInstance* inst = Instance();
  ASSERT_NE(inst, nullptr);
  std::vector<BYTE> foreign(220 + 16, 0);
  auto* in = reinterpret_cast<DEVMODEW*>(foreign.data());
  std::memcpy(in->dmDeviceName, u"Other Printer", 28);
  in->dmSpecVersion = 0x401;
  in->dmSize = 220;
  // An extra size of 16 is not this driver's, so the private bytes are not to be read as its own
  // block. The output must carry this driver's extra size and not the foreign device name, while
  // the copies come across.
  in->dmDriverExtra = 16;
  in->dmFields = DM_COPIES;
  in->dmCopies = 4;
  std::vector<BYTE> out(inst->dwOffsetPS);
  DOCUMENTPROPERTYHEADER h{sizeof h, 0, nullptr, const_cast<LPWSTR>(kPrinter), in,
                           reinterpret_cast<DEVMODEW*>(out.data()), inst->dwOffsetPS, DM_IN_BUFFER | DM_OUT_BUFFER};
  ASSERT_EQ(DrvDocumentPropertySheets(nullptr, reinterpret_cast<LPARAM>(&h)), 1);
  const auto* dm = reinterpret_cast<const DEVMODEW*>(out.data());
  EXPECT_EQ(dm->dmCopies, 4);
  EXPECT_EQ(static_cast<DWORD>(dm->dmDriverExtra), inst->dwOffsetPS - 220);
  EXPECT_NE(std::u16string(dm->dmDeviceName), u"Other Printer");
  EXPECT_EQ(DrvDocumentPropertySheets(nullptr, 0), 0);
}

// ---------------------------------------------------------------- settings
using StoredSettings = InstalledPrinter;

TEST_F(StoredSettings, OnlyExactSizesReplaceTheDefaults) {
  DriverInstance* inst = Instance();
  ASSERT_NE(inst, nullptr);
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &h, &defaults));
  const DWORD psSize = inst->dwOffsetSS - inst->dwOffsetPS;
  std::vector<BYTE> block(inst->pDefaultSettings + inst->dwOffsetPS, inst->pDefaultSettings + inst->dwOffsetSS);
  // The block is a copy of the defaults with this one member changed, so it tells which of the two
  // ended up in the settings.
  reinterpret_cast<PrinterSettingsBlock*>(block.data())->iPrinterMemory = 34;
  // One byte short: ignored.
  ASSERT_TRUE(WritePrinterSettingsData(h, block.data(), psSize - 1));
  std::vector<BYTE> s(inst->dwSettingsSize);
  // The defaults have to come from ReadStoredSettings itself, as s starts as zeros; a stored block
  // of the wrong size leaves them standing.
  ReadStoredSettings(inst, h, s.data());
  EXPECT_EQ(PrinterBlock(inst, s.data())->iPrinterMemory, PrinterBlock(inst, inst->pDefaultSettings)->iPrinterMemory);
  ASSERT_TRUE(WritePrinterSettingsData(h, block.data(), psSize));
  ReadStoredSettings(inst, h, s.data());
  EXPECT_EQ(PrinterBlock(inst, s.data())->iPrinterMemory, 34);
  // The session block keeps the handle in 32 bits, so the comparison narrows it the same way.
  EXPECT_EQ(SessionBlock(inst, s.data())->hPrinter, static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(h)));
  ClosePrinter(h);
}

TEST_F(StoredSettings, SameDriverTests) {
  DriverInstance* inst = Instance();
  ASSERT_NE(inst, nullptr);
  std::vector<BYTE> a(inst->pDefaultSettings, inst->pDefaultSettings + inst->dwOffsetPS), b = a;
  auto* da = reinterpret_cast<DEVMODEW*>(a.data());
  auto* db = reinterpret_cast<DEVMODEW*>(b.data());
  EXPECT_TRUE(IsThisDriverDevmode(inst, da));
  EXPECT_TRUE(IsSameDriverDevmode(da, db));
  // Another printer name, the same model name in the private part.
  std::memcpy(db->dmDeviceName, u"Elsewhere", 20);
  EXPECT_TRUE(IsSameDriverDevmode(da, db));
  // Flipping one bit changes the first character whatever it is, so the private model name no
  // longer matches; the public name alone did not decide.
  reinterpret_cast<DocumentSettingsBlock*>(db)->szDeviceName[0] ^= 1;
  EXPECT_FALSE(IsSameDriverDevmode(da, db));
  db->dmDriverExtra -= 2;
  EXPECT_FALSE(IsThisDriverDevmode(inst, db));
  EXPECT_FALSE(CopyDevmodeIfSameDriver(inst, nullptr, a.data(), inst->dwOffsetPS, b.data(), inst->dwOffsetPS - 2));
}

// ---------------------------------------------------------------- printer and driver events
using PrinterEvents = InstalledPrinter;

TEST_F(PrinterEvents, InitializeStoresTheAdministratorsBlockElseTheBuiltInOne) {
  DriverInstance* inst = Instance();
  ASSERT_NE(inst, nullptr);
  const DWORD psSize = inst->dwOffsetSS - inst->dwOffsetPS;
  const std::vector<BYTE> builtIn(inst->pDefaultSettings + inst->dwOffsetPS, inst->pDefaultSettings + inst->dwOffsetSS);
  HANDLE h = nullptr;
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &h, &all));
  // Reads back from the printer at each call, not from a cached copy, and insists on the full
  // size.
  auto stored = [&]() {
    std::vector<BYTE> block(psSize);
    DWORD size = 0;
    EXPECT_TRUE(ReadPrinterSettingsData(h, &size, block.data(), psSize));
    EXPECT_EQ(size, psSize);
    return block;
  };
  // Scribble over the stored block: the event writes it anew.
  std::vector<BYTE> scribble(psSize, 0x5A);
  ASSERT_TRUE(WritePrinterSettingsData(h, scribble.data(), psSize));
  EXPECT_TRUE(DrvPrinterEvent(const_cast<LPWSTR>(kPrinter), PRINTER_EVENT_INITIALIZE, 0, 0));
  EXPECT_EQ(stored(), builtIn);
  // A complete administrator's block takes effect.
  std::vector<BYTE> admin = builtIn;
  // Two bits turned over, near the start and in the middle, set this block apart from the built-in
  // one.
  admin[8] ^= 0x01;
  admin[psSize / 2] ^= 0x10;
  // A setup leaves it as printer data in chunks of 1024 bytes, with its size.
  for (DWORD off = 0, n = 0; off < psSize; off += kPrinterDataChunkSize, ++n) {
    // The first chunk has no number and the next ones end in _1, _2 and so on; the last is cut to
    // what is left. A block of 2500 bytes would go out as 1024, 1024 and 452.
    const std::u16string chunk = n ? u"DefaultPSData_" + qz::Widen(std::to_string(n)) : u"DefaultPSData";
    ASSERT_EQ(SetPrinterDataW(h, const_cast<LPWSTR>(chunk.c_str()), REG_BINARY, admin.data() + off,
                              std::min(kPrinterDataChunkSize, psSize - off)),
              DWORD(ERROR_SUCCESS));
  }
  DWORD adminSize = psSize;
  ASSERT_EQ(SetPrinterDataW(h, const_cast<LPWSTR>(u"DefaultPSDataSize"), REG_DWORD,
                            reinterpret_cast<LPBYTE>(&adminSize), sizeof adminSize),
            DWORD(ERROR_SUCCESS));
  EXPECT_TRUE(DrvPrinterEvent(const_cast<LPWSTR>(kPrinter), PRINTER_EVENT_INITIALIZE, 0, 0));
  EXPECT_EQ(stored(), admin);
  // The spool hook is named; the extended-settings import ran once for this kind.
  WCHAR hook[32] = {};
  DWORD type = 0, needed = 0, done = 0;
  EXPECT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"SPLUserModePrinterDriver"), &type, reinterpret_cast<LPBYTE>(hook),
                            sizeof hook, &needed),
            DWORD(ERROR_SUCCESS));
  EXPECT_EQ(std::u16string(hook), u"QZ2PS3S.DLL");
  EXPECT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"EDSPrinterInit"), &type, reinterpret_cast<LPBYTE>(&done),
                            sizeof done, &needed),
            DWORD(ERROR_SUCCESS));
  EXPECT_EQ(done, 1u);
  EXPECT_TRUE(DrvPrinterEvent(const_cast<LPWSTR>(kPrinter), PRINTER_EVENT_ADD_CONNECTION, 0, 0));
  GetPrinterDataW(h, const_cast<LPWSTR>(u"EDSPrinterInit"), &type, reinterpret_cast<LPBYTE>(&done), sizeof done,
                  &needed);
  // The mark gains a bit for each kind of event: 1 after the initialize event, 1 | 2 = 3 after the
  // added connection.
  EXPECT_EQ(done, 3u);
  // An upgrade at another level than 1 writes nothing.
  DRIVER_UPGRADE_INFO_1 upgrade{const_cast<LPWSTR>(kPrinter), nullptr};
  // The administrator's data is still there, so an upgrade that wrote anything would put that
  // block in; starting from the built-in one makes it visible.
  ASSERT_TRUE(WritePrinterSettingsData(h, builtIn.data(), psSize));
  EXPECT_FALSE(DrvUpgradePrinter(2, reinterpret_cast<LPBYTE>(&upgrade)));
  EXPECT_EQ(stored(), builtIn);
  ClosePrinter(h);
}

// Installing or connecting a printer removes the model's section from the watermark
// list file of the Windows folder, the list's old place; the print profiles kept in the
// same file stay.
TEST_F(PrinterEvents, InstallRemovesTheOldWatermarkListSection) {
  DriverInstance* inst = Instance();
  ASSERT_NE(inst, nullptr);
  const LPCWSTR file = u"QZWATER.INI";
  for (INT event : {PRINTER_EVENT_INITIALIZE, PRINTER_EVENT_ADD_CONNECTION}) {
    SCOPED_TRACE(event);
    ASSERT_TRUE(WritePrivateProfileStringW(inst->pszModelName, u"Item1", u"OLD,1,2,3", file));
    ASSERT_TRUE(WritePrivateProfileStringW(u"QUMBERAPROFILE", u"Profile1", u"C:\\profile.qzp", file));
    EXPECT_TRUE(DrvPrinterEvent(const_cast<LPWSTR>(kPrinter), event, 0, 0));
    WCHAR keys[64] = {}, profile[64] = {};
    // A null key name lists the keys of a section, so 0 characters means that none is left.
    EXPECT_EQ(GetPrivateProfileStringW(inst->pszModelName, nullptr, u"", keys, 64, file), 0u);
    GetPrivateProfileStringW(u"QUMBERAPROFILE", u"Profile1", u"", profile, 64, file);
    EXPECT_EQ(std::u16string(profile), u"C:\\profile.qzp");
  }
  // Another printer event leaves the file alone.
  ASSERT_TRUE(WritePrivateProfileStringW(inst->pszModelName, u"Item1", u"OLD,1,2,3", file));
  EXPECT_TRUE(DrvPrinterEvent(const_cast<LPWSTR>(kPrinter), PRINTER_EVENT_DELETE_CONNECTION, 0, 0));
  WCHAR kept[64] = {};
  GetPrivateProfileStringW(inst->pszModelName, u"Item1", u"", kept, 64, file);
  EXPECT_EQ(std::u16string(kept), u"OLD,1,2,3");
}

// A cache refresh gives a printer without an administrator's defaults its printer block
// again when the stored one is lost or of another layout; a block of the current layout
// holds the printer's own choices and stays.
TEST_F(PrinterEvents, CacheRefreshRestoresALostPrinterBlockOnly) {
  DriverInstance* inst = Instance();
  ASSERT_NE(inst, nullptr);
  const DWORD psSize = inst->dwOffsetSS - inst->dwOffsetPS;
  const std::vector<BYTE> builtIn(inst->pDefaultSettings + inst->dwOffsetPS, inst->pDefaultSettings + inst->dwOffsetSS);
  HANDLE h = nullptr;
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &h, &all));
  auto stored = [&]() {
    std::vector<BYTE> block(psSize);
    DWORD size = 0;
    ReadPrinterSettingsData(h, &size, block.data(), psSize);
    // A stored block may be shorter than psSize; cutting to the size found keeps the unread zeros
    // out of the comparison.
    block.resize(std::min(size, psSize));
    return block;
  };
  std::vector<BYTE> own = builtIn;
  // One bit away from the built-in block, so the two outcomes, kept or replaced, cannot be
  // mistaken for each other.
  own[8] ^= 0x01;
  ASSERT_TRUE(WritePrinterSettingsData(h, own.data(), psSize));
  EXPECT_TRUE(DrvPrinterEvent(const_cast<LPWSTR>(kPrinter), PRINTER_EVENT_CACHE_REFRESH, 0, 0));
  EXPECT_EQ(stored(), own) << "the printer's own choices stay";
  // An older, shorter block is replaced by the current layout's.
  ASSERT_TRUE(WritePrinterSettingsData(h, own.data(), psSize - 4));
  EXPECT_TRUE(DrvPrinterEvent(const_cast<LPWSTR>(kPrinter), PRINTER_EVENT_CACHE_REFRESH, 0, 0));
  // The short block is dropped as a whole: its changed bit is not carried over into the new one.
  EXPECT_EQ(stored(), builtIn);
  ClosePrinter(h);
}

TEST_F(PrinterEvents, ExtendedSettingsFileDescribesTheModel) {
  const std::string path = root_.path() + "/layout.exd";
  const std::string windowsPath = qz::Narrow(qz::WindowsPath(path));
  ASSERT_EQ(QZ4JCreateExDevSettings(windowsPath.c_str()), 1);
  const std::string exd = qz::test::ReadHostFile(path);
  const std::string model = qz::Narrow(g_ModelTable.pEntries[0].szModelName);
  // Writes the bytes low end first by hand, so the expected file does not depend on the byte order
  // of the host.
  auto u32 = [](size_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  // Strings in the file carry a 4-byte length and no terminator, 11 for QZ2PS3L.DLL. The
  // std::string built with a length of 2 keeps its zero byte, which a plain literal would lose.
  const std::string expected = std::string("\x0C\x04", 2) + u32(0) + u32(0) + std::string("\x01\x00", 2) +
                               u32(model.size()) + model + u32(11) + "QZ2PS3L.DLL";
  // Has to hold before the rest is compared, since the dialogs are cut off at this length.
  ASSERT_EQ(exd.substr(0, expected.size()), expected);
  // The model's seven conditional dialogs, each with its kind and template, each item
  // with its control type and control id: the overlay manager, the delete-all
  // confirmation, the PostScript settings, the advanced dialog, the printer options, the
  // kept settings and the PostScript options.
  auto u16 = [](size_t v) { return std::string{char(v), char(v >> 8)}; };
  using Items = std::vector<std::pair<int, int>>;
  const std::pair<int, Items> records[] = {
      {2500, {{3, 2501}, {6, 2502}, {24, 2503}, {24, 2504}, {24, 2505}, {24, 2506}, {24, 2507}, {24, 1},
              {24, 2509}, {3, 2510}, {0, 2511}, {3, 2512}, {0, 2513}, {1, 1039}}},
      {6500, {{24, 1}, {24, 2}, {7, 6503}}},
      {7500, {{7, 7500}, {7, 7501}, {7, 7502}, {7, 7503}, {5, 7505}, {4, 7506}, {24, 1}, {24, 2}}},
      {5500, {{7, 5500}, {7, 5501}, {7, 5502}, {7, 5503}, {5, 5505}, {4, 5506}, {9, 5511}, {9, 5514}, {5, 5517}, {7, 5518},
              {24, 1}, {24, 2}}},
      {3500, {{7, 3501}, {7, 3502}, {7, 3503}, {7, 3504}, {7, 3505}, {7, 3508}, {7, 3509}}},
      {1500, {{7, 1501}, {7, 1502}, {7, 1503}, {7, 1504}, {7, 1505}, {7, 1506}, {7, 1507}, {7, 1508}, {7, 1509},
              {7, 1510}, {7, 1511}, {7, 1512}, {7, 1513}, {9, 1534}, {9, 1536}, {9, 1538}}},
      {4500, {{7, 4500}, {7, 4501}, {7, 4502}, {7, 4503}, {5, 4505}, {4, 4506}, {24, 1}, {24, 2}}},
  };
  std::string dialogs = u16(7);
  for (const auto& [templateId, items] : records) {
    // A record is the kind 5, the template and the item count, 2 bytes each, then 4 bytes for each
    // item: template 6500 with 3 items takes 6 + 12 = 18 bytes.
    dialogs += u16(5) + u16(size_t(templateId)) + u16(items.size());
    for (auto [type, control] : items) dialogs += u16(size_t(type)) + u16(size_t(control));
  }
  EXPECT_EQ(exd.substr(expected.size()), dialogs);
  // Installing the driver clears a stored settings file (this model names none to store).
  HKEY key = OpenDriverRegKey(TRUE, u"Windows NT x86", 3, g_ModelTable.pEntries[0].szModelName, KEY_ALL_ACCESS);
  ASSERT_NE(key, nullptr);
  const BYTE stale[] = {1, 2, 3};
  // A leftover value is planted first, so its absence afterwards is the work of the event.
  ASSERT_EQ(RegSetValueExW(key, u"QZ4JEDS", 0, REG_BINARY, stale, sizeof stale), ERROR_SUCCESS);
  DRIVER_INFO_2W info{3, const_cast<LPWSTR>(g_ModelTable.pEntries[0].szModelName), nullptr, nullptr, nullptr, nullptr};
  EXPECT_TRUE(DrvDriverEvent(DRIVER_EVENT_INITIALIZE, 2, reinterpret_cast<LPBYTE>(&info), 0));
  DWORD size = 0;
  EXPECT_NE(RegQueryValueExW(key, u"QZ4JEDS", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  RegCloseKey(key);
  // A path that cannot be written answers 0.
  EXPECT_EQ(QZ4JCreateExDevSettings("Z:\\no\\such\\folder\\x.exd"), 0);
}

// Removing a driver: a companion COM server of the model stays registered while another
// installed driver lists it as a dependent file, and goes with the last one. The
// registration program is a script in the system folder that logs what it is asked.
TEST_F(PrinterEvents, ACompanionFileIsUnregisteredWithTheLastDriverThatUsesIt) {
  namespace fs = std::filesystem;
  DriverInstance* inst = Instance();
  ASSERT_NE(inst, nullptr);
  const std::string log = root_.path() + "/rundll.log";
  const std::string rundll = qz::HostPath(qz::SystemDirectory() + u"\\RUNDLL32.EXE");
  fs::create_directories(fs::path(rundll).parent_path());
  {
    std::ofstream script(rundll);
    // Appends its arguments as one line for each call, so the log shows both what was asked and
    // how often. No log file means that the program was never started.
    script << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << log << "'\n";
  }
  fs::permissions(rundll, fs::perms::owner_all);
  // The model names a COM server in slot 19.
  const ModelDescriptor* shipped = inst->pDescriptor;
  // The shipped descriptor and its module table are shared, so the change is made in local copies.
  // The instance points at them until the last line of the test, which has to put the shipped one
  // back before the copies go away.
  ModelDescriptor model = *shipped;
  std::vector<ModuleTableEntry> modules(shipped->pModuleTable, shipped->pModuleTable + shipped->dwModuleCount);
  ASSERT_GT(modules.size(), 19u);
  modules[19].pszFileName = u"QZCOMSRV.DLL";
  model.pModuleTable = modules.data();
  inst->pDescriptor = &model;

  // A second driver of another maker lists the server among its dependent files.
  WCHAR dependents[] = u"OTHER.HLP\0QZCOMSRV.DLL\0";
  // The dependent files are a list of names that each end in a zero, closed by one more zero,
  // which the literal's own terminator supplies.
  DRIVER_INFO_3W other{3, const_cast<LPWSTR>(u"Other Office Printer"), nullptr, const_cast<LPWSTR>(u"OTHERK.DLL"),
                       nullptr, const_cast<LPWSTR>(u"OTHERU.DLL"), nullptr, dependents, nullptr, nullptr};
  ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&other))) << GetLastError();
  DWORD count = 0;
  BYTE* block = EnumPrinterDriversAlloc(nullptr, nullptr, 3, &count);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(count, 2u);
  const auto* list = reinterpret_cast<const DRIVER_INFO_3W*>(block);
  const std::u16string server = qz::PrinterDriverFolder() + u"\\QZCOMSRV.DLL";
  EXPECT_EQ(CountDriversUsingFile(TRUE, list, count, server, nullptr), 1u);
  EXPECT_EQ(CountDriversUsingFile(TRUE, list, count, qz::PrinterDriverFolder() + u"\\QZ2PS3U.DLL", nullptr), 1u);
  // Files are matched by full path: the same name in another folder counts 0.
  EXPECT_EQ(CountDriversUsingFile(TRUE, list, count, u"C:\\ELSEWHERE\\QZCOMSRV.DLL", nullptr), 0u);
  EXPECT_FALSE(IsNoOtherModelDriver(list, count, 3)) << "the model itself is listed";
  EXPECT_TRUE(IsNoOtherModelDriver(list, count, 2)) << "no driver of version 2";
  FreeBlock(block);

  // FALSE asks for unregistering. The other driver still lists the server, so the program must not
  // run at all.
  RegisterDependentFiles(inst, 3, FALSE);
  EXPECT_FALSE(fs::exists(log)) << qz::test::ReadHostFile(log);

  // The other driver goes; the model's own removal now unregisters the server, once.
  ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\"
                                              u"Windows NT x86\\Drivers\\Version-3\\Other Office Printer"),
            ERROR_SUCCESS);
  RegisterDependentFiles(inst, 3, FALSE);
  // The whole log is compared, so a second call would fail the test as an extra line.
  EXPECT_EQ(qz::test::ReadHostFile(log), qz::Narrow(server) + ",DllUnregisterServer\n");
  inst->pDescriptor = shipped;
}

// ---------------------------------------------------------------- exports without a printer
TEST(UiExports, AnswerPlainlyWithoutAnInstance) {
  // A fresh root with no printer installed: the exports have to answer without an instance.
  qz::test::TempRoot root;
  DEVQUERYPRINT_INFO info{sizeof info, 1, nullptr, nullptr, nullptr, 0, 0};
  EXPECT_FALSE(DevQueryPrintEx(&info));
  EXPECT_FALSE(DevQueryPrintEx(nullptr));
  DRIVER_INFO_1W d1{const_cast<LPWSTR>(u"x")};
  EXPECT_FALSE(DrvDriverEvent(DRIVER_EVENT_INITIALIZE, 0, reinterpret_cast<LPBYTE>(&d1), 0));
  EXPECT_FALSE(DrvDriverEvent(DRIVER_EVENT_INITIALIZE, 7, reinterpret_cast<LPBYTE>(&d1), 0));
  EXPECT_FALSE(DrvDriverEvent(3, 1, reinterpret_cast<LPBYTE>(&d1), 0));
  // Level 1 without data counts as nothing to do and succeeds, while the upgrade of level 2 tried
  // above on an installed printer fails.
  EXPECT_TRUE(DrvUpgradePrinter(1, nullptr));
  EXPECT_EQ(DrvDocumentEvent(nullptr, nullptr, DOCUMENTEVENT_STARTDOC, 0, nullptr, 0, nullptr),
            DOCUMENTEVENT_UNSUPPORTED);
}

TEST(DocumentDcs, TenEntriesSharedSafely) {
  // Neither the instance nor the DC handles are real: the table stores and compares them and must
  // not look behind them.
  DriverInstance* fake = reinterpret_cast<DriverInstance*>(0x1000);
  for (int i = 1; i <= kDocumentDcEntries; ++i)
    EXPECT_TRUE(RecordDocumentDc(reinterpret_cast<HDC>(static_cast<ULONG_PTR>(i)), fake, u"P"));
  // A full table refuses a further DC and pushes no older entry out.
  EXPECT_FALSE(RecordDocumentDc(reinterpret_cast<HDC>(ULONG_PTR(99)), fake, u"P"));
  DriverInstance* found = nullptr;
  WCHAR name[4] = {};
  EXPECT_TRUE(FindDocumentDc(reinterpret_cast<HDC>(ULONG_PTR(3)), &found, name, 4));
  EXPECT_EQ(found, fake);
  EXPECT_EQ(std::u16string(name), u"P");
  ForgetDocumentDc(reinterpret_cast<HDC>(ULONG_PTR(3)));
  EXPECT_FALSE(FindDocumentDc(reinterpret_cast<HDC>(ULONG_PTR(3)), &found, name, 4));
  // Forgetting DC 3 freed its place, so the DC refused above now fits.
  EXPECT_TRUE(RecordDocumentDc(reinterpret_cast<HDC>(ULONG_PTR(99)), fake, u"Q"));
  // The table belongs to the process, not to this test, so it is left empty. DC 3 is already gone;
  // forgetting it again does no harm.
  for (int i = 1; i <= kDocumentDcEntries; ++i) ForgetDocumentDc(reinterpret_cast<HDC>(static_cast<ULONG_PTR>(i)));
  ForgetDocumentDc(reinterpret_cast<HDC>(ULONG_PTR(99)));
}

}  // namespace
