// The simulated desktop's own rules, below the toolkit: its clock (the order in which scripted actions run, idle
// stretches passed in one step when a test asks for it, as the fuzz target does), where mouse input goes while a
// window holds the capture, how the notification icon's click arrives, the timers' rules, what a destroyed window
// leaves queued, and how a registry value is handed out. The queue's rules are the GTK backend's too (app/native/queue_rules.h).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/native/forwarding_platform.h"
#include "app/native/sim/sim_desktop.h"
#include "run_kit.h"

namespace {

TEST(SimClockTest, ActionsRunByTimeThenInTheOrderGivenAndOneAddedForNowRunsAfterThoseDue) {
  sim::Desktop desk;
  std::vector<std::string> order;
  desk.At(100, [&] { order.push_back("b@100"); });
  desk.At(50, [&] {
    order.push_back("a@50");
    desk.At(0, [&] { order.push_back("added@50"); });  // in the past: runs now, after those already due
  });
  desk.At(100, [&] { order.push_back("c@100"); });
  desk.At(50, [&] { order.push_back("d@50"); });
  desk.At(70, [&] { order.push_back("e@70"); });
  desk.Sleep(200);
  EXPECT_EQ(order, (std::vector<std::string>{"a@50", "d@50", "added@50", "e@70", "b@100", "c@100"}));
}

struct IdleCase {
  const char* name;
  int limit;                           // timer messages after an action before the clock skips (0: never)
  std::vector<std::uint64_t> actions;  // times of scripted actions (each does nothing)
  std::vector<std::uint64_t> ticks;    // times the 50 ms timer's messages are taken, up to the deadline 330
};

class SimIdleTest : public ::testing::TestWithParam<IdleCase> {};

TEST_P(SimIdleTest, TimerMessagesTakenUntilTheDeadline) {
  const IdleCase& c = GetParam();
  sim::Desktop desk;
  desk.SetIdleTickLimit(c.limit);
  desk.SetDeadline(330);
  for (std::uint64_t t : c.actions) desk.At(t, [] {});
  ASSERT_TRUE(desk.SetTimer(0x100, 1, 50));
  std::vector<std::uint64_t> ticks;
  try {
    for (;;) {
      desk.WaitMessage();
      native::Msg m;
      while (desk.PeekMessage(m))
        if (m.message == native::WM_TIMER) ticks.push_back(desk.Now());
    }
  } catch (const sim::ProcessEnded& e) {
    EXPECT_EQ(e.why, "out of time");
  }
  EXPECT_EQ(ticks, c.ticks);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SimIdleTest,
    ::testing::Values(
        IdleCase{"NoLimitEveryTick", 0, {}, {50, 100, 150, 200, 250, 300}},
        // Two ticks, then on to the deadline, where the timer fires once for all it missed.
        IdleCase{"NothingScriptedSkipsToTheDeadline", 2, {}, {50, 100, 330}},
        // An action starts a new count: two more ticks, then the skip.
        IdleCase{"AnActionStartsTheCountAgain", 2, {200}, {50, 100, 200, 250, 330}},
        // The skip never passes an action: with one every 40 ms nothing is skipped.
        IdleCase{"DenseActionsSkipNothing", 1, {40, 80, 120, 160, 200, 240, 280, 320}, {50, 100, 150, 200, 250, 300}}),
    [](const ::testing::TestParamInfo<IdleCase>& i) { return std::string(i.param.name); });

// --- a bare sink: what reaches the windows ------------------------------------------------------------

// The message a window asks its notification icon's clicks to come as.
constexpr std::uint32_t kIconCallback = native::WM_USER + 5;

// Names every message handed to a window, handles none (so the default processing runs: a cancelled mode releases
// the capture, a close destroys).
class Recorder final : public native::Sink {
 public:
  std::map<native::Handle, std::string> names;
  std::vector<std::string> got;
  bool HandleMessage(const native::Msg& m, std::intptr_t*) override {
    const std::string who = names.count(m.hwnd) ? names[m.hwnd] : "?";
    const native::Point p = native::MouseLParamPoint(m.lParam);
    const std::string at = " (" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    switch (m.message) {
      case kIconCallback:
        got.push_back("icon " + who + " id " + std::to_string(m.wParam) +
                      (m.lParam == native::WM_LBUTTONUP ? " lup" : " mouse " + std::to_string(m.lParam)));
        break;
      case native::WM_LBUTTONDOWN: got.push_back("ldown " + who + at); break;
      case native::WM_LBUTTONUP: got.push_back("lup " + who + at); break;
      case native::WM_LBUTTONDBLCLK: got.push_back("ldbl " + who + at); break;
      case native::WM_RBUTTONDOWN: got.push_back("rdown " + who + at); break;
      case native::WM_RBUTTONUP: got.push_back("rup " + who + at); break;
      case native::WM_CANCELMODE: got.push_back("cancelmode " + who); break;
      case native::WM_CAPTURECHANGED: got.push_back("capturechanged " + who); break;
      case native::WM_TIMER: got.push_back("timer " + who + " " + std::to_string(m.wParam)); break;
      default: got.push_back("message " + std::to_string(m.message) + " " + who);
    }
    return false;
  }
  void Paint(native::Handle, native::Canvas&) override {}
};

class SimWindowsTest : public ::testing::Test {
 protected:
  SimWindowsTest() { desk.SetSink(&sink); }
  native::Handle NewWindow(const std::string& name) {
    const native::Handle h = desk.CreateWindow({native::WindowKind::Form, 0, name, {100, 100, 200, 180}, false});
    sink.names[h] = name;
    desk.ShowWindow(h, true);
    return h;
  }
  // Takes and dispatches whatever waits now.
  std::vector<std::string> Pump() {
    sink.got.clear();
    native::Msg m;
    while (desk.PeekMessage(m)) desk.DispatchMessage(m);
    return sink.got;
  }
  Recorder sink;
  sim::Desktop desk;
};

// --- the mouse capture --------------------------------------------------------------------------------

// A window that took the capture gets the mouse's messages until it releases it, hidden or not: the press whose
// window hides before the button comes up still gets its release (and a press meanwhile goes to it too). Hidden
// without the capture, or after releasing it, a window gets nothing; a disabled one never does.
struct CaptureCase {
  const char* name;
  std::function<void(sim::Desktop&, native::Handle a, native::Handle b)> before;  // after A is shown
  std::function<void(sim::Desktop&, native::Handle a)> input;
  std::vector<std::string> delivered;  // what A's and B's handlers got from the input
};
void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }

