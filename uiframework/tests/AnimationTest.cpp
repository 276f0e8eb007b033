// The animation window and control type 38, driven through real windows and messages with
// a stand-in multimedia library installed where the core looks for it; the type's
// conditions and settings are read through the UI DLL's service table.
#include "Animation.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "TypeSheetFixture.h"

namespace {

using namespace uicore;
using test::Ss;

struct FakeMciCall {
  UINT msg;
  MCIDEVICEID id;
  DWORD flags;
  DWORD from, to;
  WCHAR name[260];
};

// Shared by the tests because the text hook is a plain function with no fixture pointer; SetUp
// refills it before each test.
std::map<DWORD, std::u16string> g_texts;
// The returned pointer points into g_texts, so the map must not change while a caller still uses
// it. An id without an entry gives an empty string, not null.
LPCWSTR WINAPI Text(SheetState*, const ItemRecord*, DWORD id) {
  auto it = g_texts.find(id);
  return it == g_texts.end() ? u"" : it->second.c_str();
}

class AnimationTest : public test::TypeSheet {
 protected:
  void SetUp() override {
    TypeSheet::SetUp();
    const std::string system = qz::HostPath(qz::SystemDirectory());
    std::filesystem::create_directories(system);
    std::filesystem::copy_file(qz::test::TestModuleDir() + "/QzFakeWinmm.so", system + "/WINMM.so",
                               std::filesystem::copy_options::overwrite_existing);
    winmm_ = LoadLibraryW(u"WINMM.DLL");
    ASSERT_NE(winmm_, nullptr);
    reset_ = qz::ProcAs<void (*)(BOOL)>(GetProcAddress(winmm_, "FakeMciReset"));
    count_ = qz::ProcAs<int (*)()>(GetProcAddress(winmm_, "FakeMciCallCount"));
    calls_ = qz::ProcAs<const FakeMciCall* (*)()>(GetProcAddress(winmm_, "FakeMciCalls"));
    deviceOpen_ = qz::ProcAs<BOOL (*)()>(GetProcAddress(winmm_, "FakeMciDeviceOpen"));
    // FALSE clears the call log and leaves a device to open; TRUE makes opening the device fail.
    reset_(FALSE);
    // The prefix must match the class name in Make, QZTEST_Animation, and the prefix passed to
    // unregister in TearDown.
    ASSERT_TRUE(RegisterAnimationClass(nullptr, u"QZTEST"));
    // The clip lies beside the module the core runs from.
    WCHAR module[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
    std::u16string dir(module, n);
    // Keeps everything up to and including the last separator. With no separator npos + 1 wraps to
    // 0 and the directory becomes empty.
    dir.resize(dir.find_last_of(u"\\/") + 1);
    clipPath_ = dir + u"fold.avi";
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before a test looks for it.
    std::ofstream(qz::HostPath(clipPath_)) << "RIFF";
    // Id 600 names a file that is never created, and 601 is a segment that runs backwards from 30
    // to 10.
    g_texts = {{500, u"fold.avi"}, {501, u"[0:10]"}, {502, u"[10:20]"}, {503, u"[20:30]"},
               {600, u"missing.avi"}, {601, u"[30:10]"}};
    RuntimeHooks().pfnLoadItemText = Text;
  }
  // The window goes before its class, since a class with a living window cannot be unregistered,
  // and the library goes last because destroying the control still calls into it to close the
  // device.
  void TearDown() override {
    // A test that destroys the control itself sets anim_ to null, which keeps this from destroying
    // it a second time.
    if (anim_ != nullptr) DestroyWindow(anim_);
    TypeSheet::TearDown();
    UnregisterAnimationClass(nullptr, u"QZTEST");
    std::filesystem::remove(qz::HostPath(clipPath_));
    FreeLibrary(winmm_);
  }
  // The default id 40 is the one the item records of the type tests carry, so the type finds this
  // window on the page. Calling it twice needs the first window destroyed by the test, as only the
  // last handle is kept.
  void Make(DWORD style = 0, DWORD id = 40) {
    anim_ = CreateWindowExW(0, u"QZTEST_Animation", u"", WS_CHILD | WS_VISIBLE | style, 20, 20, 80, 60, page_,
                            reinterpret_cast<HMENU>(ULONG_PTR(id)), nullptr, nullptr);
    ASSERT_NE(anim_, nullptr);
  }
  // Order matters: the first string is the clip's file name and the following ones are its
  // segments.
  void Add(LPCWSTR text) { SendMessageW(anim_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)); }
  // Returns copies in call order, so a result stays readable after reset_ has cleared the
  // library's log.
  std::vector<FakeMciCall> Calls(UINT msg) {
    std::vector<FakeMciCall> out;
    for (int i = 0; i < count_(); ++i)
      if (calls_()[i].msg == msg) out.push_back(calls_()[i]);
    return out;
  }
  // The bounds are those sent to the device, lower frame first. A segment [20:5] shows up as {5,
  // 20}, and its direction is visible only in the flags of the play call.
  std::vector<std::pair<DWORD, DWORD>> Plays() {
    std::vector<std::pair<DWORD, DWORD>> out;
    for (const FakeMciCall& c : Calls(MCI_PLAY)) out.emplace_back(c.from, c.to);
    return out;
  }
  HWND Video() { return FindWindowExW(anim_, nullptr, u"Static", nullptr); }

