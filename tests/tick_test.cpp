// The tick driver on the simulated desktop: the eight windows created and shown by the test and
// Timer1 switched on by it, so the start-up sequence plays no part.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/program.h"
#include "motion/tick.h"
#include "testkit.h"

using native::Point;
using testkit::LabelCentre;
using testkit::Only;
using testkit::SameTrace;

namespace {

// Not WM_USER: on Form1 that is the notification-area icon's callback.
constexpr std::uint32_t WM_PROBE = native::WM_APP + 0x200;

// A run record as the start-up sequence leaves it, so a finale can run to its end.
const std::string kRunRecordPath = "Software\\Quillfenworks\\Whirligo\\KABLOOEY";

// A hidden form of the test's own; a posted WM_PROBE runs whatever the test gives it.
class TProbeForm : public TForm {
 public:
  explicit TProbeForm(TComponent* owner) : TForm(owner) { Caption = "probe"; }
  std::function<void()> onProbe;
  void Dispatch(TMessage& m) override {
    if (m.Msg == WM_PROBE) {
      m.Handled = true;
      if (onProbe) onProbe();
      return;
    }
    TForm::Dispatch(m);
  }
};

auto StateTuple(const TMotionState& s) {
  return std::make_tuple(s.Form1Down, s.Form1Right, s.Form2VelY, s.Form2DirX, s.Form7VelY, s.Form7VelX, s.Form8VelY,
                         s.Form8VelX);
}

// The members of the motion state that window n's rule keeps ({0, 0} for windows 3 to 6).
std::pair<int, int> StateOf(const TMotionState& s, int n) {
  switch (n) {
    case 1: return {s.Form1Down, s.Form1Right};
    case 2: return {s.Form2VelY, s.Form2DirX};
    case 7: return {s.Form7VelY, s.Form7VelX};
    case 8: return {s.Form8VelY, s.Form8VelX};
    default: return {0, 0};
  }
}

std::string At(int x, int y) { return "(" + std::to_string(x) + "," + std::to_string(y) + ")"; }

// "move 3 (347,259)" -> "3"
std::string MovedWindow(const std::string& line) { return line.substr(5, line.find(" (") - 5); }
bool IsMove(const std::string& line) { return line.rfind("move ", 0) == 0; }

// A rule moves its window up to three times; only where each window ends up, and in which order
// the windows were taken, is what a tick shows.
std::vector<std::string> CollapseMoves(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (IsMove(l) && !out.empty() && IsMove(out.back()) && MovedWindow(out.back()) == MovedWindow(l)) {
      out.back() = l;
    } else {
      out.push_back(l);
    }
  }
  return out;
}

class TickTest : public testkit::DesktopTest {
 protected:
  testkit::ToolkitHost host{desk};
  TApplication& app = host.app();
  TProbeForm* probe = nullptr;

  // Filled by the hook (HookTicks).
  std::vector<std::uint64_t> tickTimes;
  int depth = 0;
  int maxDepth = 0;
  std::function<void(int tick)> atTickStart;
  std::function<void(int tick)> atTickEnd;

  void SetUp() override {
    desk.SetRecordMask(sim::kAll);
    desk.SetCursorPos({800, 600});
    desk.SetDeadline(10000);  // shorter than the default: these runs last a few hundred ticks
    desk.boxAnswerer = [](const sim::BoxInfo&) { return sim::BoxReply{}; };
    desk.RegPutDword(kRunRecordPath, "MAJIN", 1);
    desk.RegPutDword(kRunRecordPath, "RINGO", 1);
    ResetMotionStateForNewProcess();
    program::CreateRoster(app);
    app.CreateForm(probe);
    probe->Handle();
    Form1->OnShow = nullptr;  // the start-up sequence stays out of these tests
    for (int n = 1; n <= 8; ++n) RosterWindow(n)->Show();
    desk.ClearTranscript();
  }
  void TearDown() override {
    program::ClearRoster();
    testkit::DesktopTest::TearDown();
  }

  std::string Id() const { return std::to_string(Form1->Timer1->Id()); }
  void Start() { Form1->Timer1->SetEnabled(true); }

