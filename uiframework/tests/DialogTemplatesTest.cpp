// Template copies, controls made from templates, and item groups shown and hidden inside
// a real dialog page.
#include "DialogTemplates.h"

#include "PageRuntime.h"
#include "SheetInfo.h"
#include "SheetSession.h"
#include "ThemeContext.h"

namespace {

using namespace sheettest;

// Plain callbacks receive no fixture pointer, so they report through these globals. Entries are
// appended in call order, which lets a test check the order as well as the count.
std::vector<DWORD> g_inits;  // control ids, slot 1 (id * 10 + fFirst)
std::vector<DWORD> g_destroys;
void WINAPI RecordInit(HWND, const ItemRecord* item, SheetState*, BOOL fFirst) {
  g_inits.push_back(item->dwControlId * 10 + DWORD(fFirst));
}
void WINAPI RecordDestroy(HWND, const ItemRecord* item, SheetState*) { g_destroys.push_back(item->dwControlId); }

// Fixture that owns one sheet state and one page for each test. SetUp only prepares the group
// descriptions; a test that needs a window calls MakePage, and may change extra_ before that call.
class Templates : public SheetSession {
 protected:
  static constexpr LONG kGroupType = 3001;
  void SetUp() override {
    SheetSession::SetUp();
    g_inits.clear();
    g_destroys.clear();
    ControlTypeDescriptor d{};
    d.dwTypeId = kGroupType;
    // Slot constants count from 1 while the array counts from 0, hence the subtraction.
    d.pfnSlot[kSlotInitItem - 1] = qz::ProcOf(RecordInit);
    d.pfnSlot[kSlotDestroyItem - 1] = qz::ProcOf(RecordDestroy);
    ASSERT_TRUE(RegisterControlType(&d, 0, 0));
    // Records exist for controls 200 and 203 only. The tests also look up 201, 202 and 204 in this
    // group, and those three never reach the two callbacks.
    groupItems_ = {Item(kGroupType, 200), Item(kGroupType, 203)};
    // The group keeps a raw pointer into groupItems_, so that vector must not grow or be
    // reassigned once this line has run. The value 77 comes back as the event id; the second group
    // has 0 there and reports no events.
    groups_[0] = {5100, 0, -1, 77, -1, nullptr, DWORD(groupItems_.size()), groupItems_.data()};
    groups_[1] = {5101, 0, -1, 0, -1, nullptr, 0, nullptr};
    extra_ = {0, nullptr, 2, groups_};
  }
  void TearDown() override {
    // Both members stay null in a test that never calls MakePage. The window is destroyed while
    // the state is still locked, because the page was created with that state's handle.
    if (frame_ != nullptr) DestroyWindow(frame_);
    if (hState_ != nullptr) {
      // Balances the lock taken in MakePage; state_ must not be used after this.
      GlobalUnlock(hState_);
      FreeSheetState(hState_);
    }
    SheetSession::TearDown();
  }
  // A page made as the sheet makes it: the empty copy, then the template's controls.
  void MakePage(bool readOnly = false) {
    hState_ = NewSheetState(Services(), &session_, kSettingsBufferSize, client_.data());
    ASSERT_NE(hState_, nullptr);
    // The lock is held for the whole test, so state_ remains a valid pointer until TearDown.
    state_ = static_cast<SheetState*>(GlobalLock(hState_));
    state_->hResourceModule = pages_;
    // Set before the page, its controls and the group table are made, so each of those steps
    // already sees a read-only sheet.
    if (readOnly) state_->dwFlags |= kSheetReadOnly;
    page_ = MakeEmptyPage(pages_, 5000, hState_, &frame_);
    ASSERT_NE(page_, nullptr);
    ASSERT_TRUE(CreateTemplateControls(page_, 5000, pages_, 0, state_, nullptr));
    // This attaches and selects nothing. Tests bring a group up with SetGroupAttached, then
    // SetGroupSelected, then ShowSelectedGroups.
    CreateGroupTable(page_, state_);
  }
  GroupEntry* Lock() { return static_cast<GroupEntry*>(GlobalLock(GetPropW(page_, kGroupTableProp))); }
  void Unlock() { GlobalUnlock(GetPropW(page_, kGroupTableProp)); }
  void Show(DWORD index, BOOL show) {
    GroupEntry* e = Lock();
    ShowGroup(index, e, page_, state_, pages_, show);
    Unlock();
  }