class SimCaptureTest : public SimWindowsTest, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(SimCaptureTest, MouseInputReachesTheWindowThatHoldsTheCaptureHiddenOrNot) {
  const CaptureCase& c = GetParam();
  const native::Handle a = NewWindow("A");
  const native::Handle b = NewWindow("B");
  c.before(desk, a, b);
  Pump();
  c.input(desk, a);
  EXPECT_EQ(Pump(), c.delivered) << "the desktop's input lines: " << ::testing::PrintToString(desk.Lines(sim::kInput));
}

const auto kRelease = [](sim::Desktop& d, native::Handle a) { d.Release(a, {7, 9}); };
const auto kPressAndDouble = [](sim::Desktop& d, native::Handle a) {
  d.Press(a, {7, 9});
  d.DoubleClick(a, {7, 9});
};
const auto kRightClick = [](sim::Desktop& d, native::Handle a) { d.RightClick(a, {7, 9}); };

INSTANTIATE_TEST_SUITE_P(
    Holders, SimCaptureTest,
    ::testing::Values(
        CaptureCase{"HiddenHolderGetsTheRelease",
                    [](sim::Desktop& d, native::Handle a, native::Handle) {
                      d.SetCapture(a);
                      d.ShowWindow(a, false);
                    },
                    kRelease, {"lup A (7,9)"}},
        CaptureCase{"HiddenHolderGetsPressesAndDoubleClicks",
                    [](sim::Desktop& d, native::Handle a, native::Handle) {
                      d.SetCapture(a);
                      d.ShowWindow(a, false);
                    },
                    kPressAndDouble, {"ldown A (7,9)", "ldown A (7,9)", "lup A (7,9)", "ldbl A (7,9)", "lup A (7,9)"}},
        CaptureCase{"HiddenHolderGetsTheRightButton",
                    [](sim::Desktop& d, native::Handle a, native::Handle) {
                      d.SetCapture(a);
                      d.ShowWindow(a, false);
                    },
                    kRightClick, {"rdown A (7,9)", "rup A (7,9)"}},
        CaptureCase{"ShownHolderGetsTheRelease", [](sim::Desktop& d, native::Handle a, native::Handle) { d.SetCapture(a); },
                    kRelease, {"lup A (7,9)"}},
        CaptureCase{"HiddenWithoutTheCaptureGetsNothing",
                    [](sim::Desktop& d, native::Handle a, native::Handle) { d.ShowWindow(a, false); }, kPressAndDouble, {}},
        CaptureCase{"HiddenAfterReleasingTheCaptureGetsNothing",
                    [](sim::Desktop& d, native::Handle a, native::Handle) {
                      d.SetCapture(a);
                      d.ShowWindow(a, false);
                      d.ReleaseCapture();
                    },
                    kRelease, {}},
        CaptureCase{"HiddenWhileAnotherHoldsTheCaptureGetsNothing",
                    [](sim::Desktop& d, native::Handle a, native::Handle b) {
                      d.SetCapture(a);
                      d.SetCapture(b);  // A is told it lost it
                      d.ShowWindow(a, false);
                    },
                    kRelease, {}},
        CaptureCase{"HiddenHolderDisabledGetsNothing",
                    [](sim::Desktop& d, native::Handle a, native::Handle) {
                      d.SetCapture(a);
                      d.ShowWindow(a, false);
                      d.EnableWindow(a, false);  // cancels its mode, which releases the capture
                    },
                    kRelease, {}}),
    [](const ::testing::TestParamInfo<CaptureCase>& i) { return std::string(i.param.name); });

