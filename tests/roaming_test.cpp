// The roaming windows (layout, clicks, close gate) and the program entry (roster, main form,
// creation failures, exit clean-up).
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "testkit.h"

using native::Point;
using testkit::LabelCentre;
using testkit::Only;
using testkit::SameTrace;

namespace {

// A roaming window of its own, shown, on a toolkit of the test's.
class RoamingTest : public testkit::DesktopTest {
 protected:
  // Built from the desktop that the base fixture supplies. As a member of the derived class it is
  // destroyed before that desktop, so the toolkit is gone before the screen it draws on.
  testkit::ToolkitHost host{desk};
  TForm2* win = nullptr;

  void SetUp() override {
    TForm2* main = nullptr;
    host.app().CreateForm(main);  // the main form is another instance, so window 2 can close alone
    host.app().CreateForm(win);
    win->Show();
  }
  // Asks the form for its handle on each call instead of keeping a copy, so the tests name the
  // window the form has at that moment.
  HWND H() { return win->Handle(); }
  Point Label() { return LabelCentre(*win); }
  // Clicks and posted closes wait in the simulated queue, so a test must pump after its input and
  // before its checks. Several inputs given before one pump are handled in one go.
  void Pump() { host.app().ProcessMessages(); }
};

TEST_F(RoamingTest, StoredLayout) {
  EXPECT_EQ(win->Caption, "2");
  EXPECT_EQ(win->BorderStyle, TBorderStyle::bsNone);
  EXPECT_EQ(win->Position, TPosition::poScreenCenter);
  EXPECT_EQ(win->FormStyle, TFormStyle::fsNormal);
  EXPECT_EQ(win->Width(), 122);
  EXPECT_EQ(win->Height(), 82);
  EXPECT_EQ(win->Panel1->FormRect(), (native::Rect{0, 0, 122, 82}));
  EXPECT_EQ(win->Panel1->BevelOuter, TBevelCut::bvRaised);
  EXPECT_EQ(win->Panel1->BevelWidth, 1);
  // The bevel takes one pixel on each side of the 122 by 82 panel, which leaves the picture 120 by
  // 80: from 1 to 121 across and from 1 to 81 down.
  EXPECT_EQ(win->Image1->FormRect(), (native::Rect{1, 1, 121, 81}));
  EXPECT_TRUE(win->Image1->Stretch);
  EXPECT_EQ(win->Label1->Caption(), "[終了]");
  EXPECT_EQ(win->Label1->Left(), 72);
  EXPECT_EQ(win->Label1->Top(), 56);
  // The label's size follows from its text and font instead of being a fixed number, so it is
  // compared with the desktop's own measurement. Its right and bottom edges move if the measured
  // size does.
  EXPECT_EQ((native::Size{win->Label1->Width(), win->Label1->Height()}),
            desk.MeasureText("[終了]", win->Label1->Font.Desc()));
  EXPECT_EQ(win->Label1->Font.Name(), "ＭＳ Ｐゴシック");
  EXPECT_EQ(win->Label1->Font.Height(), -12);
  EXPECT_EQ(win->Label1->Font.Charset(), SHIFTJIS_CHARSET);
  EXPECT_EQ(win->Label1->Font.Style(), fsUnderline);
  EXPECT_EQ(win->Label1->Font.Color(), clLime);
  EXPECT_EQ(win->Label1->Color, clMaroon);
  EXPECT_FALSE(win->Label1->Transparent);
  EXPECT_EQ(win->ClickCount, 0);
}

TEST_F(RoamingTest, PaintShowsBevelPictureAndLabel) {
  // The bevel's edges are the user's highlight and shadow colours (here an unusual scheme).
  desk.SetSysColor(native::COLOR_BTNHIGHLIGHT, 0x0AF0FA);
  // SetUp has already shown the window when the scheme changes, so the render must use the current
  // system colours, not those in force when the form was made.
  desk.SetSysColor(native::COLOR_BTNSHADOW, 0x5A1478);
  const sim::Pixels px = desk.Render(H());
  ASSERT_EQ(px.width, 122);
  EXPECT_EQ(px.At(0, 0), 0x0AF0FAu) << "light top-left bevel";
  // The window is 122 by 82 and counting starts at 0, so (121, 81) is the last pixel of the last
  // row.
  EXPECT_EQ(px.At(121, 81), 0x5A1478u) << "dark bottom-right bevel";
  // The leading 1 steps over the bevel, so the rest is a position in the picture: column 60, row
  // 10. The taskbar check looks at row 76 of the picture's 80, near its lower edge.
  EXPECT_EQ(px.At(1 + 60, 1 + 10), clMaroon) << "desktop background";
  EXPECT_EQ(px.At(1 + 60, 1 + 76), clSilver) << "taskbar";
  const native::Rect label = win->Label1->FormRect();
  EXPECT_EQ(px.At(label.left + 2, label.top + 2), clMaroon) << "opaque label background";
  EXPECT_EQ(px.At(label.left + 3, label.bottom - 2), clLime) << "label text colour";
}

// One input and the state expected once the queue is empty. The input gets the desktop, the window
// and the label's centre, and may ignore the centre to aim elsewhere.
struct ClickCase {
  const char* name;
  std::function<void(sim::Desktop&, HWND, Point label)> input;
  int count;
  // Expected font colour of the label, which follows the count: lime at 0, yellow at 1 and aqua
  // from 2 on.
  TColor colour;
  bool visible;
};
// GoogleTest finds this overload by the argument's type and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

class ClickTest : public RoamingTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(ClickTest, ClicksOnTheLabel) {
  const ClickCase& c = GetParam();
  c.input(desk, H(), Label());
  Pump();
  EXPECT_EQ(win->ClickCount, c.count);
  EXPECT_EQ(win->Label1->Font.Color(), c.colour);
  EXPECT_EQ(win->Visible(), c.visible);
  // Visibility is checked twice, on the form and on the desktop, so a form that changes its own
  // flag without really hiding its window fails here.
  EXPECT_EQ(desk.IsWindowVisible(H()), c.visible);
}

// The count is captured by value because the returned function runs long after this call has
// ended. Clicks(0) gives no input at all and checks the untouched state.
auto Clicks(int n) {
  return [n](sim::Desktop& d, HWND h, Point p) {
    for (int i = 0; i < n; ++i) d.Click(h, p);
  };
}

// The third click is the turning point: the window hides and the colour stays aqua. Five clicks
// queued together still end at a count of 5, because the queue is handled to its end even though
// the window is hidden by then.
INSTANTIATE_TEST_SUITE_P(
    Label, ClickTest,
    ::testing::Values(
        ClickCase{"None", Clicks(0), 0, clLime, true}, ClickCase{"One", Clicks(1), 1, clYellow, true},
        ClickCase{"Two", Clicks(2), 2, clAqua, true}, ClickCase{"ThreeHides", Clicks(3), 3, clAqua, false},
        // Already queued when the third one hid the window: still handled, hide again.
        ClickCase{"FiveQueued", Clicks(5), 5, clAqua, false},
        ClickCase{"DoubleClickCountsOnce", [](sim::Desktop& d, HWND h, Point p) { d.DoubleClick(h, p); }, 1, clYellow,
                  true},
        ClickCase{"TripleClickCountsTwice",
                  [](sim::Desktop& d, HWND h, Point p) {
                    // A double click adds one, as the case before shows, and the single click adds
                    // another. The total of 2 is still below the 3 that hide the window.
                    d.DoubleClick(h, p);
                    d.Click(h, p);
                  },
                  2, clAqua, true},
        ClickCase{"ReleasedOutsideTheLabel",
                  [](sim::Desktop& d, HWND h, Point p) {
                    d.Press(h, p);
                    // The label starts at column 72 and is narrow enough to leave picture to its
                    // right, so 40 pixels left of its centre is off the label but still inside the
                    // window.
                    d.Release(h, {p.x - 40, p.y});
                  },
                  0, clLime, true},
        ClickCase{"ReleasedOutsideTheWindow",
                  [](sim::Desktop& d, HWND h, Point p) {
                    d.Press(h, p);
                    // Far beyond the 122 by 82 window, so the release comes from outside it and
                    // the press on the label must be dropped without a count.
                    d.Release(h, {500, 500});
                  },
                  0, clLime, true},
        ClickCase{"PressedOnThePictureReleasedOnTheLabel",
                  [](sim::Desktop& d, HWND h, Point p) {
                    // The point (10, 10) is on the picture, well away from the label that starts
                    // at (72, 56). Ending on the label is not enough: the press has to begin there
                    // too.
                    d.Press(h, {10, 10});
                    d.Release(h, p);
                  },
                  0, clLime, true},
        ClickCase{"RightClick", [](sim::Desktop& d, HWND h, Point p) { d.RightClick(h, p); }, 0, clLime, true},
        ClickCase{"OnThePicture", [](sim::Desktop& d, HWND h, Point) { d.Click(h, {30, 30}); }, 0, clLime, true},
        ClickCase{"OnTheBevel", [](sim::Desktop& d, HWND h, Point) { d.Click(h, {0, 40}); }, 0, clLime, true},
        ClickCase{"OnTheLabelsCorner", [](sim::Desktop& d, HWND h, Point) { d.Click(h, {72, 56}); }, 1, clYellow,
                  true},
        ClickCase{"JustRightOfTheLabel",
                  [](sim::Desktop& d, HWND h, Point) {
                    // The label ends at its measured width: one pixel further is the picture.
                    d.Click(h, {72 + static_cast<int>(d.MeasureText("[終了]", {"x", -12, 128, 4}).cx), 60});
                  },
                  0, clLime, true}),
    [](const ::testing::TestParamInfo<ClickCase>& i) { return std::string(i.param.name); });

// The label's click rectangle, edge by edge: its first and last pixel column and row belong to it, the pixel
// just beyond each does not. A press on the label counts only when released inside; a press and release
// both at the point count when it is inside.
enum class Edge { Left, Right, Top, Bottom };
// The cases come in pairs for each side, one on the last pixel that belongs to the label and one
// on its neighbour outside, so a boundary that is off by one in either direction fails.
struct EdgeCase {
  const char* name;
  Edge edge;
  bool beyond;  // the pixel just outside, else the edge's own pixel
};
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class LabelEdgeTest : public RoamingTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(LabelEdgeTest, ThePixelsOfTheLabelCountAndTheOnesBeyondItDoNot) {
  const EdgeCase& c = GetParam();
  const native::Rect r = win->Label1->FormRect();
  const Point centre = Label();
  // Moves the point one pixel outwards for a case beyond the edge. Outwards means minus for left
  // and top, plus for right and bottom.
  const int out = c.beyond ? 1 : 0;
  // The rectangle's right and bottom are exclusive, hence the - 1. Left gives column 72 or,
  // beyond, 71. For a label 30 pixels wide, right would be 102, so the last column is 101 and the
  // one beyond is 102. The other coordinate stays at the centre, so one edge is tested at a time.
  const Point p = c.edge == Edge::Left    ? Point{r.left - out, centre.y}
                  : c.edge == Edge::Right ? Point{r.right - 1 + out, centre.y}
                  : c.edge == Edge::Top   ? Point{centre.x, r.top - out}
                                          : Point{centre.x, r.bottom - 1 + out};
  const int counts = c.beyond ? 0 : 1;
  // The press is at the centre whatever the case, so this first gesture tests the release point
  // alone.
  desk.Press(H(), centre);
  desk.Release(H(), p);
  Pump();
  EXPECT_EQ(win->ClickCount, counts) << "pressed on the label, released at (" << p.x << "," << p.y << ")";
  // The first gesture may already have counted, so the second is judged by the difference. On an
  // inside pixel the count goes from 0 to 1 and then to 2, which stays under 3 and keeps the
  // window up for the second click.
  const std::int32_t before = win->ClickCount;
  desk.Click(H(), p);
  Pump();
  EXPECT_EQ(win->ClickCount - before, counts) << "pressed and released at (" << p.x << "," << p.y << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Label, LabelEdgeTest,
    ::testing::Values(EdgeCase{"LeftColumn", Edge::Left, false}, EdgeCase{"LeftOfIt", Edge::Left, true},
                      EdgeCase{"RightColumn", Edge::Right, false}, EdgeCase{"RightOfIt", Edge::Right, true},
                      EdgeCase{"TopRow", Edge::Top, false}, EdgeCase{"AboveIt", Edge::Top, true},
                      EdgeCase{"BottomRow", Edge::Bottom, false}, EdgeCase{"BelowIt", Edge::Bottom, true}),
    [](const ::testing::TestParamInfo<EdgeCase>& i) { return std::string(i.param.name); });

TEST_F(RoamingTest, ClicksOnAHiddenWindowAreNotDeliveredAfterItHid) {
  for (int i = 0; i < 3; ++i) desk.Click(H(), Label());
  // This pump makes the difference from the case of five queued clicks: the window is already
  // hidden when the fourth click is made, so that click is not delivered and the count stays at 3.
  Pump();
  desk.Click(H(), Label());  // the user cannot click what is not there
  Pump();
  EXPECT_EQ(win->ClickCount, 3);
}

// The close gate for every way of closing. Counts above 3 come from queued clicks and agree.
struct GateCase {
  // The boundary lies between 2, which refuses, and 3, which agrees. The value -1 shows that a
  // negative count refuses as well.
  int count;
  bool agrees;
};
void PrintTo(const GateCase& c, std::ostream* os) { *os << "ClickCount " << c.count << (c.agrees ? " agrees" : " refuses"); }

class GateTest : public RoamingTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(GateTest, ProgramCloseOutsideCloseAndLogOffQueryAllAskTheGate) {
  const GateCase& c = GetParam();
  // Set directly instead of by clicking, because three real clicks would already have hidden the
  // window and no click could produce -1.
  win->ClickCount = c.count;