  std::vector<ItemRecord> groupItems_;
  ItemGroup groups_[2]{};
  HGLOBAL hState_ = nullptr;
  SheetState* state_ = nullptr;
  HWND frame_ = nullptr, page_ = nullptr;
};

TEST_F(Templates, HeaderCopyHasNoItemsAndKeepsCaptionAndFont) {
  TemplateCopy copy{};
  LoadTemplateCopy(&copy, pages_, 5000, FALSE);
  ASSERT_NE(copy.pTemplate, nullptr);
  const auto* t = copy.pTemplate;
  // With a count of zero the dialog manager creates no children; CreateTemplateControls adds them
  // in a separate step.
  EXPECT_EQ(t->cdit, 0);
  EXPECT_EQ(t->style & DS_SETFONT, DWORD(DS_SETFONT));  // the DIALOGEX style, now in DLGTEMPLATE form
  EXPECT_EQ(t->dwExtendedStyle, DWORD(WS_EX_CONTROLPARENT));
  EXPECT_EQ(t->cx, 200);
  EXPECT_EQ(t->cy, 120);
  // The variable part starts right after the fixed structure and is read in words. Menu and class
  // take words 0 and 1, the caption "#101" takes four characters and a terminator in words 2 to 6,
  // so the point size is word 7 and the face name starts at word 8.
  const auto* words = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(t) + sizeof(DLGTEMPLATE));
  EXPECT_EQ(words[0], 0);  // no menu
  EXPECT_EQ(words[1], 0);  // no class
  EXPECT_EQ(std::u16string(reinterpret_cast<LPCWSTR>(words + 2)), u"#101");
  EXPECT_EQ(words[7], 8);  // point size follows the caption; weight, italic and charset are gone
  EXPECT_EQ(std::u16string(reinterpret_cast<LPCWSTR>(words + 8)), u"MS Shell Dlg");
  FreeTemplateCopy(&copy);
  EXPECT_EQ(copy.hGlobal, nullptr);

  // A tracked copy stays until the tracked handles are released.
  LoadTemplateCopy(&copy, pages_, 5001, TRUE);
  // Saved beforehand because freeing may clear the member, as it did for the untracked copy above.
  // The release below then uses whichever handle is still known.
  HGLOBAL held = copy.hGlobal;
  ASSERT_NE(held, nullptr);
  FreeTemplateCopy(&copy);
  EXPECT_TRUE(UntrackHandle(kTrackGlobal, copy.hGlobal ? copy.hGlobal : held, TRUE));
}

TEST_F(Templates, MissingOrForeignTemplatesAreRefused) {
  TemplateCopy copy{};
  // Both refusals, for an id that is absent and for an unsupported version, must leave the
  // structure empty. That is why it can be used again for 5001 without being freed in between.
  EXPECT_FALSE(CopyTemplateHeader(&copy, pages_, 4999));
  EXPECT_FALSE(CopyTemplateHeader(&copy, pages_, 5002));  // DIALOGEX version 2
  EXPECT_EQ(copy.pTemplate, nullptr);
  EXPECT_TRUE(CopyTemplateHeader(&copy, pages_, 5001));
  FreeTemplateCopy(&copy);

  MakePage();
  HWND before = GetWindow(page_, GW_CHILD);
  // A separate parent makes a partial result visible: a control created before the refusal would
  // be its child. The page's own first child is compared as well.
  HWND empty = CreateWindowExW(0, u"Static", u"", WS_CHILD, 0, 0, 10, 10, page_, nullptr, nullptr, nullptr);
  EXPECT_FALSE(CreateTemplateControls(empty, 5002, pages_, 0, state_, nullptr));
  EXPECT_EQ(GetWindow(empty, GW_CHILD), nullptr);
  EXPECT_EQ(GetWindow(page_, GW_CHILD), before);
}