// --- the notification icon's click ---------------------------------------------------------------------

// The shell sends the icon's callback to its window: it is handled inside whichever call takes messages, the
// main loop's wait included (which it does not end), ahead of whatever was queued before it, and no peek hands
// it out. A robot's post of the same click is queued: it ends a wait, waits its turn behind what was posted
// before it, and a peek hands it out. "taken" marks each message a peek handed out, before its handler runs.
struct IconClickCase {
  const char* name;
  bool posted;  // PostIconEvent, else the shell's IconEvent
  std::vector<std::string> seen;
};
void PrintTo(const IconClickCase& c, std::ostream* os) { *os << c.name; }

class SimIconClickTest : public SimWindowsTest, public ::testing::WithParamInterface<IconClickCase> {};

TEST_P(SimIconClickTest, ReachesItsWindowAsTheShellSendsIt) {
  const IconClickCase& c = GetParam();
  const native::Handle a = NewWindow("A");
  native::NotifyIconData icon;
  icon.hWnd = a;
  icon.uID = 3;
  icon.uFlags = native::NIF_MESSAGE | native::NIF_TIP;
  icon.uCallbackMessage = kIconCallback;
  icon.szTip = u"A";
  ASSERT_TRUE(desk.ShellNotifyIcon(native::NIM_ADD, icon));
  auto click = [&] { c.posted ? desk.PostIconEvent(native::WM_LBUTTONUP) : desk.IconEvent(native::WM_LBUTTONUP); };
  auto pump = [&] {
    native::Msg m;
    while (desk.PeekMessage(m)) {
      sink.got.push_back("taken");
      desk.DispatchMessage(m);
    }
  };
  // Clicked while the main loop waits; something of the program's own is posted later.
  desk.At(50, click);
  desk.At(100, [&] { desk.PostMessage(a, native::WM_USER + 1, 0, 0); });
  desk.WaitMessage();
  sink.got.push_back("wait ended at " + std::to_string(desk.Now()));
  pump();
  // Clicked with a message posted before it still queued.
  desk.Sleep(static_cast<std::uint32_t>(100 - desk.Now()));
  pump();
  desk.PostMessage(a, native::WM_USER + 2, 0, 0);
  click();
  pump();
  EXPECT_EQ(sink.got, c.seen) << "the desktop's input lines: " << ::testing::PrintToString(desk.Lines(sim::kInput));
}