  // Wraps the driver to see each tick from outside: when it starts, how deep it is nested, and
  // what the test does right before step 1 (input that arrives while the tick runs) and after 5.
  void HookTicks() {
    Form1->Timer1->SetOnTimer([this](TObject* sender) {
      tickTimes.push_back(desk.Now());
      const int n = static_cast<int>(tickTimes.size());
      maxDepth = std::max(maxDepth, ++depth);
      if (atTickStart) atTickStart(n);
      Form1->Timer1Timer(sender);
      if (atTickEnd) atTickEnd(n);
      --depth;
    });
  }

  // The application's main loop (without its showing of Form1), until the run ends.
  void Loop() {
    while (!app.Terminated()) {
      try {
        app.HandleMessage();
      } catch (...) {
        app.HandleException();
      }
    }
  }
  void RunUntil(std::uint64_t t) {
    desk.At(t, [this] { app.Terminate(); });
    Loop();
  }

  // Queued like a user's clicks on window n's quit label.
  void Click(int n, int times) {
    for (int i = 0; i < times; ++i) desk.Click(RosterWindow(n)->Handle(), LabelCentre(*RosterWindow(n)));
  }
  void Defeat(int n) {
    Click(n, 3);
    app.ProcessMessages();
  }
  void PostProbe() { desk.PostMessage(probe->Handle(), WM_PROBE, 0, 0); }
  std::string Pos(int n) const { return At(RosterWindow(n)->Left(), RosterWindow(n)->Top()); }
  std::vector<std::string> AllPositions() const {
    std::vector<std::string> out;
    for (int n = 1; n <= 8; ++n) out.push_back(Pos(n));
    return out;
  }

  // The transcript's lines of `mask`, moves collapsed, one block per tick; [0] holds what came
  // before the first tick.
  std::vector<std::vector<std::string>> Ticks(std::uint32_t mask) const {
    std::vector<std::vector<std::string>> out(1);
    for (const std::string& l : CollapseMoves(desk.Lines(mask))) {
      if (l.rfind("tick ", 0) == 0) out.emplace_back();
      out.back().push_back(l);
    }
    return out;
  }
  std::vector<std::uint64_t> TimesOf(sim::Kind kind, const std::string& prefix) const {
    std::vector<std::uint64_t> out;
    for (const sim::Entry& e : desk.Transcript())
      if (e.kind == kind && e.text.rfind(prefix, 0) == 0) out.push_back(e.time);
    return out;
  }
};

// --- Order and rules ------------------------------------------------------------------------

TEST_F(TickTest, EachTickRunsItsFiveStepsInOrderAndMovesAllEightInWindowOrderByTheirRules) {
  HookTicks();
  atTickStart = [this](int) { PostProbe(); };  // waiting when the tick starts: handled by its pump
  probe->onProbe = [this] { desk.Note(sim::kInput, "pump"); };
  Start();
  RunUntil(210);

  // Every window starts at the centre of the 800 x 600 screen, (339,259); counts 0, cursor at the
  // bottom-right corner. Window 2 rises slower each tick (-10, -9, ...), window 7 accelerates up
  // and left by 1 a tick, window 8 down and right towards the cursor.
  const std::vector<std::vector<std::string>> positions{
      {At(327, 251), At(339, 249), At(347, 259), At(339, 275), At(331, 259), At(339, 243), At(338, 258), At(340, 260)},
      {At(315, 243), At(339, 240), At(355, 259), At(339, 291), At(323, 259), At(339, 227), At(336, 256), At(342, 262)},
      {At(303, 235), At(339, 232), At(363, 259), At(339, 307), At(315, 259), At(339, 211), At(333, 253), At(345, 265)},
      {At(291, 227), At(339, 225), At(371, 259), At(339, 323), At(307, 259), At(339, 195), At(329, 249), At(349, 269)},
  };
  const auto ticks = Ticks(sim::kTimer | sim::kMove | sim::kInput);
  ASSERT_EQ(ticks.size(), positions.size() + 1);
  EXPECT_TRUE(SameTrace({"timer on " + Id()}, ticks[0]));
  for (std::size_t t = 0; t < positions.size(); ++t) {
    std::vector<std::string> expected{"tick " + Id(), "timer off " + Id()};
    for (int n = 1; n <= 8; ++n) expected.push_back("move " + std::to_string(n) + " " + positions[t][static_cast<std::size_t>(n - 1)]);
    expected.push_back("pump");
    expected.push_back("timer on " + Id());
    EXPECT_TRUE(SameTrace(expected, ticks[t + 1])) << "tick " << t + 1;
  }
  EXPECT_EQ(tickTimes, (std::vector<std::uint64_t>{50, 100, 150, 200}));
  EXPECT_EQ(maxDepth, 1);
}