  // Neither of the two valid answers, so a handler that leaves the result untouched cannot pass as
  // a refusal (0) or an agreement (1).
  std::intptr_t result = -1;
  ASSERT_TRUE(host.app().HandleMessage({H(), native::WM_QUERYENDSESSION, 0, 0}, &result));
  EXPECT_EQ(result, c.agrees ? 1 : 0) << "log-off query";

  // A close from outside is queued and needs the pump, while the form's own Close below takes
  // effect before it returns.
  desk.PostClose(H());
  Pump();
  EXPECT_EQ(win->Visible(), !c.agrees) << "close from outside";

  // An agreed close has hidden the window, so it must be shown again for the next way to have
  // something to close. With a count of 3 the second close agrees only because hiding and showing
  // leave the count alone.
  win->Show();
  win->Close();
  EXPECT_EQ(win->Visible(), !c.agrees) << "close from the program";
}

INSTANTIATE_TEST_SUITE_P(Counts, GateTest,
                         ::testing::Values(GateCase{0, false}, GateCase{1, false}, GateCase{2, false},
                                           GateCase{3, true}, GateCase{4, true}, GateCase{-1, false}),
                         [](const ::testing::TestParamInfo<GateCase>& i) {
                           const int n = i.param.count;
                           // Test names may not contain a minus sign, so -1 becomes "Minus1Clicks"
                           // while 3 becomes "3Clicks".
                           return (n < 0 ? "Minus" + std::to_string(-n) : std::to_string(n)) + "Clicks";
                         });

// --- The whole program: entry and roster ----------------------------------------------------

class ProgramTest : public testkit::DesktopTest {
 protected:
  // A run record the start-up cannot read ends it at once (its error box is answered), so what
  // these tests see is the entry's own work: Form1 alone, centred, motionless.
  void SetUp() override {
    // The key exists but holds no values, so reading the record opens it and then fails on the
    // first value. With no key at all, the start-up would not meet this error.
    desk.RegPutKey("Software\\Quillfenworks\\Whirligo\\KABLOOEY");
    // Gives each box a default reply. A test that wants to look at the program while a box is up
    // replaces this function before it calls Run.
    desk.boxAnswerer = [](const sim::BoxInfo&) { return sim::BoxReply{}; };
  }
  // Comes back when the program has ended or was killed, so scripted steps, hooks and answerers
  // have to be in place before the call.
  sim::Outcome Run() { return sim::RunProgram(desk); }
};

TEST_F(ProgramTest, EntryCreatesTheEightWindowsInOrderWithForm1AsMainAndOnlyItsHandleAtOnce) {
  std::vector<std::string> seen;
  desk.onCall = [&](std::string_view call) {
    // Notes how many forms exist at each window creation, which shows the order of the two kinds
    // of object. Application is tested first because the hook can be called while it is still
    // null.
    if (call == "CreateWindow" && Application) seen.push_back("window created with " + std::to_string(Application->Forms().size()) + " forms");
  };
  desk.At(1, [&] {
    ASSERT_NE(Form8, nullptr);
    EXPECT_EQ(Application->MainForm(), Form1);
    EXPECT_EQ(Application->Title(), "Whirligo KABLOOEY");
    EXPECT_EQ(desk.Window(Application->Handle())->caption, "Whirligo KABLOOEY");
    const std::vector<TForm*> expected{Form1, Form2, Form3, Form4, Form5, Form6, Form7, Form8};
    // Behind them only the splash that the cut-short start-up made.
    ASSERT_EQ(Application->Forms().size(), 9u);
    // The size check above guarantees that begin() + 8 is within the list. The comparison is by
    // pointer and position, so it covers the order of creation too.
    EXPECT_EQ(std::vector<TForm*>(Application->Forms().begin(), Application->Forms().begin() + 8), expected);
    for (int n = 2; n <= 8; ++n) {
      // Forms 2 to 8 exist as objects without a desktop window of their own at this point.
      EXPECT_FALSE(RosterWindow(n)->HandleAllocated()) << n;
      EXPECT_FALSE(RosterWindow(n)->Visible()) << n;
      EXPECT_EQ(RosterWindow(n)->ClickCount, 0);
    }
    EXPECT_TRUE(Form1->Visible());
    // These are the numbers that centring a 122 by 82 window on an 800 by 600 screen gives: (800 -
    // 122) / 2 = 339 and (600 - 82) / 2 = 259.
    EXPECT_EQ((Point{Form1->Left(), Form1->Top()}), (Point{339, 259}));
    EXPECT_FALSE(Form1->Busy);
    EXPECT_FALSE(Form1->Timer1->Enabled());
    EXPECT_EQ(Form1->Timer1->Interval(), 50u);
    desk.Kill("done looking");
  });
  const sim::Outcome out = Run();
  // True because the script killed the run. A program that leaves by its own exit reports false
  // here, as the closing test below expects.
  EXPECT_TRUE(out.ended);
  // The application window first, then Form1's at its creation, before any other form exists.
  EXPECT_TRUE(SameTrace({"window created with 0 forms", "window created with 1 forms"}, seen));
}

// Window 4's construction fails with an error of each kind; the entry reports it as the per-message
// guard would, while the windows made so far still exist, and ends in order.
struct BuildFailureCase {
  const char* name;
  std::function<void()> raise;
  // The box text in full. A message gets a full stop, so "No room" is reported as "No room.".
  std::string report;
};
void PrintTo(const BuildFailureCase& c, std::ostream* os) { *os << c.name; }

class BuildFailureTest : public ProgramTest, public ::testing::WithParamInterface<BuildFailureCase> {};

TEST_P(BuildFailureTest, AFormThatCannotBeBuiltIsReportedBeforeTheCleanUpAndNothingRuns) {
  const BuildFailureCase& c = GetParam();
  desk.onCall = [&](std::string_view call) {
    // A form is already in the list while it is being built, so four forms and a text measurement
    // mean window 4 is under construction. The exception leaves through the simulated call, as if
    // the system call had failed there.
    if (call == "MeasureText" && Application && Application->Forms().size() == 4) c.raise();
  };
  TForm3* form3Seen = nullptr;
  // A non-null marker that is never dereferenced. It can become null only if the answerer ran and
  // found Form4 null, whereas form3Seen starts null and must change the other way.
  TForm4* form4Seen = reinterpret_cast<TForm4*>(1);
  bool windowsUpAtTheReport = false;
  // Read the roster when the report is up: the process still runs then.
  desk.boxAnswerer = [&](const sim::BoxInfo&) {
    form3Seen = Form3;
    form4Seen = Form4;
    EXPECT_EQ(Form5, nullptr);
    // The order of the tests matters: the form must exist and have a handle before that handle is
    // looked up on the desktop.
    windowsUpAtTheReport = Form1 && Form1->HandleAllocated() && desk.Window(Form1->Handle()) != nullptr;
    return sim::BoxReply{};
  };
  sim::Outcome out;
  try {
    out = Run();
  } catch (const std::exception& e) {
    // The entry has to deal with the error itself. FAIL leaves the test here, since the outcome
    // was never filled in and the checks below would judge a default value.
    FAIL() << "escaped the entry: " << e.what();
  }
  EXPECT_FALSE(out.ended);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_NE(form3Seen, nullptr);
  EXPECT_EQ(form4Seen, nullptr);
  EXPECT_TRUE(windowsUpAtTheReport) << "reported before the clean-up, under the application window";
  EXPECT_TRUE(SameTrace({"box \"" + c.report + "\" caption=\"Whirligo KABLOOEY\" flags=0x10 owner=app"},
                        Only(desk.Lines(sim::kBox), {"box "})));
  EXPECT_TRUE(Only(desk.Lines(sim::kWindow), {"show 1"}).empty()) << "the loop never ran";
  EXPECT_TRUE(SameTrace({"process exit 0"}, Only(desk.Lines(sim::kProcess), {"process exit"})));
}

// What a bad_alloc says about itself differs between standard libraries, so its report is a fixed
// text, while the other two pass on the message they were thrown with.
INSTANTIATE_TEST_SUITE_P(
    Entry, BuildFailureTest,
    ::testing::Values(BuildFailureCase{"ToolkitError", [] { throw EOutOfResources("No room"); }, "No room."},
                      BuildFailureCase{"OutOfMemory", [] { throw std::bad_alloc(); }, "Out of memory."},
                      BuildFailureCase{"OtherStandardError", [] { throw std::length_error("too long"); }, "too long."}),
    [](const ::testing::TestParamInfo<BuildFailureCase>& i) { return std::string(i.param.name); });

TEST_F(ProgramTest, ClosingForm1EndsTheRunAndExitHidesThenDestroysLastCreatedFirst) {
  desk.At(100, [&] {
    // Satisfies the close gate, which refuses below 3. Without it the close would be refused and,
    // with no kill scripted, nothing here would end the run.
    Form1->ClickCount = 3;
    desk.PostClose(Form1->Handle());
  });
  const sim::Outcome out = Run();
  EXPECT_FALSE(out.ended);
  EXPECT_EQ(out.exitCode, 0);
  const auto lines = Only(desk.Lines(sim::kWindow | sim::kQuit), {"quit", "hide", "destroy"});
  // Window 1 is still up when the quit message is taken: hiding and destroying belong to the
  // clean-up after the loop. The application window was made first and goes last. Windows 2 to 8
  // leave no lines, as they were not shown.
  EXPECT_TRUE(SameTrace({"quit posted (0)", "quit taken", "hide 1", "destroy 1", "destroy app"}, lines));
}

TEST_F(ProgramTest, CloseRequestsAndLogOffAreRefusedWhileForm1IsUndefeated) {
  // Starts as true so that only an actual refusal from the query can make the final check pass.
  bool logOff = true;
  desk.At(100, [&] { desk.PostClose(Form1->Handle()); });
  desk.At(110, [&] { desk.PostClose(Application->Handle()); });
  desk.At(120, [&] { logOff = desk.QueryEndSession(); });
  // Late enough for all three requests to have been handled, so a Form1 that is still visible has
  // refused each of them.
  desk.At(200, [&] {
    EXPECT_TRUE(Form1->Visible());
    desk.Kill();
  });
  EXPECT_TRUE(Run().ended);
  EXPECT_FALSE(logOff);
}

TEST_F(ProgramTest, ThreeClicksHideForm1AndTheRunGoesOn) {
  desk.At(100, [&] {
    for (int i = 0; i < 3; ++i) desk.Click(Form1->Handle(), LabelCentre(*Form1));
  });
  // The clicks given at 100 are handled by the program's own loop, so the result is read at a
  // later time and not in the same step.
  desk.At(200, [&] {
    EXPECT_FALSE(Form1->Visible());
    EXPECT_EQ(Form1->ClickCount, 3);
    desk.Kill();
  });
  const sim::Outcome out = Run();
  EXPECT_EQ(out.why, "killed") << "hiding window 1 does not end the run";
}

TEST_F(ProgramTest, OnATinyScreenForm1StartsAtTheOrigin) {
  // Must come before the run, as the position is worked out at start-up. Plain centring of a 122
  // by 82 window would give (100 - 122) / 2 = -11 and (50 - 82) / 2 = -16, and both are raised to
  // 0.
  desk.SetScreenSize(100, 50);
  desk.At(0, [&] {
    EXPECT_EQ((Point{Form1->Left(), Form1->Top()}), (Point{0, 0}));
    desk.Kill();
  });
  Run();
}

}  // namespace