const std::string kUser1 = "message " + std::to_string(native::WM_USER + 1) + " A";
const std::string kUser2 = "message " + std::to_string(native::WM_USER + 2) + " A";

INSTANTIATE_TEST_SUITE_P(
    Icon, SimIconClickTest,
    ::testing::Values(IconClickCase{"SentByTheShell",
                                    false,
                                    {"icon A id 3 lup", "wait ended at 100", "taken", kUser1, "icon A id 3 lup", "taken", kUser2}},
                      IconClickCase{"PostedByARobot",
                                    true,
                                    {"wait ended at 50", "taken", "icon A id 3 lup", "taken", kUser1, "taken", kUser2, "taken",
                                     "icon A id 3 lup"}}),
    [](const ::testing::TestParamInfo<IconClickCase>& i) { return std::string(i.param.name); });

// --- timers -------------------------------------------------------------------------------------------

// The system's timer rules, as the queue keeps them for the simulated desktop and the GTK backend: a request
// under 10 ms (zero included) runs at 10 ms; SetTimer on a running timer replaces it, its waiting tick dropped and
// the next one a full interval from the new call; KillTimer takes a waiting tick along.
struct TimerRuleCase {
  const char* name;
  std::function<void(sim::Desktop&, native::Handle)> script;  // at 0 ms
  std::vector<std::uint64_t> ticks;                           // when timer 1's ticks are taken, until 100 ms
};
void PrintTo(const TimerRuleCase& c, std::ostream* os) { *os << c.name; }

class SimTimerTest : public SimWindowsTest, public ::testing::WithParamInterface<TimerRuleCase> {};