// The screen size is asked at every read, so a change between two ticks is what the next tick's rules go
// by: window 3 (8 px a tick to the right) wraps at the new right edge, to the left and to a height picked
// by the tick count on the new screen.
TEST_F(TickTest, TheTickAfterAScreenChangeMovesByTheNewSize) {
  Form3->SetLeft(780);
  Form3->SetTop(20);
  Start();
  desk.At(75, [this] {
    EXPECT_EQ(Pos(3), At(788, 20)) << "tick 1, on 800 x 600";
    desk.SetScreenSize(640, 480);
  });
  RunUntil(110);
  EXPECT_EQ(Pos(3), At(-122, 100 % (480 - 82))) << "tick 2 (at 100 ms), on 640 x 480";
}

TEST_F(TickTest, NoTickComesBeforeTheTimerIsSwitchedOnAndTheFirstComesOneIntervalLater) {
  bool checked = false;
  desk.At(500, [&] {
    EXPECT_EQ(desk.TimerFires(), 0u);
    EXPECT_TRUE(Only(desk.Lines(sim::kMove), {"move"}).empty());
    EXPECT_EQ(StateTuple(MotionState()), StateTuple(TMotionState{}));
    EXPECT_EQ(AllPositions(), std::vector<std::string>(8, At(339, 259)));
    checked = true;
    Start();
  });
  RunUntil(560);  // through the binding the window's design makes, not a test hook
  ASSERT_TRUE(checked);
  EXPECT_EQ(TimesOf(sim::kTimer, "tick "), (std::vector<std::uint64_t>{550}));
  const std::vector<std::uint64_t> moves = TimesOf(sim::kMove, "move ");
  EXPECT_FALSE(moves.empty());
  EXPECT_TRUE(std::all_of(moves.begin(), moves.end(), [](std::uint64_t t) { return t == 550; }));
  EXPECT_EQ(Pos(3), At(347, 259));
}

// --- Hidden windows -------------------------------------------------------------------------

struct HiddenCase {
  const char* name;
  std::vector<int> hidden;
};
void PrintTo(const HiddenCase& c, std::ostream* os) { *os << c.name; }

class HiddenTest : public TickTest, public ::testing::WithParamInterface<HiddenCase> {};

