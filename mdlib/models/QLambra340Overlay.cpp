// The model's page-overlay dialogs: their items, conditions and events.
#include "QLambra340Overlay.h"

#include <cstddef>

#include "mdlib/Settings.h"
#include "mdlib/SettingsBlocks.h"

namespace qlambra340 {
namespace {

// Builds the constant tables that describe the two overlay dialogs to the UI core. A setting is
// named by its location, a settings block and a byte offset packed into one number. The scripts
// are postfix: operands first, then the operator, then OpEnd, and a location among the operands
// stands for that setting's value. Item() ties a control to an event, a location and the scripts
// that disable or hide it; kExtraDialogs later joins the item tables to their opening conditions.
constexpr INT32 Doc(DWORD offset) { return MakeSettingLocation(SB_Document, offset); }
constexpr INT32 Ses(DWORD offset) { return MakeSettingLocation(SB_Session, offset); }

constexpr INT32 kMacroMode = Doc(offsetof(DocumentSettingsBlock, iMacroMode));
constexpr INT32 kJobType = Doc(offsetof(DocumentSettingsBlock, iJobType));
constexpr INT32 kMacroId = Doc(offsetof(DocumentSettingsBlock, iMacroID));
constexpr INT32 kOverlayCount = Ses(offsetof(SessionSettingsBlock, iMNumOfOverlays));
constexpr INT32 kDeleteAllButton = Ses(offsetof(SessionSettingsBlock, MacroDeleteAllButton));
constexpr INT32 kDeleteFromLocal = Ses(offsetof(SessionSettingsBlock, iMDeleteFromLocal));

const ConditionScript kCapturePending[] = {kMacroMode, 1, OpEq, OpEnd};
const ConditionScript kCreateMode[] = {kJobType, 4, OpEq, OpEnd};
const ConditionScript kNotCreateMode[] = {kJobType, 4, OpNe, OpEnd};
const ConditionScript kNoOverlaySelected[] = {kMacroId, 0, OpEq, OpEnd};
const ConditionScript kNoOverlays[] = {kOverlayCount, 0, OpEq, OpEnd};

// Every record made by Item() points to this list, which names the four settings the scripts above
// read. A script on a further setting needs its location added before kEndOfVariables.
const LONG kDialogVariables[] = {kMacroMode, kJobType, kMacroId, kOverlayCount, kEndOfVariables};

constexpr ItemRecord Item(DWORD type, DWORD control, LONG event, LONG location, const ConditionScript* disable,
                          const ConditionScript* hide) {
  // A kLeaveValue follows each script, so neither disabling nor hiding an item puts another value
  // into its setting.
  return ItemRecord{type, control, 0, 0, event, 0, nullptr, kDialogVariables, disable, kLeaveValue, hide,
                    kLeaveValue, 0, 0, location};
}

}  // namespace

const ConditionScript kOverlayManagerCondition[] = {1, 0, OpEq, OpEnd};
// Holds once after each change of the counter: compares buffer A's value with buffer
// B's and copies A's into B.
const ConditionScript kDeleteAllCondition[] = {OpUseB,  kDeleteAllButton, OpUseA, kDeleteAllButton, kDeleteAllButton,
                                               OpUseB,  OpStore,          kDeleteAllButton, OpUseA, OpNe,
                                               OpEnd};

// Job type 4 swaps two sets of controls: 2504, 2506, 2512 and 2513 show, while 2503, 2507, 2510
// and 2511 are hidden; other types do the reverse. A missing row would still compile and leave a
// zero-filled record at the end.
const ItemRecord kOverlayManagerItems[kOverlayManagerItemCount] = {
    Item(3, 2501, 0, kNoLocation, kCapturePending, nullptr),
    Item(6, 2502, 355, Ses(offsetof(SessionSettingsBlock, MacroListBox)), kCapturePending, nullptr),
    Item(24, 2503, 356, Ses(offsetof(SessionSettingsBlock, MacroLoadButton)), kCapturePending, kCreateMode),
    Item(24, 2504, 357, Ses(offsetof(SessionSettingsBlock, MacroCreateButton)), nullptr, kNotCreateMode),
    Item(24, 2505, 358, Ses(offsetof(SessionSettingsBlock, MacroDeleteButton)), kNoOverlaySelected, nullptr),
    Item(24, 2506, 2607, Ses(offsetof(SessionSettingsBlock, MacroCreateOk)), nullptr, kNotCreateMode),
    Item(24, 2507, 2608, Ses(offsetof(SessionSettingsBlock, MacroLoadOk)), nullptr, kCreateMode),
    Item(24, 1, 0, kNoLocation, nullptr, kConditionAlways),
    Item(24, 2509, 359, Ses(offsetof(SessionSettingsBlock, MacroDeleteAllButton)), kNoOverlays, kConditionAlways),
    Item(3, 2510, 0, kNoLocation, nullptr, kCreateMode),
    Item(0, 2511, 353, kNoLocation, nullptr, kCreateMode),
    Item(3, 2512, 0, kNoLocation, nullptr, kNotCreateMode),
    Item(0, 2513, 354, kNoLocation, nullptr, kNotCreateMode),
    Item(1, 1039, 1109, kNoLocation, nullptr, kConditionAlways),
};

// Only the box 6503 is bound to a setting; the two buttons name neither an event nor a location.
const ItemRecord kDeleteAllItems[kDeleteAllItemCount] = {
    Item(24, 1, 0, kNoLocation, nullptr, nullptr),
    Item(24, 2, 0, kNoLocation, nullptr, nullptr),
    Item(7, 6503, 0, kDeleteFromLocal, nullptr, nullptr),
};

}  // namespace qlambra340