TEST_F(Templates, ControlsTakeTheirTextsStylesAndPlaces) {
  MakePage();
  EXPECT_EQ(WindowText(GetDlgItem(page_, 100)), u"Paper Size");  // "#100" through the sheet strings
  EXPECT_EQ(WindowText(GetDlgItem(page_, 101)), u"#0");          // n = 0 stays as written
  EXPECT_EQ(WindowText(GetDlgItem(page_, 104)), u"Plain");
  HWND track = GetDlgItem(page_, 105);
  ASSERT_NE(track, nullptr);
  // The top style bit asks for a client edge.
  EXPECT_EQ(DWORD(GetWindowLongW(track, GWL_STYLE)) & 0x80000000u, 0u);
  EXPECT_NE(DWORD(GetWindowLongW(track, GWL_EXSTYLE)) & WS_EX_CLIENTEDGE, 0u);
  for (int id : {100, 103, 104, 105})
    EXPECT_NE(DWORD(GetWindowLongW(GetDlgItem(page_, id), GWL_EXSTYLE)) & WS_EX_NOPARENTNOTIFY, 0u) << id;
  // Positions in dialog units, mapped on the page.
  RECT expect{70, 4, 130, 16};
  // The rectangle is 60 by 12 dialog units at (70, 4). Mapping it through the page uses the page's
  // font, so the expected pixels follow the same scale as the controls.
  MapDialogRect(page_, &expect);
  RECT r{};
  GetWindowRect(GetDlgItem(page_, 103), &r);
  // GetWindowRect returns screen coordinates; passing the rectangle as two points converts both
  // corners to page coordinates.
  MapWindowPoints(nullptr, page_, reinterpret_cast<POINT*>(&r), 2);
  EXPECT_EQ(r.left, expect.left);
  EXPECT_EQ(r.top, expect.top);
  EXPECT_EQ(r.right - r.left, expect.right - expect.left);
  // The page's font goes to every control.
  EXPECT_EQ(SendMessageW(GetDlgItem(page_, 104), WM_GETFONT, 0, 0), SendMessageW(page_, WM_GETFONT, 0, 0));
  // A text given as a string id.
  EXPECT_EQ(WindowText(GetDlgItem(page_, 102)), u"Layout");
  // Without a sheet, "#n" is the module's own string n.
  TemplateCopy copy{};
  LoadTemplateCopy(&copy, pages_, 5001, FALSE);
  HWND other = CreateDialogIndirectParamW(pages_, copy.pTemplate, frame_, EmptyPageProc, 0);
  // The template memory is needed only while the dialog is being created, so it can go before the
  // controls are added.
  FreeTemplateCopy(&copy);
  ASSERT_TRUE(CreateTemplateControls(other, 5000, pages_, 0, nullptr, nullptr));
  EXPECT_EQ(WindowText(GetDlgItem(other, 100)), u"Paper Size");
  DestroyWindow(other);
}

TEST_F(Templates, RightToLeftSheetWithoutMirroringFlipsEveryControl) {
  MakePage();
  RtlLayout layout{FALSE, 1, nullptr, kOsWindowsNT4};
  HGLOBAL hInfo = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(SheetInfo));
  auto* info = static_cast<SheetInfo*>(GlobalLock(hInfo));
  info->dwSignature = kSheetInfoSignature;
  info->pRtlLayout = &layout;
  GlobalUnlock(hInfo);
  SetPropW(frame_, kSheetInfoProperty, hInfo);
  std::vector<ItemRecord> items = {Item(0, 100), Item(kGroupType, 103)};
  PageDescriptor d{};
  d.dwItemCount = 2;
  d.pItems = items.data();
  // MakePage has already placed these controls without the right-to-left layout. They are removed
  // so that GetDlgItem finds the ones created by the next call.
  for (int id : {100, 101, 102, 103, 104, 105}) DestroyWindow(GetDlgItem(page_, id));
  ASSERT_TRUE(CreateTemplateControls(page_, 5000, pages_, 0, state_, &d));
  RECT client{}, r{}, expect{70, 4, 130, 16};
  GetClientRect(page_, &client);
  MapDialogRect(page_, &expect);
  GetWindowRect(GetDlgItem(page_, 103), &r);
  MapWindowPoints(nullptr, page_, reinterpret_cast<POINT*>(&r), 2);
  // The control keeps its width and its left margin becomes its right margin. With a client width
  // of 300 and a control from 70 to 130, the new left edge is 300 - 70 - 60 = 170, which leaves 70
  // on the right.
  EXPECT_EQ(r.left, client.right - expect.left - (expect.right - expect.left));
  EXPECT_EQ(DWORD(GetWindowLongW(GetDlgItem(page_, 100), GWL_STYLE)) & SS_TYPEMASK, DWORD(SS_RIGHT));
  // The sheet info points at a layout on this function's stack, and the frame outlives the
  // function until TearDown. The property therefore has to go before the memory it names.
  RemovePropW(frame_, kSheetInfoProperty);
  GlobalFree(hInfo);
}