TEST_P(HiddenTest, HiddenWindowsAreSkippedAndTheirPositionAndMotionStateStayUntouched) {
  const std::vector<int>& hidden = GetParam().hidden;
  std::vector<std::string> expectedOrder;
  for (int n = 1; n <= 8; ++n) {
    if (std::find(hidden.begin(), hidden.end(), n) == hidden.end()) {
      expectedOrder.push_back(std::to_string(n));
      continue;
    }
    Defeat(n);
    // Up in the top-left corner: window 1's rule, were it run, would turn it there at once.
    RosterWindow(n)->SetLeft(5);
    RosterWindow(n)->SetTop(5);
  }
  desk.ClearTranscript();
  Start();
  RunUntil(160);

  const auto ticks = Ticks(sim::kTimer | sim::kMove);
  ASSERT_EQ(ticks.size(), 4u);
  for (std::size_t t = 1; t < ticks.size(); ++t) {
    std::vector<std::string> moved;
    for (const std::string& l : ticks[t])
      if (IsMove(l)) moved.push_back(MovedWindow(l));
    EXPECT_TRUE(SameTrace(expectedOrder, moved)) << "tick " << t;
  }
  const TMotionState initial;
  const TMotionState& s = MotionState();
  for (int n : hidden) {
    EXPECT_EQ(Pos(n), At(5, 5)) << "window " << n;
    EXPECT_EQ(StateOf(s, n), StateOf(initial, n)) << "window " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sets, HiddenTest,
    ::testing::Values(HiddenCase{"TheWindowsWithMotionState", {1, 2, 7, 8}}, HiddenCase{"EveryOtherWindow", {2, 4, 6, 8}},
                      HiddenCase{"AllButWindow5", {1, 2, 3, 4, 6, 7, 8}}),
    [](const ::testing::TestParamInfo<HiddenCase>& i) { return std::string(i.param.name); });

// --- Clicks handled in step 4 ---------------------------------------------------------------

struct ClickCase {
  const char* name;
  int clicked;  // window whose label gets the clicks while tick 1 runs
  int clicks;
  int watched;  // window whose position is read after ticks 1, 2 and 3
  std::vector<std::string> positions;
};
void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

class StepFourClickTest : public TickTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(StepFourClickTest, AClickHandledInStepFourShowsFromTheNextTickOn) {
  const ClickCase& c = GetParam();
  HookTicks();
  int countAfterTick1 = -1;
  std::vector<std::string> seen;
  atTickStart = [&](int n) {
    if (n == 1) Click(c.clicked, c.clicks);
  };
  atTickEnd = [&](int n) {
    if (n == 1) countAfterTick1 = RosterWindow(c.clicked)->ClickCount;
    seen.push_back(Pos(c.watched));
  };
  Start();
  RunUntil(160);
  EXPECT_EQ(countAfterTick1, c.clicks) << "handled by tick 1's own pump";
  EXPECT_TRUE(SameTrace(c.positions, seen));
}

INSTANTIATE_TEST_SUITE_P(
    Clicks, StepFourClickTest,
    ::testing::Values(
        // Steps 8/12 in tick 1, 16/24 from tick 2.
        ClickCase{"Window1SpeedsUp", 1, 1, 1, {At(327, 251), At(303, 235), At(279, 219)}},
        // Pull 1 in tick 1, 2 from tick 2: the velocity -2 moves it in tick 2, -4 in tick 3.
        ClickCase{"Window1SpeedsUpWindow7", 1, 1, 7, {At(338, 258), At(336, 256), At(332, 252)}},
        ClickCase{"Window2StartsMovingSideways", 2, 1, 2, {At(339, 249), At(343, 240), At(347, 232)}},
        ClickCase{"Window3SpeedsUp", 3, 1, 3, {At(347, 259), At(359, 259), At(371, 259)}},
        // Moved in tick 1, hidden in its pump: it keeps that position and is skipped after.
        ClickCase{"Window3HiddenKeepsItsLastPosition", 3, 3, 3, {At(347, 259), At(347, 259), At(347, 259)}},
        // Windows 7 and 8 follow window 1's count, never their own.
        ClickCase{"Window7OwnClicksLeaveItsMotionAlone", 7, 2, 7, {At(338, 258), At(336, 256), At(333, 253)}},
        ClickCase{"Window8OwnClicksLeaveItsMotionAlone", 8, 2, 8, {At(340, 260), At(342, 262), At(345, 265)}}),
    [](const ::testing::TestParamInfo<ClickCase>& i) { return std::string(i.param.name); });

// --- Windows 7 and 8 left alone -------------------------------------------------------------

struct LastWindowCase {
  const char* name;
  int window;
  Point start;
  Point cursor;
  std::vector<std::string> positions;  // after each tick
  int velY;                            // at the end
  int velX;
};
void PrintTo(const LastWindowCase& c, std::ostream* os) { *os << c.name; }

class LastWindowTest : public TickTest, public ::testing::WithParamInterface<LastWindowCase> {};

TEST_P(LastWindowTest, TheLastWindowMovesWithForm1sCountOf3) {
  const LastWindowCase& c = GetParam();
  for (int n = 1; n <= 8; ++n)
    if (n != c.window) Defeat(n);
  ASSERT_EQ(Form1->ClickCount, 3);
  ASSERT_FALSE(Form1->Visible());
  RosterWindow(c.window)->SetLeft(c.start.x);
  RosterWindow(c.window)->SetTop(c.start.y);
  desk.SetCursorPos(c.cursor);
  HookTicks();
  std::vector<std::string> seen;
  atTickEnd = [&](int) { seen.push_back(Pos(c.window)); };
  Start();
  RunUntil(50 * c.positions.size() + 10);
  EXPECT_TRUE(SameTrace(c.positions, seen));
  EXPECT_EQ(StateOf(MotionState(), c.window), std::make_pair(c.velY, c.velX));
  EXPECT_EQ(RosterWindow(c.window)->ClickCount, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Alone, LastWindowTest,
    ::testing::Values(
        // Pull 4: velocities -1, -5, -9, -13.
        LastWindowCase{"Window7PullsBy4", 7, {339, 259}, {800, 600}, {At(338, 258), At(333, 253), At(324, 244)}, -13, -13},
        // Acceleration 4 towards a cursor up and to the right; at the right edge the speed 28 is cut
        // to a fifth (-5, not -14 as with count 0) and Left stays; then back in by -5 + 4.
        LastWindowCase{"Window8AcceleratesBy4AndKeepsAFifthInARebound",
                       8,
                       {600, 259},
                       {800, 0},
                       {At(604, 255), At(612, 247), At(624, 235), At(640, 219), At(660, 199), At(684, 175), At(684, 147),
                        At(683, 115)},
                       -32,
                       -1}),
    [](const ::testing::TestParamInfo<LastWindowCase>& i) { return std::string(i.param.name); });

// --- Pace, and boxes in and between ticks ---------------------------------------------------

struct PaceCase {
  const char* name;
  int inTick;          // the probe is waiting when this tick starts (handled in its step 4) ...
  std::uint64_t at;    // ... or is posted at this time, between ticks
  std::uint32_t sleepMs;  // the probe sleeps this long,
  std::uint32_t boxMs;    // or opens a box answered after this long
  std::vector<std::uint64_t> tickTimes;  // up to 710
  int ticksMeanwhile;                    // while the probe's handler runs
};
void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }

class PaceTest : public TickTest, public ::testing::WithParamInterface<PaceCase> {};

TEST_P(PaceTest, TheIntervalCountsFromStepFiveAndTicksNeverNest) {
  const PaceCase& c = GetParam();
  HookTicks();
  atTickStart = [&](int n) {
    if (n == c.inTick) PostProbe();
  };
  if (c.at) desk.At(c.at, [this] { PostProbe(); });
  desk.boxAnswerer = [&](const sim::BoxInfo&) { return sim::BoxReply{native::IDOK, c.boxMs, {}}; };
  std::uint64_t firesBefore = 0, firesAfter = 0;
  int left3Before = 0, left3After = 0;
  std::vector<std::string> before, after;
  probe->onProbe = [&] {
    firesBefore = desk.TimerFires();
    left3Before = RosterWindow(3)->Left();
    before = AllPositions();
    if (c.sleepMs) sys::Sleep(c.sleepMs);
    if (c.boxMs) app.MessageBox("probe", "probe", native::MB_OK);
    firesAfter = desk.TimerFires();
    left3After = RosterWindow(3)->Left();
    after = AllPositions();
  };
  Start();
  RunUntil(710);

  EXPECT_EQ(tickTimes, c.tickTimes);
  EXPECT_EQ(maxDepth, 1) << "no tick inside another";
  ASSERT_EQ(before.size(), 8u) << "the probe ran";
  EXPECT_EQ(firesAfter - firesBefore, static_cast<std::uint64_t>(c.ticksMeanwhile));
  if (c.ticksMeanwhile == 0) {
    EXPECT_TRUE(SameTrace(before, after)) << "every window stands still";
  } else {
    // Window 3 runs right by 8 a tick.
    EXPECT_EQ(left3After - left3Before, 8 * c.ticksMeanwhile);
  }
}

std::vector<std::uint64_t> Every50(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t t = from; t <= to; t += 50) out.push_back(t);
  return out;
}

