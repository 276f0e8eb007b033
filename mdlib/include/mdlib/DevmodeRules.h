// Keeping the public DEVMODE fields and the private document fields of a settings
// buffer consistent: defaults, validation, merge of an outside DEVMODE, and the
// translations both ways through the model's maps, bins, papers and rule scripts.
//
// A settings buffer is laid out as the instance says: the document block (the
// DEVMODE with the add-on document blocks) from 0, the printer block at
// dwOffsetPS, the session block at dwOffsetSS, dwSettingsSize bytes in all.
#pragma once

#include <windows.h>

#include "mdlib/DriverInstance.h"
#include "mdlib/ModelData.h"

// ---------------------------------------------------------------- block views
inline DocumentSettingsBlock* DocumentBlock(BYTE* settings) {
  return reinterpret_cast<DocumentSettingsBlock*>(settings);
}
inline PrinterSettingsBlock* PrinterBlock(const DriverInstance* instance, BYTE* settings) {
  return reinterpret_cast<PrinterSettingsBlock*>(settings + instance->dwOffsetPS);
}
inline SessionSettingsBlock* SessionBlock(const DriverInstance* instance, BYTE* settings) {
  return reinterpret_cast<SessionSettingsBlock*>(settings + instance->dwOffsetSS);
}
inline const DocumentSettingsBlock* DefaultDevmode(const DriverInstance* instance) {
  return reinterpret_cast<const DocumentSettingsBlock*>(instance->pDefaultSettings);
}

// ---------------------------------------------------------------- outside DEVMODEs
// The size to assume for a DEVMODE whose buffer size no caller knows: dmSize +
// dmDriverExtra, capped at the largest DEVMODE this instance makes (dwOffsetPS).
DWORD AssumedDevmodeSize(const DriverInstance* instance, const DEVMODEW* devmode);

// ---------------------------------------------------------------- scripts
// Evaluates a model script for the instance: the instance's script override when
// set, else the UI DLL's EvaluateScript service, else the side's own evaluator. A
// NULL script holds (1). Without any evaluator a script does not hold (0).
INT32 EvaluateInstanceScript(DriverInstance* instance, const ConditionScript* script, BYTE* bufferA, BYTE* bufferB,
                             LONG param);

// ---------------------------------------------------------------- defaults
void InitDefaultSettings(DriverInstance* instance, int modelIndex);
BOOL UsesMetricPaper();
void ApplyLocaleDefaultPaper(DriverInstance* instance);

// ---------------------------------------------------------------- the slots
void WINAPI MergeDevmode(DriverInstance* instance, BYTE* settings, const DEVMODEW* input, DWORD cbInput);
void WINAPI UpdatePrivateDevmode(DriverInstance* instance, BYTE* settings);
void WINAPI UpdatePublicDevmode(DriverInstance* instance, BYTE* settings);
INT32 WINAPI MapPublicOrientation(DriverInstance* instance, BYTE* settings);
INT32 WINAPI MapPublicPaperSize(DriverInstance* instance, BYTE* settings);
INT32 WINAPI MapPublicPaperSource(DriverInstance* instance, BYTE* settings);
INT32 WINAPI MapPublicCopies(DriverInstance* instance, BYTE* settings);
INT32 WINAPI MapPublicDuplex(DriverInstance* instance, BYTE* settings);
void MapPublicDevmodeFields(DriverInstance* instance, BYTE* settings);

// ---------------------------------------------------------------- translations
// The paper translation. `input` is a DEVMODE of the full document-block size (the
// settings themselves, or a zero-padded copy of an outside DEVMODE); its private
// paper fields are taken from `output`.
INT32 TranslatePaperSize(DriverInstance* instance, BYTE* output, const BYTE* input, INT32 mode, WORD* source,
                         INT16 fallbackId, INT32* flag);
void FindPaperIndex(DriverInstance* instance, BYTE* output, const BYTE* input);
void SetPublicPaperFromIndex(DriverInstance* instance, BYTE* output, const BYTE* input);
void FindPaperId(DriverInstance* instance, BYTE* output, const BYTE* input);
void SetPublicPaperFromId(DriverInstance* instance, BYTE* settings, INT32 paperId);
void SetPrivatePaperFromId(DriverInstance* instance, BYTE* settings, INT32 paperId);
INT32 TranslatePaperId(DriverInstance* instance, BYTE* settings, INT32 key, INT32 mode, INT32 fallback,
                       INT32* notFound);
INT32 SearchBinOptions(DriverInstance* instance, BYTE* settings, INT32 fallback, INT32 key, INT32 mode,
                       INT32* notFound);
INT32 GetCopiesRuleLimit(DriverInstance* instance, BYTE* settings);
INT32 GetMaxCopies(DriverInstance* instance, BYTE* settings);
WatermarkDevmodeBlock* FindWatermarkDocBlock(BYTE* settings, DriverInstance* instance);
void FixupCustomPaperSize(BYTE* settings);

// Paper size units: private (MI_Resolution per inch) <-> tenths of a millimetre.
constexpr INT32 ToTenthsMm(INT32 v, INT32 r) { return r ? (v * 254 + r / 2) / r : 0; }
constexpr INT32 ToPrivateUnits(INT32 v, INT32 r) { return (v * r + 127) / 254; }