TEST_F(Templates, ReadOnlySheetCreatesGroupsDisabledAndKeepsThemSo) {
  MakePage(true);
  ASSERT_TRUE(SetGroupAttached(page_, state_, 0, TRUE));
  ASSERT_TRUE(SetGroupSelected(page_, state_, 0, TRUE));
  ShowSelectedGroups(page_, state_);
  for (int id : {200, 201, 203}) {
    ASSERT_NE(GetDlgItem(page_, id), nullptr) << id;
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page_, id))) << id;
  }
  // Showing a group again normally enables its controls, so a second hide and show checks that the
  // read-only flag still wins.
  SetGroupSelected(page_, state_, 0, FALSE);
  ShowSelectedGroups(page_, state_);
  SetGroupSelected(page_, state_, 0, TRUE);
  ShowSelectedGroups(page_, state_);
  for (int id : {200, 201, 203}) EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page_, id))) << id;
}

TEST_F(Templates, GroupShownHiddenAndShownAgainGetsEverythingBack) {
  MakePage();
  EXPECT_EQ(GetGroupCount(page_), 2u);
  // Two groups give valid indexes 0 and 1, so 2 is the first one out of range.
  EXPECT_FALSE(SetGroupSelected(page_, state_, 2, TRUE));
  EXPECT_FALSE(SetGroupAttached(page_, state_, 7, TRUE));
  ASSERT_TRUE(SetGroupAttached(page_, state_, 0, TRUE));
  ASSERT_TRUE(SetGroupSelected(page_, state_, 0, TRUE));
  ShowSelectedGroups(page_, state_);

  // Created at the group's own place, initialised once with its event first.
  HWND edit = GetDlgItem(page_, 200), label = GetDlgItem(page_, 201), plain = GetDlgItem(page_, 202),
       button = GetDlgItem(page_, 203), hidden = GetDlgItem(page_, 204);
  ASSERT_TRUE(edit && label && plain && button && hidden);
  RECT origin{10, 50, 0, 0}, r{};
  MapDialogRect(page_, &origin);
  GetWindowRect(edit, &r);
  MapWindowPoints(nullptr, page_, reinterpret_cast<POINT*>(&r), 2);
  EXPECT_EQ(r.left, origin.left);
  EXPECT_EQ(r.top, origin.top);
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_[0].dwKind, DWORD(kEventInitialised));
  EXPECT_EQ(events_[0].lEventId, 77);
  EXPECT_EQ(events_[0].dwControlId, 5100u);
  // Control 200 with fFirst set records 200 * 10 + 1 = 2001, and 203 records 2031. The refresh
  // repeats both with fFirst clear, giving 2000 and 2030.
  EXPECT_EQ(g_inits, (std::vector<DWORD>{2001, 2031, 2000, 2030}));  // first, then the show's refresh
  EXPECT_TRUE(IsStyleVisible(edit));
  // Control 204 stays hidden and 203 disabled although their group is shown. The same two states
  // are checked after the second show, which must restore each control's own state and not simply
  // show and enable everything.
  EXPECT_FALSE(IsStyleVisible(hidden));
  EXPECT_FALSE(IsWindowEnabled(button));

  // The page loops see the group's items while it is shown.
  std::vector<const ItemRecord*> items;
  // The result is the group's two item records, not its five windows. The call appends, so the
  // vector is cleared before each later use.
  AppendShownGroupItems(page_, &items);
  EXPECT_EQ(items.size(), 2u);

  // Text changed after creation shows that hiding keeps the current contents and not those from
  // the template.
  SetWindowTextW(edit, u"typed");
  SetGroupSelected(page_, state_, 0, FALSE);
  ShowSelectedGroups(page_, state_);
  EXPECT_FALSE(IsStyleVisible(edit));
  EXPECT_FALSE(IsWindowEnabled(edit));
  EXPECT_EQ(WindowText(edit), u"typed");     // a control that wants characters keeps its text
  EXPECT_EQ(WindowText(plain), u"No&Prefix");  // so does a static without prefixes
  EXPECT_EQ(WindowText(label), u"");         // a mnemonic must not reach a hidden control
  EXPECT_EQ(WindowText(button), u"");
  items.clear();
  AppendShownGroupItems(page_, &items);
  EXPECT_TRUE(items.empty());

  SetGroupSelected(page_, state_, 0, TRUE);
  // The texts cleared by the hide have to come back here, so they must have been saved when the
  // group was hidden.
  ShowSelectedGroups(page_, state_);
  EXPECT_EQ(WindowText(label), u"&Label");
  EXPECT_EQ(WindowText(button), u"Btn");
  EXPECT_TRUE(IsStyleVisible(edit) && IsWindowEnabled(edit));
  EXPECT_TRUE(IsStyleVisible(label) && IsWindowEnabled(label));
  EXPECT_FALSE(IsWindowEnabled(button));
  EXPECT_FALSE(IsStyleVisible(hidden));

  // Hidden again and the page goes: the hidden group's items are destroyed, every group
  // reports its end.
  SetGroupSelected(page_, state_, 0, FALSE);
  ShowSelectedGroups(page_, state_);
  // Drops the earlier events so that the count below covers the teardown alone. g_destroys is not
  // cleared, so its two entries also prove that neither hide destroyed an item.
  events_.clear();
  DestroyGroupTable(page_, state_);
  EXPECT_EQ(g_destroys, (std::vector<DWORD>{200, 203}));
  ASSERT_EQ(events_.size(), 1u);  // the second group has no event id
  EXPECT_EQ(events_[0].dwKind, DWORD(kEventDestroyed));
  EXPECT_EQ(GetPropW(page_, kGroupTableProp), nullptr);
}