  HMODULE winmm_ = nullptr;
  void (*reset_)(BOOL) = nullptr;
  int (*count_)() = nullptr;
  const FakeMciCall* (*calls_)() = nullptr;
  BOOL (*deviceOpen_)() = nullptr;
  std::u16string clipPath_;
  HWND anim_ = nullptr;
};

using Frames = std::vector<std::pair<DWORD, DWORD>>;

// A bound with no digits reads as kAnimationNoFrame, and the opening bracket may be missing:
// 10:30] still gives 10 and 30.
TEST(AnimationSegments, BoundsAreReadUpToTheColonAndTheBracket) {
  struct Case {
    const char16_t* text;
    DWORD from, to;
  } cases[] = {
      {u"[10:30]", 10, 30}, {u"10:30]", 10, 30}, {u"[ 7 : 9 ]", 7, 9},
      {u"[:30]", kAnimationNoFrame, 30}, {u"[5:]", 5, kAnimationNoFrame}, {u"", kAnimationNoFrame, kAnimationNoFrame},
  };
  for (const Case& c : cases) {
    // Both start at 0, which differs from kAnimationNoFrame, so the empty text passes only if the
    // parser writes both outputs.
    DWORD from = 0, to = 0;
    ParseAnimationSegment(c.text, &from, &to);
    EXPECT_EQ(from, c.from) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    EXPECT_EQ(to, c.to);
  }
}

// Follows one control through its life: playback held back until the first paint, immediate
// playback once open, closing on a new key, stopping, and a second start that waits again.
TEST_F(AnimationTest, PlaysAfterTheFirstPaintThenAtOnce) {
  Make();
  Add(u"fold.avi");
  Add(u"[0:10]");
  Add(u"[20:5]");
  EXPECT_EQ(SendMessageW(anim_, LB_GETCOUNT, 0, 0), 3) << "list-box messages reach the playlist";
  EXPECT_EQ(SendMessageW(anim_, ANM_GETKEY, 0, 0), kAnimationNoKey);

  SendMessageW(anim_, ANM_PLAYALL, 0, 0);
  EXPECT_TRUE(Plays().empty()) << "nothing plays before the first paint";
  // UpdateWindow delivers the paint at once; the pump then runs whatever that paint left in the
  // queue.
  UpdateWindow(anim_);
  qz::user::PumpMessages();
  ASSERT_EQ(Plays(), (Frames{{0, 10}, {5, 20}}));

  // The device was opened by type, then the clip beside the module inside the control.
  const auto opens = Calls(MCI_OPEN);
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].flags, DWORD(MCI_OPEN_TYPE));
  EXPECT_EQ(std::u16string(opens[0].name), u"avivideo");
  EXPECT_EQ(opens[1].flags, DWORD(MCI_OPEN_ELEMENT | MCI_ANIM_OPEN_PARENT | MCI_ANIM_OPEN_WS));
  EXPECT_EQ(std::u16string(opens[1].name), clipPath_);
  const auto plays = Calls(MCI_PLAY);
  EXPECT_EQ(plays[0].flags, DWORD(MCI_WAIT | MCI_FROM | MCI_TO));
  EXPECT_EQ(plays[1].flags, DWORD(MCI_WAIT | MCI_FROM | MCI_TO | MCI_ANIM_PLAY_REVERSE)) << "20 to 5 runs backwards";
  ASSERT_NE(Video(), nullptr);
  EXPECT_TRUE(IsWindowVisible(Video()));

  // Ready now: a segment plays at once, without opening again.
  reset_(FALSE);
  // Segments count from 0 after the clip name, so segment 1 is list entry 2, the text [20:5].
  SendMessageW(anim_, ANM_PLAYSEGMENT, 1, 0);
  EXPECT_EQ(Plays(), (Frames{{5, 20}}));
  // Segment 7 would be entry 8 of a list with three entries. The size stays 1 because the log
  // still holds the play before it.
  SendMessageW(anim_, ANM_PLAYSEGMENT, 7, 0);
  EXPECT_EQ(Plays().size(), 1u) << "a segment the list lacks plays nothing";
  EXPECT_TRUE(Calls(MCI_OPEN).empty());

  // A new key's low word closes the clip and the device; the same low word does not.
  SendMessageW(anim_, ANM_SETKEY, 0, 0xFFFF);
  EXPECT_TRUE(Calls(MCI_CLOSE).empty());
  // The low word changes from 0xFFFF to 2, which closes both the clip and its device, hence two
  // close calls. The whole value 0x30002 is kept as the key.
  SendMessageW(anim_, ANM_SETKEY, 0, 0x30002);
  EXPECT_EQ(SendMessageW(anim_, ANM_GETKEY, 0, 0), 0x30002);
  EXPECT_EQ(Calls(MCI_CLOSE).size(), 2u);
  EXPECT_FALSE(deviceOpen_());
  EXPECT_EQ(Video(), nullptr);

  // Stop empties the playlist; the next playback waits for a paint again.
  SendMessageW(anim_, ANM_PLAYALL, 0, 0);
  // The playback just requested must not survive the stop: the list is empty and the device closed
  // afterwards.
  SendMessageW(anim_, ANM_STOP, 0, 0);
  EXPECT_EQ(SendMessageW(anim_, LB_GETCOUNT, 0, 0), 0);
  EXPECT_FALSE(deviceOpen_());
  reset_(FALSE);
  Add(u"fold.avi");
  Add(u"[1:2]");
  SendMessageW(anim_, ANM_PLAYALL, 0, 0);
  EXPECT_TRUE(Plays().empty());
  // Without an invalid area UpdateWindow sends no paint message, and the pending playback would
  // never start.
  InvalidateRect(anim_, nullptr, TRUE);
  UpdateWindow(anim_);
  qz::user::PumpMessages();
  EXPECT_EQ(Plays(), (Frames{{1, 2}}));

  // The last playback left the device open, so this destruction really has something to close.
  DestroyWindow(anim_);
  anim_ = nullptr;
  EXPECT_FALSE(deviceOpen_()) << "destroying the control closes the device";
}