std::vector<std::uint64_t> Cat(std::vector<std::uint64_t> a, const std::vector<std::uint64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PaceTest,
    ::testing::Values(
        // Step 5 at 80: the next tick one interval later.
        PaceCase{"ALongStepFourDelaysTheNextTick", 1, 0, 30, 0, Cat({50}, Every50(130, 710)), 0},
        // Opened at 100 in step 4, answered at 600: the timer is off all along.
        PaceCase{"ABoxInStepFourFreezesAllMotionUntilAnswered", 2, 0, 0, 500, {50, 100, 650, 700}, 0},
        // Opened at 120 from the main loop with the timer on: ticks 150 to 600 run in its loop.
        PaceCase{"ABoxBetweenTicksLetsTheWindowsMoveOn", 0, 120, 0, 500, Every50(50, 710), 10}),
    [](const ::testing::TestParamInfo<PaceCase>& i) { return std::string(i.param.name); });

TEST_F(TickTest, ARunEndedInStepFourStillSwitchesTheTimerOnYetNoTickFollows) {
  HookTicks();
  atTickStart = [this](int n) {
    if (n == 2) PostProbe();
  };
  // What a confirmed retire does from the tick's pump: timer off, quit requested.
  probe->onProbe = [this] {
    Form1->Timer1->SetEnabled(false);
    app.Terminate();
  };
  Start();
  Loop();
  EXPECT_EQ(tickTimes, (std::vector<std::uint64_t>{50, 100}));
  EXPECT_TRUE(Form1->Timer1->Enabled());
  EXPECT_EQ(desk.Now(), 100u);
}