TEST_F(Templates, MergedItemListsFollowTheShownGroups) {
  MakePage();
  std::vector<ItemRecord> own = {Item(kGroupType, 100), Item(kGroupType, 103)};
  const ItemRecord* items = own.data();
  // With no group shown, the count and the caller's pointer come back unchanged, and no merged
  // list is used.
  EXPECT_EQ(GetPageItemsWithGroups(page_, state_, 2, &items), 2u);
  EXPECT_EQ(items, own.data());

  SetGroupAttached(page_, state_, 0, TRUE);
  SetGroupSelected(page_, state_, 0, TRUE);
  SetGroupAttached(page_, state_, 1, TRUE);
  SetGroupSelected(page_, state_, 1, TRUE);
  ShowSelectedGroups(page_, state_);
  // The page's two records come first and the group's two follow: 100, 103, 200, 203. The second
  // group is shown too but adds nothing.
  ASSERT_EQ(GetPageItemsWithGroups(page_, state_, 2, &items), 4u);  // the item-less group passes it on
  EXPECT_EQ(items[0].dwControlId, 100u);
  EXPECT_EQ(items[3].dwControlId, 203u);
  // Starts from the page's own list again, so equality can only come from the call handing back
  // the same merged array.
  const ItemRecord* again = own.data();
  GetPageItemsWithGroups(page_, state_, 2, &again);
  EXPECT_EQ(again, items);  // kept while the count stays
}

TEST_F(Templates, PageWithoutGroupsHasNoTable) {
  // Must come before MakePage, which builds the group table from the sheet's data.
  extra_ = {};
  MakePage();
  EXPECT_EQ(GetPropW(page_, kGroupTableProp), nullptr);
  EXPECT_FALSE(SetGroupSelected(page_, state_, 0, TRUE));
  std::vector<ItemRecord> own = {Item(kGroupType, 100)};
  const ItemRecord* items = own.data();
  EXPECT_EQ(GetPageItemsWithGroups(page_, state_, 1, &items), 1u);
  EXPECT_EQ(items, own.data());
  // Destroying is also called for a page that never had a table, and has to cope with that.
  DestroyGroupTable(page_, state_);
}

