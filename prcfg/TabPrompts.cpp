/*
 * Runs the two modal tab prompts and writes the user's choices back into a TabRequest.
 * RunTabPrompt picks the dialog by mode: one asks for stock, cassette and image shift, the other
 * adds a table of tab pages and a bank size. Both derive from TabDialogBase and let a ShiftControl
 * handle the shift's edit, unit list and range label. Their result members start with incoming
 * values and change only in TakeChoices, which OnOK calls after its checks. In the page table,
 * entries_ holds the data and eight rows of controls show one block of it, so rows must be stored
 * before another block is shown.
 */
#include "TabPrompts.h"

#include <commctrl.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "PromptDialog.h"
#include "PromptRules.h"

namespace prcfg {
namespace {

// The stocks offered when the device's table is not available, in list order.
constexpr UINT kBuiltInStocks[] = {11002, 11003, 11005, 11006, 11001};
// The cassettes, in list order.
constexpr UINT kCassettes[] = {12010, 12001};
// The bank size that marks a custom stock whose tabs per bank the user types.
constexpr int kCustomMarker = 14;
// The most tabs a bank holds.
constexpr int kMaxTabsPerBank = 80;

// The label is display text only; the limit that input is held to comes from ShiftTooLarge.
std::string RangeLabel(int unit) { return unit == kShiftInches ? LoadText(12025) : "( 0.0 - 30.0 mm )"; }

void AddString(HWND combo, const std::string& text) {
  SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(ToWide(text).c_str()));
}

std::string ComboText(HWND combo) {
  int index = int(SendMessageW(combo, CB_GETCURSEL, 0, 0));
  if (index < 0) return {};
  int n = int(SendMessageW(combo, CB_GETLBTEXTLEN, WPARAM(index), 0));
  if (n < 0) return {};
  // One character more than the reported length leaves room for the terminating null, which the
  // resize below cuts off again.
  std::u16string text(size_t(n) + 1, u'\0');
  SendMessageW(combo, CB_GETLBTEXT, WPARAM(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(size_t(n));
  return ToNarrow(text);
}

// The image shift on an edit, a unit list and a range label, shared by both dialogs.
class ShiftControl {
 public:
  ShiftControl(int edit, int unitList, int label) : edit_(edit), unitList_(unitList), label_(label) {}

  // Must run before the other methods that touch controls, since they look them up through
  // dialog_. The decimal separator is read once here and used until the dialog closes.
  void Attach(HWND dialog) {
    dialog_ = dialog;
    separator_ = UserDecimalSeparator();
  }
  // Fills the unit list and shows the incoming TabShiftText.
  void SetUp(const std::string& text) {
    HWND units = GetDlgItem(dialog_, unitList_);
    SendMessageW(units, CB_RESETCONTENT, 0, 0);
    // The order of these two strings matters: a unit's number is used directly as its index in
    // this list.
    AddString(units, LoadText(12003));
    AddString(units, LoadText(12004));
    ShiftSetting s = ParseShiftText(text);
    Show(s.value, s.unit);
  }
  // Shows a value in a unit: the list, the edit and the range label follow.
  void Show(float value, int unit) {
    // unit_ is set before the edit is written, because that write raises EN_CHANGE and EditChanged
    // then checks the text against the range of unit_.
    unit_ = unit;
    value_ = value;
    SendMessageW(GetDlgItem(dialog_, unitList_), CB_SETCURSEL, WPARAM(unit), 0);
    SetEdit(ShowDecimal(value, separator_));
    SetWindowTextW(GetDlgItem(dialog_, label_), ToWide(RangeLabel(unit)).c_str());
  }
  // The notifications of the unit list and the edit; true when the id is one of them.
  bool OnCommand(WORD id, WORD code) {
    if (id == unitList_ && code == CBN_SELCHANGE) UnitChanged();
    else if (id == edit_ && code == EN_CHANGE) EditChanged();
    else return id == unitList_ || id == edit_;
    return true;
  }
  // The unit list's selection changed.
  void UnitChanged() {
    int unit = int(SendMessageW(GetDlgItem(dialog_, unitList_), CB_GETCURSEL, 0, 0));
    if (unit < 0 || unit == unit_) return;
    // The edit's number still belongs to the old unit, so it is converted from unit_ before Show
    // replaces that with the new one.
    Show(ConvertShift(EditValue(), unit_), unit);
  }
  // The edit changed while the user types: digits and one separator only, within range.
  void EditChanged() {
    // A minus sign counts as a bad character, so a negative shift cannot be typed. An empty edit
    // is let through here, so that the user can clear it and type anew; CheckForOk refuses it
    // later.
    if (!checking_) return;
    std::string text = EditText();
    size_t separators = 0;
    bool bad = false;
    for (char c : text) {
      if (c == separator_) {
        if (++separators > 1) bad = true;
      } else if (c < '0' || c > '9') {
        bad = true;
      }
    }
    if (!bad && !text.empty() && ShiftTooLarge(EditValue(), unit_)) bad = true;
    // This write raises EN_CHANGE and enters this method again. The nesting ends because SetEdit
    // writes nothing when the edit already holds the same text.
    if (bad) SetEdit(ShowDecimal(DefaultShift(unit_), separator_));
  }
  // The check at OK: false (with the message) when the edit is empty or too large.
  bool CheckForOk() {
    std::string text = EditText();
    if (text.empty() || ShiftTooLarge(EditValue(), unit_)) {
      ShowMessage(nullptr, LoadText(12016), LoadText(5007), MB_OK);
      SetFocus(GetDlgItem(dialog_, edit_));
      return false;
    }
    return true;
  }
  // Takes the value and the unit from the controls; the edit is written back with a
  // point, and no longer checked.
  void Take() {
    // Checking goes off first: where the user's separator is a comma, the point written below
    // would count as a bad character and the edit would be reset to the default.
    checking_ = false;
    value_ = EditValue();
    int unit = int(SendMessageW(GetDlgItem(dialog_, unitList_), CB_GETCURSEL, 0, 0));
    if (unit >= 0) unit_ = unit;
    SetEdit(value_ == 0.0f ? "0" : ShowDecimal(value_, '.'));
  }
  float value() const { return value_; }
  int unit() const { return unit_; }

 private:
  std::string EditText() const {
    WCHAR text[64] = {};
    GetDlgItemTextW(dialog_, edit_, text, 64);
    return ToNarrow(text);
  }
  // atof expects a point in the C locale, so the user's separator is replaced before the text is
  // parsed.
  float EditValue() const { return float(std::atof(ToPointDecimal(EditText(), separator_).c_str())); }
  void SetEdit(const std::string& text) {
    if (EditText() != text) SetDlgItemTextW(dialog_, edit_, ToWide(text).c_str());
  }

  HWND dialog_ = nullptr;
  int edit_, unitList_, label_;
  char separator_ = '.';
  float value_ = kDefaultShiftMm;
  int unit_ = kShiftMillimetres;
  bool checking_ = true;
};

// The manufacturer list: the device's stocks, else the built-in ones.
void FillStocks(HWND combo, const TabStockTable& table) {
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  if (table.available) {
    for (const TabStockRecord& r : table.records) AddString(combo, r.name);
  } else {
    for (UINT id : kBuiltInStocks) AddString(combo, LoadText(id));
  }
}

void FillCassettes(HWND combo, int index) {
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  for (UINT id : kCassettes) AddString(combo, LoadText(id));
  // An index outside the list, including -1, makes CB_SETCURSEL return CB_ERR; the first cassette
  // is then selected, so that TakeChoices finds a valid index.
  if (SendMessageW(combo, CB_SETCURSEL, WPARAM(index), 0) == CB_ERR) SendMessageW(combo, CB_SETCURSEL, 0, 0);
}

// The shift default of the selected stock, in millimetres.
float StockShift(const TabStockTable& table, int index) {
  // The record holds thousandths of a millimetre: a defaultShift of 12700 gives 12.7. A missing
  // table, no selection or an index past the records gives kDefaultShiftMm.
  if (table.available && index >= 0 && size_t(index) < table.records.size())
    return float(table.records[size_t(index)].defaultShift) / 1000.0f;
  return kDefaultShiftMm;
}

// ------------------------------------------------------------ the primary dialog

// What both tab dialogs share: the stock table, the shift control, the indexes and
// the shift they hand back.
class TabDialogBase : public PromptDialog {
 public:
  TabDialogBase(UINT templateId, const TabRequest& request, const TabStockTable& table, ShiftControl shift,
                int stockIndex)
      : PromptDialog(templateId), table_(table), shift_(shift), stockIndex_(stockIndex),
        cassetteIndex_(request.cassetteIndex), shiftText_(request.shiftText) {
    // Parsed here so that value() and unit() return the incoming shift when the dialog closes
    // without OK.
    ShiftSetting s = ParseShiftText(shiftText_);
    value_ = s.value;
    unit_ = s.unit;
  }
  int stockIndex() const { return stockIndex_; }
  int cassetteIndex() const { return cassetteIndex_; }
  float value() const { return value_; }
  int unit() const { return unit_; }

 protected:
  virtual void ApplyStock() = 0;
  // The entry at the stock index, applied; without one the second entry, not applied.
  void SelectStock() {
    // CB_SETCURSEL sends no CBN_SELCHANGE to the dialog, so the stock has to be applied by a
    // direct call.
    if (SendMessageW(Item(1003), CB_SETCURSEL, WPARAM(stockIndex_), 0) != CB_ERR) ApplyStock();
    else SendMessageW(Item(1003), CB_SETCURSEL, 1, 0);
  }
  // At OK: the lists' indexes, and the shift from the controls.
  void TakeChoices() {
    stockIndex_ = int(SendMessageW(Item(1003), CB_GETCURSEL, 0, 0));
    cassetteIndex_ = int(SendMessageW(Item(1024), CB_GETCURSEL, 0, 0));
    // Take rewrites the edit and ends its checking, so this method may run only once nothing can
    // keep the dialog open any more.
    shift_.Take();
    value_ = shift_.value();
    unit_ = shift_.unit();
  }

  // Held by reference: the table must outlive the dialog.
  const TabStockTable& table_;
  ShiftControl shift_;
  int stockIndex_;
  int cassetteIndex_;
  std::string shiftText_;
  float value_ = kDefaultShiftMm;
  int unit_ = kShiftMillimetres;
};


class PrimaryTabDialog : public TabDialogBase {
 public:
  PrimaryTabDialog(const TabRequest& request, const TabStockTable& table)
      : TabDialogBase(4045, request, table, ShiftControl(4110, 4112, 4111),
                      request.mode == 2 ? 2 : request.mode == 3 ? 0 : request.stockIndex) {}

 protected:
  BOOL OnInitDialog() override {
    shift_.Attach(hwnd_);
    FillStocks(Item(1003), table_);
    FillCassettes(Item(1024), cassetteIndex_);
    SelectStock();
    // Must follow SelectStock, which shows the stock's default shift; in the reverse order that
    // default would replace the request's shift.
    shift_.SetUp(shiftText_);
    return TRUE;
  }
  bool OnCommand(WORD id, WORD code) override {
    if (id == 1003 && code == CBN_SELCHANGE) {
      ApplyStock();
      return true;
    }
    return shift_.OnCommand(id, code);
  }
  void OnOK() override {
    if (!shift_.CheckForOk()) return;
    TakeChoices();
    EndDialog(IDOK);
  }
  void ApplyStock() override {
    int index = int(SendMessageW(Item(1003), CB_GETCURSEL, 0, 0));
    shift_.Show(StockShift(table_, index), kShiftMillimetres);
  }
};

// ------------------------------------------------------------ the tab printing dialog

constexpr int kRows = 8;
// LastFilledBlock reads the first entry of each block, up to index 9 * 8 = 72, so kMaxTabEntries
// must be greater than 72.
constexpr int kBlocks = 10;  // scroll positions 0-9

// Edits a list of tab pages through eight rows, where row j stands for entry position_ * 8 + j.
// StoreRows copies the rows into entries_ and ShowBlock copies a block back. A page of 0 marks an
// empty entry, and entries_ keeps its full length of kMaxTabEntries because methods index it
// without asking its size. handlers_ is off while the code itself fills controls, so that their
// EN_CHANGE is not taken for typing.
class TabPrintingDialog : public TabDialogBase {
 public:
  TabPrintingDialog(const TabRequest& request, const TabStockTable& table)
      : TabDialogBase(4038, request, table, ShiftControl(4109, 4110, 4111), request.stockIndex),
        pageListIn_(request.pageListIn) {}
  const std::string& pageListOut() const { return pageListOut_; }

 protected:
  BOOL OnInitDialog() override {
    handlers_ = false;
    shift_.Attach(hwnd_);
    insertBefore_ = LoadText(11050);
    useFor_ = LoadText(11051);
    if (!HasText(11050)) ShowMessage(nullptr, "IDS_STR_TAB_INSERTBEFORE Failed", "TAB PRINTING", MB_OK);
    if (!HasText(11051)) ShowMessage(nullptr, "IDS_STR_TAB_USEFOR Failed", "TAB PRINTING", MB_OK);
    entries_.assign(kMaxTabEntries, TabEntry{0, true});
    position_ = 0;
    SetScrollRange(Item(4018), SB_CTL, 0, kBlocks - 1, FALSE);
    SetScrollPos(Item(4018), SB_CTL, 0, TRUE);
    Enable(4108, false);
    SetText(4108, "5");
    Enable(4018, false);
    FillStocks(Item(1003), table_);
    for (int j = 0; j < kRows; ++j) {
      HWND combo = Item(8001 + j);
      SendMessageW(combo, CB_RESETCONTENT, 0, 0);
      AddString(combo, insertBefore_);
      AddString(combo, useFor_);
      SendMessageW(combo, CB_SETCURSEL, 0, 0);
      SetText(7001 + j, "");
      SendMessageW(Item(7001 + j), EM_LIMITTEXT, 4, 0);
      EnableRow(j, j == 0);
    }
    if (!pageListIn_.empty()) {
      std::vector<TabEntry> incoming = ParseTabPageList(pageListIn_);
      for (size_t i = 0; i < incoming.size() && i < kMaxTabEntries; ++i) entries_[i] = incoming[i];
      if (incoming.size() >= size_t(kRows)) EnableScrollBar(true, true);
      // The rows must show the incoming entries before SelectStock runs: ApplyStock stores the
      // rows into entries_ first, and empty rows would erase the first eight entries.
      for (int j = 0; j < kRows && size_t(j) < incoming.size(); ++j) ShowEntryInRow(j, size_t(j));
    }
    FillCassettes(Item(1024), cassetteIndex_);
    SelectStock();
    shift_.SetUp(shiftText_);
    // Needed for the case where SelectStock applies no stock and so draws no labels.
    ShowLabels();
    handlers_ = true;
    return TRUE;
  }

  bool OnCommand(WORD id, WORD code) override {
    if (id == 1003 && code == CBN_SELCHANGE) {
      if (handlers_) ApplyStock();
      return true;
    }
    if (shift_.OnCommand(id, code)) return true;
    if (id == 4108 && code == EN_CHANGE) {
      if (handlers_) TabsPerBankChanged();
      return true;
    }
    if (id >= 7001 && id < 7001 + kRows && code == EN_CHANGE) {
      if (handlers_) PageChanged(id - 7001);
      return true;
    }
    return false;
  }

  bool OnMessage(UINT message, WPARAM w, LPARAM l, INT_PTR& result) override {
    // For a scroll bar control lParam is its window handle, which tells this bar from others.
    if (message != WM_VSCROLL || reinterpret_cast<HWND>(l) != Item(4018)) return false;
    Scroll(LOWORD(w), short(HIWORD(w)));
    result = TRUE;
    return true;
  }

  void OnOK() override {
    if (!shift_.CheckForOk()) return;
    std::string tabs = Text(4108);
    int perBank = LeadingInt(tabs);
    if (tabs.empty() || perBank < 1 || perBank > kMaxTabsPerBank) {
      ShowMessage(nullptr, LoadText(12016), LoadText(5007), MB_OK);
      SetFocus(Item(4108));
      return;
    }
    StoreRows(position_);
    CloseGaps();
    bool exchanged = false;
    for (size_t i = 1; i < entries_.size(); ++i) {
      // CloseGaps has moved the filled entries to the front, so the first empty one ends the list.
      if (entries_[i].page == 0) break;
      // Insertion sort by page: 3, 7, 5 becomes 3, 5, 7 with one exchange. The strict comparison
      // keeps entries with equal pages in their order.
      for (size_t k = i; k > 0 && entries_[k - 1].page > entries_[k].page; --k) {
        std::swap(entries_[k - 1], entries_[k]);
        exchanged = true;
      }
    }
    if (exchanged) ShowMessage(nullptr, LoadText(12013), LoadText(12015), MB_OK);
    pageListOut_ = FormatTabPageList(entries_);
    TakeChoices();
    EndDialog(IDOK);
  }

 private:
  // bankSize_ is 0 while the user has cleared the tabs edit. ShowLabels divides by this result, so
  // 0 must not get through.
  int BankSize() const { return bankSize_ == 0 ? 5 : bankSize_; }

  void EnableRow(int j, bool enable) {
    Enable(7001 + j, enable);
    Enable(8001 + j, enable);
  }
  void EnableScrollBar(bool enable, bool bothArrows) {
    Enable(4018, enable);
    if (enable && bothArrows) SendMessageW(Item(4018), SBM_ENABLE_ARROWS, ESB_ENABLE_BOTH, 0);
  }
  void DisableDownArrow() {
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
    GetVersionExW(&v);
    // Version 5.1 is Windows XP.
    if (v.dwMajorVersion == 5 && v.dwMinorVersion == 1) return;  // that version's scroll bar keeps both
    SendMessageW(Item(4018), SBM_ENABLE_ARROWS, ESB_DISABLE_DOWN, 0);
  }

  void ShowEntryInRow(int j, size_t e) {
    // The old state is restored instead of being set to true, because ShowBlock and OnInitDialog
    // call this with the handlers off and still have controls to fill.
    bool saved = handlers_;
    handlers_ = false;
    SetText(7001 + j, std::to_string(entries_[e].page));
    SendMessageW(Item(8001 + j), CB_SETCURSEL, entries_[e].insertBefore ? 0 : 1, 0);
    EnableRow(j, true);
    handlers_ = saved;
  }

  // Shows block `block` in the rows: filled rows with their entries, empty rows
  // empty (disabled from the second on), rows past the table hidden.
  void ShowBlock(int block) {
    bool saved = handlers_;
    handlers_ = false;
    for (int j = 0; j < kRows; ++j) {
      size_t e = size_t(block) * kRows + size_t(j);
      bool exists = e < kMaxTabEntries;
      for (int id : {7001 + j, 8001 + j, 4087 + j, 10001 + j, 9001 + j}) ShowWindow(Item(id), exists ? SW_SHOW : SW_HIDE);
      if (!exists) continue;
      if (entries_[e].page != 0) {
        ShowEntryInRow(j, e);
      } else {
        SetText(7001 + j, "");
        SendMessageW(Item(8001 + j), CB_SETCURSEL, 0, 0);
        EnableRow(j, j == 0);
      }
    }
    // Comes after the loop above, which made the bank labels of all existing rows visible;
    // ShowLabels hides those that start no bank.
    ShowLabels();
    // Opens the first empty row for typing, so the list can be continued. With three filled
    // entries in the block, rows 0 to 3 accept a page; the list box of row 3 stays disabled until
    // PageChanged accepts its page.
    for (int j = 0; j < kRows; ++j) {
      size_t e = size_t(block) * kRows + size_t(j);
      if (e < kMaxTabEntries && entries_[e].page == 0) {
        Enable(7001 + j, true);
        break;
      }
    }
    handlers_ = saved;
  }

  void ShowLabels() {
    int bank = BankSize();
    for (int j = 0; j < kRows; ++j) {
      // With 5 tabs a bank, row 2 of block 1 is entry 10: tab 10 % 5 + 1 = 1 of bank 10 / 5 + 1 =
      // 3. It starts a bank, so its bank label is shown; row 0 shows one in any case.
      int e = position_ * kRows + j;
      if (size_t(e) >= kMaxTabEntries) continue;
      char text[64];
      std::snprintf(text, sizeof text, "%s %d", LoadText(12017).c_str(), e % bank + 1);
      SetText(4087 + j, text);
      std::snprintf(text, sizeof text, "%s %d", LoadText(12018).c_str(), e / bank + 1);
      SetText(10001 + j, text);
      bool first = j == 0 || e % bank == 0;
      ShowWindow(Item(10001 + j), first ? SW_SHOW : SW_HIDE);
      ShowWindow(Item(9001 + j), first ? SW_SHOW : SW_HIDE);
    }
  }

  // The rows whose page edit is not empty go into the entries of block `block`.
  void StoreRows(int block) {
    for (int j = 0; j < kRows; ++j) {
      size_t e = size_t(block) * kRows + size_t(j);
      if (e >= kMaxTabEntries) break;
      std::string page = Text(7001 + j);
      if (page.empty()) {
        entries_[e].page = 0;
        continue;
      }
      entries_[e].page = LeadingInt(page);
      // Index 1 is the useFor_ text; index 0, and also no selection, count as insert before.
      entries_[e].insertBefore = SendMessageW(Item(8001 + j), CB_GETCURSEL, 0, 0) != 1;
    }
  }

  // Removes empty entries before the last filled one, with a warning.
  void CloseGaps() {
    size_t last = 0, filled = 0;
    bool any = false;
    for (size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].page != 0) last = i, any = true, ++filled;
    if (!any) return;
    // Pages 3, 0, 7 and then only zeros give last = 2 and filled = 2, so one gap. Empty entries
    // after the last filled one are not counted.
    size_t gaps = last + 1 - filled;
    if (gaps == 0) return;
    ShowMessage(nullptr, std::to_string(gaps) + " " + LoadText(12014), LoadText(12015), MB_OK);
    std::vector<TabEntry> kept;
    for (const TabEntry& e : entries_)
      if (e.page != 0) kept.push_back(e);
    // Padded back to full length, which the indexing elsewhere relies on.
    kept.resize(kMaxTabEntries, TabEntry{0, true});
    entries_ = kept;
  }

  void RefreshEntries() {
    CloseGaps();
    size_t count = 0;
    while (count < kMaxTabEntries && entries_[count].page != 0) ++count;
    // Closing gaps can move entries to other blocks, so the view returns to the first one.
    position_ = 0;
    SetScrollRange(Item(4018), SB_CTL, 0, kBlocks - 1, FALSE);
    SetScrollPos(Item(4018), SB_CTL, 0, TRUE);
    // Scrolling is offered once all eight rows of the first block are filled.
    Enable(4018, count > 7);
    ShowBlock(0);
  }

  void ApplyStock() override {
    int index = int(SendMessageW(Item(1003), CB_GETCURSEL, 0, 0));
    int tabs = 8;
    float shift = kDefaultShiftMm;
    if (table_.available) {
      if (index >= 0 && size_t(index) < table_.records.size()) {
        const TabStockRecord& r = table_.records[size_t(index)];
        if (r.stockType == 3 || r.stockType == 4) {
          // The device's tabs a bank are bounded as the user's are.
          tabs = r.tabsPerBank < 0 || r.tabsPerBank > kMaxTabsPerBank ? 5 : r.tabsPerBank;
          bankSize_ = r.stockType;
        }
        shift = float(r.defaultShift) / 1000.0f;
      }
    } else {
      std::string text = ComboText(Item(1003));
      // "25" is looked for first, since it also contains a 5. A name with neither gets 8 tabs.
      tabs = text.find("25") != std::string::npos ? 25 : text.find('5') != std::string::npos ? 5 : 8;
      // The marker serves as a flag for the test below, after which bankSize_ takes the real
      // number of tabs.
      if (text.find(LoadText(11001)) != std::string::npos) bankSize_ = kCustomMarker;
    }
    shift_.Show(shift, kShiftMillimetres);
    // The bank size.
    StoreRows(position_);
    Enable(4108, false);
    // A custom stock, or a device record with 0 tabs, lets the user type the number, starting from
    // 5.
    if (bankSize_ == kCustomMarker || tabs == 0) {
      Enable(4108, true);
      tabs = 5;
    }
    bankSize_ = tabs;
    bool saved = handlers_;
    handlers_ = false;
    SetText(4108, std::to_string(tabs));
    handlers_ = saved;
    // Redraws the rows from entries_, which is why StoreRows had to run above.
    RefreshEntries();
  }

  void TabsPerBankChanged() {
    std::string text = Text(4108);
    int value = LeadingInt(text);
    if (value < 0 || value > kMaxTabsPerBank) {
      value = 5;
      // Keeps the corrected text from calling this method again. The handlers were on, as
      // OnCommand calls it only then, so they can simply be switched back on.
      handlers_ = false;
      SetText(4108, "5");
      handlers_ = true;
    }
    bankSize_ = value;
    // A value of 0 is kept without redrawing, so the user can clear the edit and type a new
    // number; OnOK refuses to close with it.
    if (value != 0) RefreshEntries();
  }

  int RowPage(int j) { return LeadingInt(Text(7001 + j)); }

  void PageChanged(int k) {
    std::string text = Text(7001 + k);
    // Page 0 would mean an empty entry, so a lone "0" is replaced by the text this row last
    // reported.
    if (text == "0") {
      handlers_ = false;
      SetText(7001 + k, previous_[k]);
      handlers_ = true;
      return;
    }
    previous_[k] = text;
    if (text.empty()) return;
    int page = LeadingInt(text);
    // The last row has no next row to open; when the rows above it are filled too, it enables the
    // scroll bar instead.
    if (k == kRows - 1) {
      if (page < RowPage(k - 1)) {
        DisableDownArrow();
        return;
      }
      Enable(8001 + k, true);
      bool allUsed = true;
      for (int j = 0; j < k; ++j)
        if (Text(7001 + j).empty()) allUsed = false;
      if (allUsed) EnableScrollBar(true, true);
      return;
    }
    bool rising = true;
    if (k == 0) {
      // The row before row 0 lies in the previous block, so its page comes from entries_, where
      // Scroll stored it before moving on.
      if (position_ > 0) rising = page >= entries_[size_t(position_) * kRows - 1].page;
    } else {
      rising = page >= RowPage(k - 1);
    }
    // Runs on each keystroke: after a row with page 5, typing 12 first gives 1, which opens
    // nothing, and then 12, which opens the next row. Equal pages are accepted.
    if (!rising) return;
    Enable(8001 + k, true);
    Enable(7001 + k + 1, true);
    Enable(8001 + k + 1, true);
  }

  // The last block whose first entry is filled.
  int LastFilledBlock() const {
    int last = 0;
    for (int b = 0; b < kBlocks; ++b)
      if (entries_[size_t(b) * kRows].page != 0) last = b;
    return last;
  }

  void Scroll(WORD code, int thumb) {
    int to = position_;
    switch (code) {
      case SB_LINEUP: to = position_ - 1; break;
      case SB_LINEDOWN: to = position_ + 1; break;
      case SB_PAGEUP:
      case SB_PAGEDOWN:
      case SB_THUMBTRACK:
        // Stored before LastFilledBlock is asked, so that pages just typed count as filled.
        StoreRows(position_);
        to = code == SB_PAGEUP ? position_ - 1 : code == SB_PAGEDOWN ? position_ + 1 : thumb;
        // Paging and dragging stop at the last filled block, while a line step may go one further
        // to reach an empty block. With block 2 the last filled and shown, page down stays at 2
        // and line down goes to 3.
        to = std::min(to, LastFilledBlock());
        break;
      default: return;
    }
    to = std::clamp(to, 0, kBlocks - 1);
    // Has to happen before position_ changes, or the rows would be stored into the wrong block.
    if (code == SB_LINEUP || code == SB_LINEDOWN) StoreRows(position_);
    position_ = to;
    SetScrollPos(Item(4018), SB_CTL, position_, TRUE);
    ShowBlock(position_);
    // The down arrow stays usable only when the block's last entry is filled, so the user cannot
    // step past an unfinished block; a block reaching beyond the table ends scrolling too.
    size_t last = size_t(position_) * kRows + kRows - 1;
    if (last < kMaxTabEntries && entries_[last].page != 0) EnableScrollBar(true, true);
    else DisableDownArrow();
  }

  bool handlers_ = false;
  std::string insertBefore_, useFor_;
  std::vector<TabEntry> entries_;
  std::string previous_[kRows];
  int bankSize_ = 8;
  int position_ = 0;
  std::string pageListIn_, pageListOut_;
};

}  // namespace

// Modes 1 to 3 show the primary dialog, any other mode the tab printing dialog. The request is
// updated in place and the result is 1 however the dialog was closed.
int RunTabPrompt(TabRequest& request, const TabStockTable& table) {
  float value = kDefaultShiftMm;
  int unit = kShiftMillimetres;
  if (request.mode >= 1 && request.mode <= 3) {
    PrimaryTabDialog dialog(request, table);
    dialog.DoModal();
    request.stockIndex = dialog.stockIndex();
    request.cassetteIndex = dialog.cassetteIndex();
    value = dialog.value();
    unit = dialog.unit();
  } else {
    TabPrintingDialog dialog(request, table);
    if (dialog.DoModal() == IDOK) {
      // After OK with no pages entered, pageListOut and pageListWritten stay as they came in.
      if (!dialog.pageListOut().empty()) {
        request.pageListOut = dialog.pageListOut();
        request.pageListWritten = true;
      }
    } else if (!request.pageListIn.empty()) {
      // Without OK the incoming list is handed back as the result, so the caller still gets its
      // pages.
      request.pageListOut = request.pageListIn;
      request.pageListWritten = true;
    }
    request.stockIndex = dialog.stockIndex();
    request.cassetteIndex = dialog.cassetteIndex();
    value = dialog.value();
    unit = dialog.unit();
  }
  // Written after a cancel too; value and unit then come from the incoming text as ParseShiftText
  // read it.
  request.shiftText = FormatShiftText(value, unit);
  return 1;
}

}  // namespace prcfg
