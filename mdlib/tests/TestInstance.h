// Test support for the settings library: a driver instance filled by hand, a small
// evaluator of the condition-script token language injected as the UI DLL's
// EvaluateScript service, and a synthetic model with a custom paper.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mdlib/DevmodeRules.h"
#include "mdlib/DriverInstance.h"
#include "mdlib/DriverInstanceBuilder.h"
#include "mdlib/ModelData.h"
#include "mdlib/UserPapers.h"

namespace mdtest {

// The token language: literals, setting locations, comparisons, logic, the
// parameter and the buffer selector.
inline LONG WINAPI TestEvaluate(DriverInstance* inst, const ConditionScript* script, BYTE* a, BYTE* b, LONG param) {
  if (script == nullptr) return 1;
  INT32 stack[kScriptStackSize];
  int top = 0;
  BYTE* selected = a;
  auto push = [&](INT32 v) {
    if (top < kScriptStackSize) stack[top++] = v;
  };
  auto pop = [&]() -> INT32 { return top > 0 ? stack[--top] : 0; };
  for (const ConditionScript* p = script;; ++p) {
    const INT32 t = *p;
    if (t == OpEnd) return pop();
    if ((t & 0xC000) == 0 && t >= 0) {
      push(t);
      continue;
    }
    if (t >= -42 && t <= -1) {
      INT32 r, l;
      switch (t) {
        case OpEq: r = pop(); l = pop(); push(l == r); break;
        case OpNe: r = pop(); l = pop(); push(l != r); break;
        case OpAnd: r = pop(); l = pop(); push(l && r); break;
        case OpOr: r = pop(); l = pop(); push(l || r); break;
        case OpNot: push(!pop()); break;
        case OpGt: r = pop(); l = pop(); push(l > r); break;
        case OpLt: r = pop(); l = pop(); push(l < r); break;
        case OpGe: r = pop(); l = pop(); push(l >= r); break;
        case OpLe: r = pop(); l = pop(); push(l <= r); break;
        case OpUseA: selected = a; break;
        case OpUseB: selected = b; break;
        case OpParam: push(param); break;
        case OpLiteral: push(*++p); break;
        case OpHostFlag: push(0); break;
        default: ADD_FAILURE() << "opcode " << t; return 0;
      }
      continue;
    }
    const DWORD off = ResolveSettingOffset(static_cast<DWORD>(t), inst->dwOffsetPS, inst->dwOffsetSS);
    INT32 v = 0;
    if (selected) std::memcpy(&v, selected + off, 4);
    push(v);
  }
}

// A model like the built-in one with a custom paper (id 256) after its papers,
// a copies limit of 50 on the lower drawer (2), which takes only A4 and Letter, and
// a bin table in which the bypass feeder (4) is not listed.
struct SyntheticModel {
  ModelDescriptor descriptor;
  std::vector<PaperRecord> papers;
  PaperGeometry customGeometry{2550, 3300, 2450, 3200, 50, 50};
  std::vector<ValueMap> binLimits;
  std::vector<DWORD> binPapers;
  ModelTableEntry entry;

  SyntheticModel() {
    const ModelDescriptor* real = g_ModelTable.pEntries[0].pDescriptor;
    descriptor = *real;
    papers.assign(real->pPaperTable, real->pPaperTable + real->dwPaperCount);
    papers.push_back(PaperRecord{256, 7500, &customGeometry, &customGeometry, 0, PUC_Inch, 0, nullptr, {0, nullptr}});
    descriptor.dwPaperCount = static_cast<DWORD>(papers.size());
    descriptor.pPaperTable = papers.data();
    binLimits = {{7, 9999}, {1, 9999}, {2, 50}, {kValueMapEnd, kValueMapEnd}};
    descriptor.pBinCopiesLimit = binLimits.data();
    binPapers = {7, kAnyPaper, kBinGroupEnd, 1, kAnyPaper, kBinGroupEnd, 2, 9, 1, kBinGroupEnd, kBinTableEnd};
    descriptor.pBinPaperTable = binPapers.data();
  }
};

// An instance of a model filled by hand as the builder lays it out, with the
// watermark add-on's table in its first record and the second add-on absent.
class HandInstance {
 public:
  explicit HandInstance(const ModelDescriptor* descriptor = g_ModelTable.pEntries[0].pDescriptor,
                        HMODULE language = nullptr, const DriverInstanceHost* host = nullptr) {
    watermark_.dwVersion = kWatermarkAddOnVersion;
    watermark_.cbTable = 88;
    watermark_.dwModuleId = kWatermarkAddOnId;
    watermark_.cbDsBlock = sizeof(WatermarkDevmodeBlock);
    watermark_.pDefaultDsBlock = &kDefaultWatermarkDevmodeBlock;
    services_.pfn[kUiServiceEvaluateScript] = reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&TestEvaluate));