// The first round has a device but no such file; the second has the file but no device.
TEST_F(AnimationTest, AMissingClipOrDeviceLeavesTheControlEmptyAndSilent) {
  for (bool noDevice : {false, true}) {
    SCOPED_TRACE(noDevice);
    reset_(noDevice);
    Make(ANS_SUNKEN);
    // The second round names the clip that exists, so only the missing device can stop the
    // playback.
    Add(noDevice ? u"fold.avi" : u"missing.avi");
    Add(u"[0:10]");
    SendMessageW(anim_, ANM_PLAYALL, 0, 0);
    UpdateWindow(anim_);
    qz::user::PumpMessages();
    EXPECT_TRUE(Plays().empty());
    EXPECT_EQ(Video(), nullptr);
    // Without a device the open by type fails and the clip is not tried, giving one call. With a
    // device that open succeeds and the missing clip's own open is the second call.
    EXPECT_EQ(Calls(MCI_OPEN).size(), noDevice ? 1u : 2u);
    // Only the face colour: no frame around an empty video area.
    const qz::user::Picture p = qz::user::RenderWindow(anim_);
    EXPECT_EQ(p.At(0, 0), GetSysColor(COLOR_BTNFACE));
    // With a video open the frame's top left corner would lie at (8, 6), and the control has the
    // sunken style, so face colour here means no frame was drawn.
    EXPECT_EQ(p.At(8, 6), GetSysColor(COLOR_BTNFACE));
    DestroyWindow(anim_);
    anim_ = nullptr;
  }
}