TEST_P(SimTimerTest, TicksTakenUntil100Ms) {
  const TimerRuleCase& c = GetParam();
  const native::Handle a = NewWindow("A");
  desk.SetDeadline(100);
  c.script(desk, a);
  std::vector<std::uint64_t> ticks;
  try {
    for (;;) {
      desk.WaitMessage();
      native::Msg m;
      while (desk.PeekMessage(m))
        if (m.message == native::WM_TIMER && m.wParam == 1) ticks.push_back(desk.Now());
    }
  } catch (const sim::ProcessEnded& e) {
    EXPECT_EQ(e.why, "out of time");
  }
  EXPECT_EQ(ticks, c.ticks);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SimTimerTest,
    ::testing::Values(
        TimerRuleCase{"ZeroRunsAtTheMinimum", [](sim::Desktop& d, native::Handle a) { d.SetTimer(a, 1, 0); },
                      {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
        TimerRuleCase{"UnderTheMinimumRunsAtIt", [](sim::Desktop& d, native::Handle a) { d.SetTimer(a, 1, 9); },
                      {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
        TimerRuleCase{"TheMinimumItself", [](sim::Desktop& d, native::Handle a) { d.SetTimer(a, 1, 10); },
                      {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
        TimerRuleCase{"SetAgainWhileRunningStartsAFreshInterval",
                      [](sim::Desktop& d, native::Handle a) {
                        d.SetTimer(a, 1, 30);
                        d.At(50, [&d, a] { d.SetTimer(a, 1, 30); });  // the tick due at 60 moves to 80
                      },
                      {30, 80}},
        TimerRuleCase{"SetAgainWithATickWaitingDropsIt",
                      [](sim::Desktop& d, native::Handle a) {
                        d.SetTimer(a, 1, 20);
                        d.At(10, [&d, a] {
                          d.Sleep(15);          // the tick due at 20 waits, untaken
                          d.SetTimer(a, 1, 40);  // at 25: replaces the timer and its waiting tick
                        });
                      },
                      {65}},
        TimerRuleCase{"AnotherIdIsAnotherTimer",
                      [](sim::Desktop& d, native::Handle a) {
                        d.SetTimer(a, 1, 40);
                        d.At(30, [&d, a] { d.SetTimer(a, 2, 40); });
                      },
                      {40, 80}},
        TimerRuleCase{"KilledWithATickWaitingDeliversNone",
                      [](sim::Desktop& d, native::Handle a) {
                        d.SetTimer(a, 1, 20);
                        d.SetTimer(a, 2, 50);  // keeps the clock going
                        d.At(10, [&d, a] {
                          d.Sleep(15);
                          d.KillTimer(a, 1);
                        });
                      },
                      {}}),
    [](const ::testing::TestParamInfo<TimerRuleCase>& i) { return std::string(i.param.name); });

// --- a destroyed window -------------------------------------------------------------------------------

// Whatever waits for a window that is destroyed goes nowhere (posted, input, a tick, a message sent from outside);
// the same for another window still comes, in the queue's order.
TEST_F(SimWindowsTest, ADestroyedWindowsMessagesGoNowhereAndTheOthersStillCome) {
  const native::Handle a = NewWindow("A");
  const native::Handle b = NewWindow("B");
  for (native::Handle h : {a, b}) {
    desk.SetTimer(h, 1, 10);
    desk.PostMessage(h, native::WM_USER, 0, 0);
    desk.Press(h, {1, 2});
  }
  desk.Sleep(10);  // both ticks wait
  desk.Send(a, native::WM_USER + 1, 0, 0);
  desk.DestroyWindow(a);
  EXPECT_EQ(Pump(), (std::vector<std::string>{"message " + std::to_string(native::WM_USER) + " B", "ldown B (1,2)", "timer B 1"}));
}

// --- the registry's buffers ---------------------------------------------------------------------------

// RegQueryValueEx with and without a buffer, as the core or any caller may make it: without a buffer only the
// size is told; a buffer too small gets nothing but the size it needs; a buffer without its size is refused.
struct QueryCase {
  const char* name;
  bool withData;
  bool withSize;
  std::uint32_t sizeIn;
  long rc;
  std::uint32_t sizeOut;  // when withSize
  bool copied;            // the value's bytes are in the buffer
};
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class SimRegistryQueryTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(SimRegistryQueryTest, ValueHandedOutAsRegQueryValueExDoes) {
  const QueryCase& c = GetParam();
  sim::Desktop desk;
  desk.RegPutString("Software\\Test", "Name", "abcdef");  // 7 bytes with its zero
  native::Handle key = 0;
  ASSERT_EQ(desk.RegOpenKeyEx(native::HKEY_CURRENT_USER, "Software\\Test", native::KEY_READ, &key), native::ERROR_SUCCESS);
  std::array<std::uint8_t, 16> buf{};
  buf.fill(0xEE);
  std::uint32_t size = c.sizeIn;
  std::uint32_t type = native::REG_NONE;
  const long rc = desk.RegQueryValueEx(key, "Name", &type, c.withData ? buf.data() : nullptr, c.withSize ? &size : nullptr);
  EXPECT_EQ(rc, c.rc);
  if (c.withSize) {
    EXPECT_EQ(size, c.sizeOut);
  }
  const std::array<std::uint8_t, 7> value{'a', 'b', 'c', 'd', 'e', 'f', 0};
  EXPECT_EQ(std::equal(value.begin(), value.end(), buf.begin()), c.copied);
  if (!c.copied) {
    EXPECT_EQ(buf[0], 0xEE) << "nothing is written into a buffer the value does not fit";
  }
  desk.RegCloseKey(key);
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, SimRegistryQueryTest,
    ::testing::Values(QueryCase{"BufferLargeEnough", true, true, 16, native::ERROR_SUCCESS, 7, true},
                      QueryCase{"BufferExactlyTheSize", true, true, 7, native::ERROR_SUCCESS, 7, true},
                      QueryCase{"BufferOneTooSmall", true, true, 6, native::ERROR_MORE_DATA, 7, false},
                      QueryCase{"NoBufferOnlyTheSizeEvenFromZero", false, true, 0, native::ERROR_SUCCESS, 7, false},
                      QueryCase{"NoBufferOnlyTheSize", false, true, 16, native::ERROR_SUCCESS, 7, false},
                      QueryCase{"BufferWithoutItsSizeIsRefused", true, false, 0, native::ERROR_INVALID_PARAMETER, 0, false},
                      QueryCase{"NeitherOnlyAsksWhetherItIsThere", false, false, 0, native::ERROR_SUCCESS, 0, false}),
    [](const ::testing::TestParamInfo<QueryCase>& i) { return std::string(i.param.name); });

// RegSetValueEx: a key opened for reading takes no values, and a size without its bytes is refused; the value
// stays as it was in both.
struct SetCase {
  const char* name;
  std::uint32_t access;
  bool withData;
  long rc;
  std::int32_t stored;
};
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class SimRegistrySetTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(SimRegistrySetTest, ValueStoredOnlyThroughAKeyThatMaySetIt) {
  const SetCase& c = GetParam();
  sim::Desktop desk;
  desk.RegPutDword("Software\\Test", "N", 5);
  native::Handle key = 0;
  ASSERT_EQ(desk.RegOpenKeyEx(native::HKEY_CURRENT_USER, "Software\\Test", c.access, &key), native::ERROR_SUCCESS);
  const std::array<std::uint8_t, 4> seven{7, 0, 0, 0};
  EXPECT_EQ(desk.RegSetValueEx(key, "N", native::REG_DWORD, c.withData ? seven.data() : nullptr, 4), c.rc);
  EXPECT_EQ(desk.RegGetDword("Software\\Test", "N"), c.stored);
  desk.RegCloseKey(key);
}

INSTANTIATE_TEST_SUITE_P(Access, SimRegistrySetTest,
                         ::testing::Values(SetCase{"FullAccess", native::KEY_ALL_ACCESS, true, native::ERROR_SUCCESS, 7},
                                           SetCase{"ReadAccessIsDenied", native::KEY_READ, true, native::ERROR_ACCESS_DENIED, 5},
                                           SetCase{"SizeWithoutBytesIsRefused", native::KEY_ALL_ACCESS, false, native::ERROR_NOACCESS, 5}),
                         [](const ::testing::TestParamInfo<SetCase>& i) { return std::string(i.param.name); });

// --- the test doubles' base -------------------------------------------------------------------------

// A whole run through a ForwardingPlatform is the run without it, entry for entry and at the same virtual times:
// every call the program makes (windows, queue, timers, boxes, the icon, the registry, painting's measures)
// reaches the desktop as it was made. The run: a first start, a retire question from the icon answered No, all
// eight windows defeated, the congratulation.
std::vector<sim::Entry> WholeRun(bool forwarded) {
  sim::Desktop desk;
  desk.SetDeadline(120000);
  desk.SetRecordMask(sim::kAll);
  desk.SetCursorPos({412, 287});  // the windows that follow the pointer move by it
  runkit::AnswerAll(desk, native::IDNO);
  desk.At(9000, [&desk] { desk.IconEvent(native::WM_LBUTTONUP); });
  desk.At(10010, [&desk] { runkit::DefeatAll(desk); });
  native::ForwardingPlatform forwarder(desk);
  try {
    program::RunProcess(forwarded ? static_cast<native::Platform&>(forwarder) : desk);
  } catch (const sim::ProcessEnded& e) {
    ADD_FAILURE() << "the run was ended from outside: " << e.why;
  }
  desk.EndProcess();
  return desk.Transcript();
}

TEST(ForwardingPlatformTest, AWholeRunThroughItIsTheRunWithoutIt) {
  const std::vector<sim::Entry> direct = WholeRun(false);
  const std::vector<sim::Entry> forwarded = WholeRun(true);
  auto lines = [](const std::vector<sim::Entry>& t) {
    std::vector<std::string> out;
    for (const sim::Entry& e : t) out.push_back(std::to_string(e.time) + " " + e.text);
    return out;
  };
  // The run went where it should, so the comparison covers the calls of every part of it.
  std::vector<std::string> boxes;
  for (const sim::Entry& e : direct)
    if (e.kind == sim::kBox && e.text.rfind("box ", 0) == 0) boxes.push_back(e.text);
  EXPECT_TRUE(testkit::SameTrace(
      {runkit::FirstRunBox(), runkit::NoticeBox(), runkit::QuestionBox(), runkit::CongratulationBox()}, boxes));
  EXPECT_TRUE(testkit::SameTrace(lines(direct), lines(forwarded)));
}

}  // namespace