TEST_F(Templates, ListIndexByValue) {
  MakePage();
  HWND list = CreateWindowExW(0, u"ListBox", u"", WS_CHILD, 0, 0, 50, 50, page_, nullptr, nullptr, nullptr);
  HWND combo = CreateWindowExW(0, u"ComboBox", u"", WS_CHILD | CBS_DROPDOWNLIST, 0, 0, 50, 50, page_, nullptr,
                               nullptr, nullptr);
  // The low words 3, 7 and 9 are in ascending order. The first entry also has a high word set, so
  // finding 3 at index 0 shows that only the low word is compared.
  for (LONG data : {0x10003, 7, 9}) {
    const LRESULT i = SendMessageW(list, LB_ADDSTRING, 0, LPARAM(u"x"));
    SendMessageW(list, LB_SETITEMDATA, WPARAM(i), data);
    const LRESULT k = SendMessageW(combo, CB_ADDSTRING, 0, LPARAM(u"x"));
    SendMessageW(combo, CB_SETITEMDATA, WPARAM(k), data);
  }
  // A miss is reported through the first larger entry, as index + 1 - 0x8000. For 5 that entry is
  // 7 at index 1, giving -32766; for 1 it is index 0, giving -32767. For 10 nothing is larger, so
  // the result is -1.
  struct Case {
    LONG value;
    int index;
  } cases[] = {{3, 0}, {7, 1}, {9, 2}, {5, 1 + 1 - 0x8000}, {1, 0 + 1 - 0x8000}, {10, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(FindListIndexByValue(TRUE, list, c.value), c.index) << c.value;
    EXPECT_EQ(FindListIndexByValue(FALSE, combo, c.value), c.index) << c.value;
  }
}

TEST_F(Templates, RepaintKeepsTheFocusAndPumpingRunsOnlyOnTheOldShell) {
  MakePage();
  SetGroupAttached(page_, state_, 0, TRUE);
  SetGroupSelected(page_, state_, 0, TRUE);
  ShowSelectedGroups(page_, state_);
  HWND edit = GetDlgItem(page_, 200);
  SetFocus(edit);
  RepaintGroupControls(page_, state_, FALSE);
  EXPECT_EQ(GetFocus(), edit);
  EXPECT_TRUE(IsStyleVisible(edit));
  EXPECT_FALSE(IsStyleVisible(GetDlgItem(page_, 204)));
  EXPECT_TRUE(IsTrackbarOrFramedStatic(GetDlgItem(page_, 105)));
  EXPECT_FALSE(IsTrackbarOrFramedStatic(edit));

  // A posted text change reaches the control only when the old shell pumps.
  PostMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"pumped"));
  // The first pump must leave the message in the queue, because the second one, with the flag
  // cleared, has to deliver that same message.
  ModuleState().fNewShell = TRUE;
  PumpMessages(edit);
  EXPECT_EQ(WindowText(edit), u"");
  ModuleState().fNewShell = FALSE;
  PumpMessages(edit);
  EXPECT_EQ(WindowText(edit), u"pumped");
  // Module state is shared beyond this fixture, so the flag is left set for whatever runs next.
  ModuleState().fNewShell = TRUE;
}

// Message 1025 repaints the controls of types 2 and 39 that a type-36 control (other than
// a tab control) paints over.
TEST_F(Templates, RefreshMessageRepaintsControlsUnderATabGroup) {
  MakePage();
  // While the message is handled, the frame carries the state handle and the page does not.
  SetPropW(frame_, kSheetStateProp, hState_);
  RemovePropW(page_, kSheetStateProp);
  HWND tabs = CreateWindowExW(0, u"SysTabControl32", u"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, page_,
                              reinterpret_cast<HMENU>(150), nullptr, nullptr);
  ASSERT_NE(tabs, nullptr);
  // A hidden window collects no update region, so both windows must be visible for GetUpdateRect
  // to tell the cases apart.
  ShowWindow(frame_, SW_SHOW);
  ShowWindow(page_, SW_SHOW);
  HWND label = GetDlgItem(page_, 100);
  struct Case {
    DWORD groupControl;
    bool repainted;
  } cases[] = {{105, true}, {150, false}};
  for (const Case& c : cases) {
    std::vector<ItemRecord> items = {Item(2, 100), Item(36, c.groupControl)};
    PageDescriptor d{};
    d.dwItemCount = 2;
    d.pItems = items.data();
    SetPropW(page_, kPageDescriptorProp, &d);
    UpdateWindow(frame_);
    RECT r{};
    // Nothing may be pending at this point; otherwise a region found afterwards could not be put
    // down to the message.
    ASSERT_FALSE(GetUpdateRect(label, &r, FALSE));
    PageDialogProc(page_, kRefreshTabsMessage, 0, 0);
    EXPECT_EQ(GetUpdateRect(label, &r, FALSE) != FALSE, c.repainted) << c.groupControl;
    // The descriptor and its items are locals of this loop pass, so the page must stop pointing at
    // them before they go.
    RemovePropW(page_, kPageDescriptorProp);
  }
  RemovePropW(frame_, kSheetStateProp);
}

}  // namespace