TEST_F(AnimationTest, FramesAreDrawnTwoPixelsOutsideTheVideo) {
  // The second style sets both bits and is expected to look raised, so ANS_RAISED wins over
  // ANS_SUNKEN.
  for (DWORD style : {DWORD(ANS_SUNKEN), DWORD(ANS_RAISED | ANS_SUNKEN)}) {
    SCOPED_TRACE(style);
    Make(style);
    Add(u"fold.avi");
    Add(u"[0:1]");
    SendMessageW(anim_, ANM_PLAYALL, 0, 0);
    UpdateWindow(anim_);
    qz::user::PumpMessages();
    ASSERT_NE(Video(), nullptr);
    // The stand-in's video window lies at (10, 8), 40 x 30: the frame runs at 8..51, 6..39.
    const qz::user::Picture p = qz::user::RenderWindow(anim_);
    // The frame is one pixel wide and two pixels out: left 10 - 2 = 8, top 8 - 2 = 6, right 10 +
    // 40 + 1 = 51, bottom 8 + 30 + 1 = 39.
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW), light = GetSysColor(COLOR_BTNHIGHLIGHT);
    const bool raised = (style & ANS_RAISED) != 0;
    EXPECT_EQ(p.At(8, 20), raised ? light : shadow) << "left";
    EXPECT_EQ(p.At(30, 6), raised ? light : shadow) << "top";
    EXPECT_EQ(p.At(51, 20), raised ? shadow : light) << "right";
    EXPECT_EQ(p.At(30, 39), raised ? shadow : light) << "bottom";
    EXPECT_EQ(p.At(7, 20), GetSysColor(COLOR_BTNFACE));
    DestroyWindow(anim_);
    anim_ = nullptr;
  }
}

// The first record whose condition holds decides the list, the key and what is played. The key's
// low word is the record's index and its high word the value at the record's location, so a new
// value keeps the clip open and a new record closes it.
TEST_F(AnimationTest, TypeFollowsTheRecordAndTheSettingAndStopsWhenThePageIsLeft) {
  // Holds while the value at Ss(8) is 0.
  const INT32 firstRecord[] = {Ss(8), 0, OpEq, OpEnd};
  // Ss(12) is not set in this test, so text 502 is left out and the list becomes fold.avi, [0:10],
  // [20:30].
  const INT32 clipTwo[] = {Ss(12), 1, OpEq, OpEnd};
  const ItemOption clipsA[] = {{500, nullptr}, {501, nullptr}, {502, clipTwo}, {503, nullptr}};
  const ItemOption clipsB[] = {{500, nullptr}, {601, nullptr}};
  // Record 1 has no condition and so serves as the fallback; while record 0 holds, it wins by
  // coming first.
  const AnimationRecord records[] = {{4, clipsA, Ss(4), firstRecord}, {2, clipsB, kNoLocation, nullptr}};
  ItemRecord item = Item(kTypeAnimation, 40);
  // Counts the records, not the clips inside them.
  item.dwOptionCount = 2;
  item.pOptions = records;
  Make();
  const ControlTypeDescriptor& type = BuiltInControlTypes()[kTypeAnimation];
  ASSERT_EQ(type.dwTypeId, LONG(kTypeAnimation));

  // Record 0 with its location: key (v << 16) | 0 and segment v.
  SetWorkingInt(state_, Ss(4), 1);
  InitItem(page_, &item, state_, TRUE);
  EXPECT_EQ(SendMessageW(anim_, LB_GETCOUNT, 0, 0), 3) << "the clip whose condition fails is left out";
  EXPECT_EQ(SendMessageW(anim_, ANM_GETKEY, 0, 0), 0x10000);
  UpdateWindow(anim_);
  qz::user::PumpMessages();
  EXPECT_EQ(Plays(), (Frames{{20, 30}})) << "segment 1 is entry 2";

  // Another value of the same record plays its segment without opening the clip again.
  reset_(FALSE);
  // Key 0x10000 becomes 0; the low word is 0 both times, so the clip stays open and only segment 0
  // plays.
  SetWorkingInt(state_, Ss(4), 0);
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(Plays(), (Frames{{0, 10}}));
  EXPECT_TRUE(Calls(MCI_OPEN).empty());
  EXPECT_TRUE(Calls(MCI_CLOSE).empty());

  // Record 1 (no location): a new key closes first, then the whole list plays, reversed.
  reset_(FALSE);
  // Record 0 no longer holds, so record 1 is chosen; without a location its key is just the index
  // 1.
  SetWorkingInt(state_, Ss(8), 1);
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(SendMessageW(anim_, ANM_GETKEY, 0, 0), 1);
  // Stops the test here if the log is too short, because the next line reads its first entry.
  ASSERT_GE(count_(), 3);
  EXPECT_EQ(calls_()[0].msg, UINT(MCI_CLOSE));
  EXPECT_EQ(Plays(), (Frames{{10, 30}}));
  EXPECT_EQ(Calls(MCI_PLAY)[0].flags & MCI_ANIM_PLAY_REVERSE, DWORD(MCI_ANIM_PLAY_REVERSE));
  // An unchanged list plays nothing again.
  reset_(FALSE);
  UpdateItem(page_, &item, state_);
  EXPECT_TRUE(Plays().empty());

  // Leaving the page stops and empties the list; coming back refills and plays after a paint.
  OnKillActive(page_, &item, state_);
  EXPECT_EQ(SendMessageW(anim_, LB_GETCOUNT, 0, 0), 0);
  EXPECT_FALSE(deviceOpen_());
  reset_(FALSE);
  InitItem(page_, &item, state_, FALSE);
  EXPECT_EQ(SendMessageW(anim_, LB_GETCOUNT, 0, 0), 2);
  EXPECT_TRUE(Plays().empty());
  InvalidateRect(anim_, nullptr, TRUE);
  UpdateWindow(anim_);
  qz::user::PumpMessages();
  EXPECT_EQ(Plays(), (Frames{{10, 30}}));

  // No record holds: nothing is touched.
  const AnimationRecord never[] = {{4, clipsA, Ss(4), firstRecord}};
  // The only record left needs Ss(8) to be 0 while it is still 1, so the list of two and the
  // device must stay as they were.
  item.pOptions = never;
  item.dwOptionCount = 1;
  reset_(FALSE);
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(SendMessageW(anim_, LB_GETCOUNT, 0, 0), 2);
  EXPECT_EQ(count_(), 0);
}

