// Whether a job's settings make a secure job, by the model's own rule.
#pragma once

#include <windows.h>

#include <cstddef>

// Whether the document settings `settings` (a DEVMODE with the driver's document
// block, `size` bytes) make a secure job as the model prints it: its job header
// carries the data-security line (the PJL header on, for the printer, with the private
// job type and encipherment chosen: the very scripts the header is written by) and a
// pass phrase for it, so that the spool filter enciphers the job. A pass phrase left
// in the settings of a job of another type makes none. False for settings too short
// to hold the pass phrase.
bool SettingsMakeSecureJob(const BYTE* settings, size_t size);
