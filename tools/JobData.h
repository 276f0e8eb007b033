// A job's settings changed through the driver's job-data escapes, as the printer UI
// writes a job's options at the start of a document.
#pragma once

#include <qz/platform.h>
#include <wingdi.h>

#include <functional>
#include <vector>

#include "mdlib/SettingsBlocks.h"

namespace qz {

// The escapes: the job data's size, a copy of it, and the copy written back.
inline constexpr int kEscGetJobData = 15000;
inline constexpr int kEscSetJobData = 15001;
inline constexpr int kEscGetJobDataSize = 15002;
// Answered on a DC whose document the driver records as a journal for its player.
inline constexpr int kEscJournalActive = 15226;

// Whether the driver records the DC's document for the journal player (a finishing
// job): the player then prints the job after the document ends.
inline bool JobIsJournalled(HDC dc) {
  const DWORD code = kEscJournalActive;
  return ExtEscape(dc, QUERYESCSUPPORT, sizeof code, reinterpret_cast<LPCSTR>(&code), 0, nullptr) > 0;
}

// Reads the job data of the printer DC, lets `change` change the document settings
// and the printer settings (null when the data holds none where it says) and, when
// `change` answers true, writes them back. False when the driver does not answer,
// the data is too short, `change` declines or the driver refuses the data.
inline bool ChangeJobData(HDC dc, const std::function<bool(DocumentSettingsBlock&, PrinterSettingsBlock*)>& change) {
  const int size = ExtEscape(dc, kEscGetJobDataSize, 0, nullptr, 0, nullptr);
  if (size < int(sizeof(DocumentSettingsBlock)) || size > (1 << 20)) return false;
  std::vector<BYTE> data(size_t(size), 0);
  if (ExtEscape(dc, kEscGetJobData, 0, nullptr, size, reinterpret_cast<LPSTR>(data.data())) != 1) return false;
  auto* document = reinterpret_cast<DocumentSettingsBlock*>(data.data());
  PrinterSettingsBlock* printer = nullptr;
  if (document->iOffsetPS > 0 && size_t(document->iOffsetPS) + sizeof(PrinterSettingsBlock) <= data.size())
    printer = reinterpret_cast<PrinterSettingsBlock*>(data.data() + document->iOffsetPS);
  if (!change(*document, printer)) return false;
  return ExtEscape(dc, kEscSetJobData, size, reinterpret_cast<LPCSTR>(data.data()), 0, nullptr) == 1;
}

}  // namespace qz