// --- The finale call ------------------------------------------------------------------------

struct FinaleCase {
  const char* name;
  bool inStepFour;  // the last window is hidden by clicks handled in tick 2's pump, else at 120
  std::vector<std::string> afterHide;  // timer lines without the timer's id
};
void PrintTo(const FinaleCase& c, std::ostream* os) { *os << c.name; }

class FinaleTest : public TickTest, public ::testing::WithParamInterface<FinaleCase> {};

TEST_P(FinaleTest, TheFinaleRunsInTheTickAfterTheLastWindowHidesAndNoRuleRunsThen) {
  const FinaleCase& c = GetParam();
  for (int n = 1; n <= 7; ++n) Defeat(n);
  HookTicks();
  if (c.inStepFour) {
    atTickStart = [this](int n) {
      if (n == 2) Click(8, 3);
    };
  } else {
    desk.At(120, [this] { Click(8, 3); });
  }
  desk.ClearTranscript();
  Start();
  Loop();  // ended by the finale's close of Form1

  const std::vector<std::string> lines = desk.Lines(sim::kAll);
  const auto hide = std::find(lines.begin(), lines.end(), "hide 8");
  ASSERT_NE(hide, lines.end());
  const std::vector<std::string> rest(hide + 1, lines.end());
  std::vector<std::string> expected;
  for (const std::string& l : c.afterHide) expected.push_back(l.rfind("quit", 0) == 0 ? l : l + " " + Id());
  EXPECT_TRUE(SameTrace(expected, Only(rest, {"tick", "timer", "move", "quit"})));
  EXPECT_EQ(tickTimes, (std::vector<std::uint64_t>{50, 100, 150}));
  EXPECT_EQ(TimesOf(sim::kQuit, "quit posted"), (std::vector<std::uint64_t>{150}));
  EXPECT_TRUE(Form1->Timer1->Enabled()) << "step 5 ran after the finale";
}

INSTANTIATE_TEST_SUITE_P(
    Hidden, FinaleTest,
    ::testing::Values(FinaleCase{"BetweenTicks",
                                 false,
                                 {"tick", "timer off", "quit posted (0)", "quit taken", "timer on"}},
                      FinaleCase{"InStepFour",
                                 true,
                                 {"timer on", "tick", "timer off", "quit posted (0)", "quit taken", "timer on"}}),
    [](const ::testing::TestParamInfo<FinaleCase>& i) { return std::string(i.param.name); });

}  // namespace
