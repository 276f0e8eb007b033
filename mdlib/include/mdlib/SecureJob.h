// Whether a job's settings make a secure job, by its model's own rule.
#pragma once

#include <windows.h>

#include <cstddef>

#include "mdlib/ModelData.h"

// Whether the document settings `settings` (a DEVMODE with the driver's document
// block, `size` bytes) make a secure job as `model` prints it (its descriptor's
// rule): the job's header carries the pass phrase and the spool filter enciphers the
// job. Every part of the system that asks (the driver's journal and its player, the
// main job) asks this. False for a model that prints no secure job, or none.
inline bool SettingsMakeSecureJob(const ModelDescriptor* model, const BYTE* settings, size_t size) {
  return model != nullptr && model->pfnSettingsMakeSecureJob != nullptr && model->pfnSettingsMakeSecureJob(settings, size);
}
