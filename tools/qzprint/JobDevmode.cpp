#include "JobDevmode.h"

#include <qz/platform.h>
#include <wingdi.h>
#include <winspool.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Install.h"
#include "JobWatermark.h"
#include "JournalReader.h"
#include "SheetChoices.h"
#include "ShownText.h"
#include "UserFileJobs.h"
#include "mdlib/ModelData.h"
#include "mdlib/SecureJob.h"

namespace qz {

// The printer's own DEVMODE, as an application asks for it: its private part has the
// layout of the printer's driver with its add-ons.
std::vector<BYTE> PrinterDevmode(const std::u16string& printerName) {
  std::vector<BYTE> buffer;
  LPWSTR printer = const_cast<LPWSTR>(printerName.c_str());
  const LONG size = DocumentPropertiesW(nullptr, nullptr, printer, nullptr, nullptr, 0);
  if (size >= LONG(sizeof(DocumentSettingsBlock))) {
    buffer.assign(size_t(size), 0);
    if (DocumentPropertiesW(nullptr, nullptr, printer, reinterpret_cast<DEVMODEW*>(buffer.data()), nullptr,
                            DM_OUT_BUFFER) < 0)
      buffer.clear();
  }
  if (buffer.empty()) {
    const int model = FindModelIndex(u"QUMBERA q-LAMBRA340-460 QZ-PSL3");
    const auto* defaults = g_ModelTable.pEntries[model < 0 ? 0 : model].pDescriptor->pDefaultDevmode;
    buffer.resize(sizeof(DocumentSettingsBlock));
    std::memcpy(buffer.data(), defaults, buffer.size());
  }
  return buffer;
}

int DevmodePosterPercent(const std::vector<BYTE>& devmode) {
  if (devmode.size() < sizeof(DocumentSettingsBlock)) return 0;
  const auto* ds = reinterpret_cast<const DocumentSettingsBlock*>(devmode.data());
  return ds->iJFOption == kLayoutPoster && ds->iScale != 100 ? int(ds->iScale) : 0;
}

std::string DevmodeSettingsProblem(const std::vector<BYTE>& devmode) {
  if (devmode.size() < sizeof(DocumentSettingsBlock)) return {};
  // The driver asks for an EPS file's name, and for a file's that the DEVMODE does not
  // name, in its Save dialog, which nobody answers here.
  const auto* ds = reinterpret_cast<const DocumentSettingsBlock*>(devmode.data());
  if (ds->iOutputDestination == 1)
    return "a DEVMODE that prints to an EPS file: the driver asks for its name in a Save dialog, which --devmode "
           "does not answer";
  if (ds->iOutputDestination != 0 && ds->szFileName[0] == 0)
    return "a DEVMODE that prints to a file without naming it: the driver asks for the name in a Save dialog, which "
           "--devmode does not answer";
  // The journal player refuses a journal asking for more (as a damaged one).
  if (const int poster = DevmodePosterPercent(devmode); poster > int(journal::kMaxJournalScalePercent))
    return "a DEVMODE asking for a poster at " + std::to_string(poster) + " %: a poster is at most " +
           std::to_string(journal::kMaxJournalScalePercent) + " %";
  if (const std::string covers = CoverSidesProblem(devmode); !covers.empty()) return "a DEVMODE whose " + covers;
  // A pass phrase is a secret no DEVMODE file keeps (the sheet's holds zeros in its
  // field): one that chooses a private enciphered job, as the model's rule reads it,
  // without the phrase cannot print as it asks.
  if (ds->szPassphrase[0] == 0) {
    std::vector<BYTE> given = devmode;
    reinterpret_cast<DocumentSettingsBlock*>(given.data())->szPassphrase[0] = 'x';
    const int model = FindModelIndex(kModelName);
    if (model >= 0 && SettingsMakeSecureJob(g_ModelTable.pEntries[model].pDescriptor, given.data(), given.size()))
      return "a DEVMODE that chooses a private enciphered job without its pass phrase (a DEVMODE file keeps none): "
             "print the job with its options and --secure - instead";
  }
  return {};
}

std::string CoverSidesProblem(const std::vector<BYTE>& devmode) {
  if (devmode.size() < sizeof(DocumentSettingsBlock)) return {};
  const auto* ds = reinterpret_cast<const DocumentSettingsBlock*>(devmode.data());
  // The journal player turns a cover's sheet over only when every sheet is turned.
  if (ds->dmDuplex == DMDUP_VERTICAL || ds->dmDuplex == DMDUP_HORIZONTAL) return {};
  const bool front = ds->iFrontCover != 0 && ds->iFrontCoverPrnOpt == 2;
  const bool back = ds->iBackCover != 0 && ds->iBackCoverPrnOpt == 2;
  if (!front && !back) return {};
  return std::string(front && back ? "front and back covers are" : front ? "front cover is" : "back cover is") +
         " printed on both sides (Duplex Print) while the pages are printed on one side (Duplex None): a cover is "
         "turned over only in a job printed on both sides; choose Long Edge or Short Edge, or a cover of Simplex Print";
}

std::string LayoutDuplexNote(bool booklet, bool poster, short duplex, const std::string& asked) {
  // The driver prints a poster's tiles one to a sheet, on one side.
  if (poster && (duplex == DMDUP_VERTICAL || duplex == DMDUP_HORIZONTAL))
    return "a poster is printed on one side of each sheet: " + asked + " was not taken";
  // A booklet printed on both sides flips on the short edge, as its fold needs.
  if (booklet && duplex == DMDUP_VERTICAL)
    return "a booklet printed on both sides is flipped on the short edge, as its fold needs: " + asked +
           " was not taken";
  return {};
}

bool DevmodeIsBooklet(const std::vector<BYTE>& devmode) {
  if (devmode.size() < sizeof(DocumentSettingsBlock)) return false;
  const INT32 layout = reinterpret_cast<const DocumentSettingsBlock*>(devmode.data())->iJFOption;
  return layout == kLayoutBooklet || layout == kLayoutBookletOnSheet;
}

namespace {
std::string UntakenLayoutNote(const JobOptions& o, const FinishingOptions& finishing) {
  const bool devmodeRoad = !o.devmode.empty() && o.devmode.size() >= sizeof(DEVMODEW);
  const bool poster = (devmodeRoad ? DevmodePosterPercent(o.devmode) : finishing.poster) != 0;
  const bool booklet = devmodeRoad ? DevmodeIsBooklet(o.devmode) : finishing.booklet;
  const short duplex = devmodeRoad ? short(reinterpret_cast<const DEVMODEW*>(o.devmode.data())->dmDuplex) : o.duplex;
  const bool longEdge = duplex == DMDUP_VERTICAL;
  const std::string asked = devmodeRoad ? std::string("the DEVMODE's ") + (longEdge ? "long-edge" : "short-edge") + " duplex"
                                        : std::string("--duplex ") + (longEdge ? "long" : "short");
  return LayoutDuplexNote(booklet, poster, duplex, asked);
}
}  // namespace

std::string UntakenSettingsNote(const JobOptions& o, const FinishingOptions& finishing) {
  std::string layout = UntakenLayoutNote(o, finishing);
  // An overlay's id with no overlay named: the driver sends none.
  if (o.devmode.size() >= sizeof(DocumentSettingsBlock)) {
    const auto* ds = reinterpret_cast<const DocumentSettingsBlock*>(o.devmode.data());
    if (ds->iMacroID != 0 && ds->iMacroMode == 0 && ds->szMacro[0] == 0)
      layout += (layout.empty() ? "" : "; ") + std::string("the DEVMODE's iMacroID (") + std::to_string(ds->iMacroID) +
                ") selects a page overlay but its szMacro names none: no overlay is printed";
  }
  // A DEVMODE's watermark that this machine's list does not hold is named.
  const std::string devmodeMark = o.devmode.empty() ? std::string() : DevmodeWatermarkNote(o.devmode);
  // The watermark's letters no face of the machine holds are named, on every road.
  const std::string scripts = JobWatermarkBoxesNote(o);
  std::string note;
  for (const std::string* part : {static_cast<const std::string*>(&layout), &devmodeMark, &scripts})
    if (!part->empty()) note += (note.empty() ? "" : "; ") + *part;
  return note;
}

namespace {

// The job's settings that no control of the sheet makes (SheetChoiceTable says why),
// made on the DEVMODE the sheet handed back.
bool ApplyJobSettings(const JobOptions& o, const FinishingOptions& finishing, std::vector<BYTE>& devmode,
                      JobResult& result) {
  if (devmode.size() < sizeof(DocumentSettingsBlock)) {
    result.error = "the printer's DEVMODE cannot carry the job's settings";
    return false;
  }
  auto* ds = reinterpret_cast<DocumentSettingsBlock*>(devmode.data());
  if (o.dsc >= 0) ds->fDSC = o.dsc;
  if (!o.passphrase.empty()) {
    ds->iJobType = 2;  // private
    ds->iEncryptONOFF = 1;
    std::memset(ds->szPassphrase, 0, sizeof ds->szPassphrase);
    std::memcpy(ds->szPassphrase, o.passphrase.data(), std::min(o.passphrase.size(), sizeof ds->szPassphrase - 1));
  }
  if (!ApplyPlayerFinishing(devmode, finishing)) {
    result.error = "the printer's DEVMODE cannot carry the finishing settings";
    return false;
  }
  return true;
}

}  // namespace

bool ComposeJobDevmode(const JobOptions& o, const FinishingOptions& finishing, std::vector<BYTE>& devmode,
                       JobResult& result) {
  if (!o.devmode.empty()) {
    // A whole DEVMODE carries the job's settings: only the fonts choice is the job's.
    devmode = o.devmode;
  } else {
    // The watermark goes into the user's list first, as the Layout page's Add puts it
    // there, so that the sheet offers it.
    if (!o.watermarkText.empty()) {
      const int item = o.watermarkItem != 0 ? o.watermarkItem : ListJobWatermark(o, &result.error);
      if (item == 0) return false;
      result.watermarkItem = item;
    }
    // The options are chosen on Printing Preferences, as a person chooses them there.
    if (!ChooseJobOnSheet(o, finishing, PrinterDevmode(o.printerName), &devmode, &result.error)) return false;
    // The sheet chooses the watermark by its text: the item is the job's own, the one
    // with the job's angle and size where the list holds the text more than once.
    if (result.watermarkItem != 0 && !SelectJobWatermark(devmode, result.watermarkItem, o.watermarkText)) {
      result.error = "the printer's DEVMODE has no room for the watermark";
      return false;
    }
    if (!ApplyJobSettings(o, finishing, devmode, result)) return false;
  }
  // "Use Printer Fonts for all TrueType Fonts" turned off for the job, as the Fonts
  // page publishes it: every TrueType face is downloaded.
  if (!o.printerFonts && devmode.size() >= sizeof(DEVMODEW)) {
    auto* dm = reinterpret_cast<DEVMODEW*>(devmode.data());
    dm->dmFields |= DM_TTOPTION;
    dm->dmTTOption = DMTT_DOWNLOAD;
  }
  if (!o.overlayPath.empty() && !SelectOverlay(devmode, o.overlayPath, o.overlayId, o.overlayDestination)) {
    result.error = "the overlay's path does not fit the job's settings";
    return false;
  }
  return !o.adjustDevmode || o.adjustDevmode(devmode, &result.error);
}

}  // namespace qz