// With an event id the client is asked before the type acts, and its answer decides who fills the
// list.
TEST_F(AnimationTest, TypeAsksTheClientFirstWhenItHasAnEventId) {
  const ItemOption clips[] = {{500, nullptr}, {501, nullptr}};
  const AnimationRecord records[] = {{2, clips, kNoLocation, nullptr}};
  ItemRecord item = Item(kTypeAnimation, 40, kNoLocation, 9);
  item.dwOptionCount = 1;
  item.pOptions = records;
  Make();

  // The client takes the action: event 1 goes out and the list stays empty.
  answer_ = [](const ControlEvent& e) -> LONG_PTR { return e.dwKind == kEventMayAct ? 1 : 0; };
  // The client answers 1 to the may-act query, so the type sends the action event instead of
  // filling the list itself.
  UpdateItem(page_, &item, state_);
  EXPECT_EQ(EventKinds(), (std::vector<DWORD>{kEventMayAct, kEventAction}));
  EXPECT_EQ(SendMessageW(anim_, LB_GETCOUNT, 0, 0), 0);
  // Handed back, event 1 synchronises.
  EXPECT_EQ(DispatchControlEvent(anim_, &item, state_, 0, kEventAction, 0, 5), 5);
  // The dispatched action has filled the list with the clip name and its one segment.
  EXPECT_EQ(SendMessageW(anim_, LB_GETCOUNT, 0, 0), 2);

  // Reset asks event 9 in the query call only; destroy reports event 10.
  events_.clear();
  answer_ = [](const ControlEvent&) -> LONG_PTR { return 0; };
  EXPECT_TRUE(ResetItem(page_, &item, state_, TRUE, nullptr));
  answer_ = [](const ControlEvent&) -> LONG_PTR { return 1; };
  EXPECT_FALSE(ResetItem(page_, &item, state_, TRUE, nullptr));
  // With FALSE in the query argument no event is sent, which is why the list below holds only two
  // reset events for three calls.
  EXPECT_FALSE(ResetItem(page_, &item, state_, FALSE, nullptr));
  DestroyItem(page_, &item, state_);
  EXPECT_EQ(EventKinds(), (std::vector<DWORD>{kEventReset, kEventReset, kEventDestroyed}));
  EXPECT_EQ(OnItemCommand(page_, &item, state_, 40, 0, 0), 0);

  const ItemRecord silent = Item(kTypeAnimation, 40);
  EXPECT_TRUE(ResetItem(page_, &silent, state_, TRUE, nullptr)) << "no event id: nothing to ask";
}

}  // namespace