    const DWORD devmode = descriptor->dwDevmodeSize + watermark_.cbDsBlock;
    const DWORD session = descriptor->dwSessionBlockOffset + watermark_.cbDsBlock;
    const DWORD total = descriptor->dwSettingsBufferSize + watermark_.cbDsBlock;
    block_.assign(DriverInstanceRecordsSize(2) + total, 0);
    inst_ = reinterpret_cast<DriverInstance*>(block_.data());
    DriverInstance& i = *inst_;
    i.dwSignature = kDriverInstanceSignature;
    i.dwHeaderSize = kDriverInstanceHeaderSize;
    i.dwOsVersion = OSV_WinXP;
    i.hLanguage = language;
    i.cAddOns = 2;
    i.iModel = 0;
    i.iPrinterClass = descriptor->dwPrinterClass;
    i.dwOffsetPS = devmode;
    i.dwOffsetSS = session;
    i.dwSettingsSize = total;
    i.pDescriptor = descriptor;
    i.pszModelName = g_ModelTable.pEntries[0].szModelName;
    i.pDefaultSettings = block_.data() + DriverInstanceRecordsSize(2);
    i.pUiServiceTable = &services_;
    i.pfnGetModelItem = GetModelItem;
    i.pHost = host;
    AddOnModuleRecord* r = GetAddOnRecords(inst_);
    r[0] = {kAddOnRecordSignature, kAddOnRecordSize, nullptr, 0, &watermark_, descriptor->dwDevmodeSize, devmode,
            session, 716, nullptr};
    r[1] = {kAddOnRecordSignature, kAddOnRecordSize, nullptr, 0, nullptr, 0, devmode, total, 717, nullptr};
    InitDefaultSettings(inst_, 0);
    UpdatePrivateDevmode(inst_, i.pDefaultSettings);
  }
  HandInstance(const HandInstance&) = delete;
  HandInstance& operator=(const HandInstance&) = delete;
  DriverInstance* get() { return inst_; }
  DriverInstance* operator->() { return inst_; }
  // A fresh settings buffer holding the defaults.
  std::vector<BYTE> Settings() const {
    return std::vector<BYTE>(inst_->pDefaultSettings, inst_->pDefaultSettings + inst_->dwSettingsSize);
  }

 private:
  std::vector<BYTE> block_;
  DriverInstance* inst_ = nullptr;
  AddOnFuncTable watermark_{};
  UiServiceTable services_{};
};

// Settings fields that stand for the user-paper page's items in the tests (the
// host's pfnFindItemLocation).
inline SettingLocation UserPaperItemLocation(const DriverInstance*, DWORD id) {
  switch (id) {
    case kItemUserPaperCapacity: return MakeSettingLocation(SB_Document, offsetof(DocumentSettingsBlock, iClientTime));
    case kItemUserPaperSource: return MakeSettingLocation(SB_Document, offsetof(DocumentSettingsBlock, iClientTime1));
    case kItemUpmBaseName: return MakeSettingLocation(SB_Document, offsetof(DocumentSettingsBlock, szUID));
    default: return 0;
  }
}

}  // namespace mdtest
