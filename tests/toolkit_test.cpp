// The toolkit's own rules on the simulated desktop: timers, the loops and their nesting, boxes,
// the error guard, showing, closing and releasing forms.
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "testkit.h"

using native::Point;
using testkit::Only;
using testkit::SameTrace;

namespace {

// Exercises the toolkit's timers, message loops, boxes, error guard and form life cycle on a
// simulated desktop that runs in virtual time. A typical test creates forms, schedules messages or
// closes at chosen times with desk.At, runs the main loop or a single pump, and then compares its
// own log and the desktop's transcript with exact expected lines. The first form created acts as
// the main form, so its creation order matters wherever a close should end the loop. Probe forms
// hand messages from WM_TEST upward to the test, which lets code run from inside a real dispatch.
// The rectangle test at the end needs no desktop.
constexpr std::uint32_t WM_TEST = native::WM_USER + 0x100;

// A plain form whose messages a test can handle.
class TProbeForm : public TForm {
 public:
  explicit TProbeForm(TComponent* owner) : TForm(owner) {
    // The centring tests rely on the 122 by 82 given here being the size of the whole window, so a
    // border or another size would shift every position they expect.
    BorderStyle = TBorderStyle::bsNone;
    Position = TPosition::poScreenCenter;
    SetClientSize(122, 82);
  }
  std::function<void(TMessage&)> onMessage;
  std::vector<std::uint32_t> modeMessages;  // WM_CANCELMODE and WM_CAPTURECHANGED, as they came
  void Dispatch(TMessage& m) override {
    // Recorded and then still passed on to TForm, so watching these two messages does not change
    // how the form reacts to them.
    if (m.Msg == native::WM_CANCELMODE || m.Msg == native::WM_CAPTURECHANGED) modeMessages.push_back(m.Msg);
    if (m.Msg >= WM_TEST && onMessage) {
      // Handled is set only after the handler returns. A handler that throws leaves through here
      // with the flag untouched, and the error travels on to the application's guard, which is
      // what the error tests depend on.
      onMessage(m);
      m.Handled = true;
      return;
    }
    TForm::Dispatch(m);
  }
};

// Base of the fixtures below. It adds a running application to the deadline and the failure
// transcript that DesktopTest provides.
class ToolkitTest : public testkit::DesktopTest {
 protected:
  // Member order matters: the base class builds desk before host takes a reference to it, and app
  // is bound to host, so it has to follow. Destruction goes the other way, which lets the
  // application shut down while the desktop still exists.
  testkit::ToolkitHost host{desk};
  TApplication& app = host.app();

  TProbeForm* NewForm(const std::string& caption) {
    TProbeForm* f = nullptr;
    // The first form made this way in a test becomes the main form, the one that a close of the
    // application window is directed to. Tests about another form therefore create a main form
    // first, even if they do not use it further.
    app.CreateForm(f);
    f->Caption = caption;
    // Caption is set after the form was created, so a window that already exists is given the text
    // separately. Transcript lines name windows by it, as in "disable A", and would not match the
    // expected ones otherwise.
    if (f->HandleAllocated()) desk.SetWindowText(f->Handle(), caption);
    return f;
  }
  // Ends the main loop from outside at `t` through the main form's close.
  void QuitAt(std::uint64_t t) {
    // The close is posted, so it waits its turn in the queue, and it goes through the main form's
    // OnCloseQuery. A main form whose gate refuses would keep the loop running until the deadline.
    desk.At(t, [this] { desk.PostClose(app.Handle()); });
  }
  std::vector<std::string> Boxes() { return Only(desk.Lines(sim::kBox), {"box "}); }
};

// --- Timer ----------------------------------------------------------------------------------

struct TimerCase {
  const char* name;
  // Called once the timer is on but before the loop starts, so a script acts later by scheduling
  // with desk.At.
  std::function<void(TTimer&, sim::Desktop&)> script;
  std::uint32_t firstTickSleep;  // how long the first tick's handler blocks
  std::vector<std::uint64_t> expectedTicks;
};
// GoogleTest finds this overload by its name and prints the case's name in messages instead of the
// struct's raw bytes.
void PrintTo(const TimerCase& c, std::ostream* os) { *os << c.name; }

class TimerTest : public ToolkitTest, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(TimerTest, TicksComeWhenTheRulesSay) {
  const TimerCase& c = GetParam();
  TProbeForm* main = NewForm("main");
  TTimer* timer = new TTimer(main);
  // A new timer starts switched on, as the message box test shows by never enabling its own.
  // Switching it off first makes the later SetEnabled(true) the start of the interval under test.
  timer->SetEnabled(false);
  timer->SetInterval(50);
  std::vector<std::uint64_t> ticks;
  timer->SetOnTimer([&](TObject*) {
    ticks.push_back(desk.Now());
    // Sleeping in the handler moves virtual time on while no message is taken. With 170 ms, the
    // tick at 50 lasts until 220; those due at 100, 150 and 200 merge into one delivered at 220,
    // and the old rhythm resumes at 250.
    if (ticks.size() == 1 && c.firstTickSleep) sys::Sleep(c.firstTickSleep);
  });
  timer->SetEnabled(true);
  c.script(*timer, desk);
  QuitAt(330);
  app.Run();
  EXPECT_EQ(ticks, c.expectedTicks);
}

INSTANTIATE_TEST_SUITE_P(
    Enabled, TimerTest,
    ::testing::Values(
        TimerCase{"FirstTickOneFullIntervalLater", [](TTimer&, sim::Desktop&) {}, 0, {50, 100, 150, 200, 250, 300}},
        TimerCase{"SwitchingOnAgainChangesNothing",
                  [](TTimer& timer, sim::Desktop& d) { d.At(30, [&timer] { timer.SetEnabled(true); }); }, 0,
                  {50, 100, 150, 200, 250, 300}},
        TimerCase{"OffThenOnStartsAFreshInterval",
                  [](TTimer& timer, sim::Desktop& d) {
                    // The restart at 30 puts the first tick at 80 and not 50. The series would
                    // reach 330 next, the moment of the close, and the expected list ends at 280.
                    d.At(30, [&timer] {
                      timer.SetEnabled(false);
                      timer.SetEnabled(true);
                    });
                  },
                  0, {80, 130, 180, 230, 280}},
        TimerCase{"AtMostOneTickWaits", [](TTimer&, sim::Desktop&) {}, 170, {50, 220, 250, 300}}),
    [](const ::testing::TestParamInfo<TimerCase>& i) { return std::string(i.param.name); });

TEST_F(ToolkitTest, TimerSwitchedOffInsideABlockedTickDeliversNothingWaiting) {
  TProbeForm* main = NewForm("main");
  TTimer* timer = new TTimer(main);
  timer->SetInterval(50);
  std::vector<std::uint64_t> ticks;
  timer->SetOnTimer([&](TObject*) {
    ticks.push_back(desk.Now());
    if (ticks.size() == 1) {
      // The handler blocks from 50 to 170, so the ticks due at 100 and 150 have become a waiting
      // one by the time the timer is switched off.
      sys::Sleep(120);  // a tick falls due meanwhile and waits
      timer->SetEnabled(false);
      app.ProcessMessages();  // must not deliver it
    }
  });
  timer->SetEnabled(true);
  QuitAt(400);
  app.Run();
  EXPECT_EQ(ticks, std::vector<std::uint64_t>{50});
}

// A WM_TIMER that comes for a timer switched off meanwhile (Windows leaves one already in the queue
// when the timer is killed, and any program may post one) delivers no tick; one for a running timer
// does, so the message's path itself is live.
struct StaleTickCase {
  const char* name;
  bool enabled;
  int ticks;
};
void PrintTo(const StaleTickCase& c, std::ostream* os) { *os << c.name; }

class StaleTickTest : public ToolkitTest, public ::testing::WithParamInterface<StaleTickCase> {};

TEST_P(StaleTickTest, ATimerMessageTicksOnlyWhileTheTimerIsOn) {
  TProbeForm* main = NewForm("main");
  TTimer* timer = new TTimer(main);
  timer->SetInterval(1000);  // no tick of its own before the end
  int ticks = 0;
  timer->SetOnTimer([&](TObject*) { ++ticks; });
  timer->SetEnabled(GetParam().enabled);
  // Posted: the message a killed timer can leave behind, which no user action produces.
  desk.At(10, [&] { desk.PostMessage(app.Handle(), native::WM_TIMER, timer->Id(), 0); });
  QuitAt(100);
  app.Run();
  EXPECT_EQ(ticks, GetParam().ticks);
}

INSTANTIATE_TEST_SUITE_P(Stale, StaleTickTest,
                         ::testing::Values(StaleTickCase{"SwitchedOff", false, 0}, StaleTickCase{"SwitchedOn", true, 1}),
                         [](const ::testing::TestParamInfo<StaleTickCase>& i) { return std::string(i.param.name); });

TEST_F(ToolkitTest, NoTimerLeftRaisesTheOutOfResourcesErrorThroughTheReport) {
  TProbeForm* main = NewForm("main");
  TTimer* timer = new TTimer(main);
  timer->SetEnabled(false);
  timer->SetInterval(50);
  timer->SetOnTimer([](TObject*) {});
  // With no native timer to be had, the attempt to switch on fails. It is made inside a message
  // handler, because an error thrown there passes through the guard and ends up as a box, whereas
  // one thrown from the test body would not.
  desk.SetTimerLimit(0);
  main->onMessage = [&](TMessage&) { timer->SetEnabled(true); };
  desk.boxAnswerer = [](const sim::BoxInfo&) { return sim::BoxReply{}; };
  desk.At(10, [&] { desk.PostMessage(main->Handle(), WM_TEST, 0, 0); });
  QuitAt(100);
  app.Run();
  EXPECT_TRUE(SameTrace({"box \"ﾀｲﾏｰを取得できません.\" caption=\"Test Title\" flags=0x10 owner=app"}, Boxes()));
}

// --- Loops ----------------------------------------------------------------------------------

TEST_F(ToolkitTest, QuitTakenInsideAPumpLetsThePumpDrainTheHandlerFinishAndThenEndsTheLoop) {
  TProbeForm* main = NewForm("main");
  std::vector<std::string> log;
  main->onMessage = [&](TMessage& m) {
    // The subtraction cannot wrap below zero, since Dispatch forwards only messages from WM_TEST
    // upward.
    switch (m.Msg - WM_TEST) {
      case 0:
        // The quit is requested before the next message is posted, yet that message is still
        // handled: the pump empties the queue and does not stop at the quit. Terminated is already
        // true when the pump returns, and the handler runs on to its end before the loop looks at
        // it.
        app.Terminate();
        desk.PostMessage(main->Handle(), WM_TEST + 1, 0, 0);
        app.ProcessMessages();
        log.push_back(app.Terminated() ? "pump returned, terminated" : "pump returned");
        desk.PostMessage(main->Handle(), WM_TEST + 2, 0, 0);  // never taken: the loop ends first
        log.push_back("handler end");
        break;
      case 1:
        log.push_back("queued message");
        break;
      default:
        log.push_back("taken after the end");
    }
  };
  desk.At(10, [&] { desk.PostMessage(main->Handle(), WM_TEST, 0, 0); });
  app.Run();
  EXPECT_TRUE(SameTrace({"queued message", "pump returned, terminated", "handler end"}, log));
  // One post and one take: the nested pump consumes the quit, and the outer loop ends on the
  // Terminated state without needing a second.
  EXPECT_TRUE(SameTrace({"quit posted (0)", "quit taken"}, desk.Lines(sim::kQuit)));
}

TEST_F(ToolkitTest, MessageBoxDisablesTheVisibleWindowsKeepsTickingAndRestoresThem) {
  TProbeForm* a = NewForm("A");
  TProbeForm* b = NewForm("B");
  TProbeForm* hidden = NewForm("C");
  // Gives C a native window without showing it. Its absence from the enable and disable lines then
  // shows that the box picks windows by visibility and not by mere existence.
  hidden->Handle();
  a->Show();
  b->Show();
  TTimer* timer = new TTimer(a);
  timer->SetInterval(50);
  int ticksDuringBox = 0;
  timer->SetOnTimer([&](TObject*) {
    if (desk.BoxOpen()) ++ticksDuringBox;
  });
  int answer = 0;
  std::vector<std::string> clicks;
  // The box is opened from a message handler, so MessageBox runs its own loop inside the main one
  // and returns the answer to the handler at 600.
  a->onMessage = [&](TMessage&) { answer = app.MessageBox("question", "cap", native::MB_YESNO); };
  desk.boxAnswerer = [](const sim::BoxInfo&) { return sim::BoxReply{native::IDNO, 500, {}}; };
  desk.At(100, [&] { desk.PostMessage(a->Handle(), WM_TEST, 0, 0); });
  desk.At(300, [&] { desk.Click(b->Handle(), {5, 5}); });  // dropped: the box disables B
  QuitAt(700);
  // Drops what creating and showing the forms recorded, so the comparisons below see only what
  // happens during the run.
  desk.ClearTranscript();
  app.Run();

  EXPECT_EQ(answer, native::IDNO);
  // The box is open from 100 to 600. Ticks at 150, 200 and so on to 550 make nine; the one due at
  // 600 coincides with the answer, so the count is given as a lower bound.
  EXPECT_GE(ticksDuringBox, 9);
  EXPECT_TRUE(SameTrace({"disable A", "disable B", "enable A", "enable B"}, desk.Lines(sim::kEnable)));
  EXPECT_TRUE(SameTrace({"dropped ldown B (5,5)", "dropped lup B (5,5)", "close request to app"},
                        desk.Lines(sim::kInput)));
  EXPECT_EQ(desk.ActiveWindow(), b->Handle()) << "the window active before the box is active again";
}

// A window holding the mouse capture (as it does between a press and its release) that is disabled,
// as a box disables it, is told to cancel that mode first, loses the capture, and from then on gets
// no input at all, the release of that press included.
TEST_F(ToolkitTest, DisablingAWindowCancelsItsModeTakesItsCaptureAndDropsAllItsInput) {
  TProbeForm* f = NewForm("F");
  f->Show();
  desk.SetCapture(f->Handle());
  desk.EnableWindow(f->Handle(), false);
  EXPECT_EQ(f->modeMessages, (std::vector<std::uint32_t>{native::WM_CANCELMODE, native::WM_CAPTURECHANGED}));
  // The release comes first because it belongs to the press that took the capture. The press after
  // it shows that new input is refused as well.
  desk.Release(f->Handle(), {5, 5});
  desk.Press(f->Handle(), {5, 5});
  EXPECT_TRUE(SameTrace({"dropped lup F (5,5)", "dropped ldown F (5,5)"}, desk.Lines(sim::kInput)));
}

// --- Error guard ----------------------------------------------------------------------------

struct ErrorCase {
  const char* name;
  std::function<void()> raise;
  std::vector<std::string> boxes;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// Each case throws from inside a message handler and lists the boxes expected. The cases show that
// a full stop is appended whatever the text is, so "Boom." is reported as "Boom.." and an empty
// text as a lone "."; EAbort yields no box.
class ErrorGuardTest : public ToolkitTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorGuardTest, AnErrorEndsItsHandlerIsReportedAndDispatchGoesOn) {
  TProbeForm* main = NewForm("main");
  std::vector<std::string> log;
  main->onMessage = [&](TMessage& m) {
    if (m.Msg == WM_TEST) {
      GetParam().raise();
      log.push_back("not reached");
    } else {
      log.push_back("next message handled");
    }
  };
  desk.boxAnswerer = [](const sim::BoxInfo&) { return sim::BoxReply{}; };
  desk.At(10, [&] {
    desk.PostMessage(main->Handle(), WM_TEST, 0, 0);
    // Both messages are queued together, so the second is already waiting when the first one
    // throws. Its log entry proves that the loop survived the error and went on.
    desk.PostMessage(main->Handle(), WM_TEST + 1, 0, 0);
  });
  QuitAt(100);
  app.Run();
  EXPECT_TRUE(SameTrace({"next message handled"}, log));
  EXPECT_TRUE(SameTrace(GetParam().boxes, Boxes()));
}

INSTANTIATE_TEST_SUITE_P(
    Raise, ErrorGuardTest,
    ::testing::Values(
        ErrorCase{"PlainText", [] { throw Exception("Boom"); },
                  {"box \"Boom.\" caption=\"Test Title\" flags=0x10 owner=app"}},
        ErrorCase{"FullStopGetsASecondOne", [] { throw Exception("Boom."); },
                  {"box \"Boom..\" caption=\"Test Title\" flags=0x10 owner=app"}},
        ErrorCase{"EmptyTextStillGetsOne", [] { throw Exception(""); },
                  {"box \".\" caption=\"Test Title\" flags=0x10 owner=app"}},
        ErrorCase{"RegistryError", [] { throw ERegistryException("'MAJIN' の取得に失敗しました"); },
                  {"box \"'MAJIN' の取得に失敗しました.\" caption=\"Test Title\" flags=0x10 owner=app"}},
        ErrorCase{"AbortIsSilent", [] { throw EAbort("quiet"); }, {}},
        ErrorCase{"ForeignErrorIsReportedToo", [] { throw std::runtime_error("odd"); },
                  {"box \"odd.\" caption=\"Test Title\" flags=0x10 owner=app"}},
        ErrorCase{"OutOfMemoryHasItsOwnText", [] { throw std::bad_alloc(); },
                  {"box \"Out of memory.\" caption=\"Test Title\" flags=0x10 owner=app"}}),
    [](const ::testing::TestParamInfo<ErrorCase>& i) { return std::string(i.param.name); });

TEST_F(ToolkitTest, ErrorReportCaptionIsReadBackFromTheApplicationWindowUpTo255Characters) {
  TProbeForm* main = NewForm("main");
  // 300 characters exceed the limit by 45, so a caption that was not cut would differ from the
  // expected one.
  const std::string longTitle(300, 'T');
  app.SetTitle(longTitle);
  main->onMessage = [](TMessage&) { throw Exception("x"); };
  desk.boxAnswerer = [](const sim::BoxInfo&) { return sim::BoxReply{}; };
  desk.At(10, [&] { desk.PostMessage(main->Handle(), WM_TEST, 0, 0); });
  QuitAt(100);
  app.Run();
  EXPECT_TRUE(SameTrace({"box \"x.\" caption=\"" + std::string(255, 'T') + "\" flags=0x10 owner=app"}, Boxes()));
}

// --- Showing, moving, closing ---------------------------------------------------------------

struct CentreCase {
  int sw, sh;
  Point expected;
};
void PrintTo(const CentreCase& c, std::ostream* os) {
  *os << c.sw << "x" << c.sh << " at (" << c.expected.x << "," << c.expected.y << ")";
}

// Expected positions are half of the screen size less 122 by 82, cut to a whole number and raised
// to zero when negative. A width of 801 gives 679 / 2 = 339; a width of 100 gives -22 / 2 = -11,
// which becomes 0. The axes are independent, as 100 by 600 shows with (0,259).
class CentreTest : public ToolkitTest, public ::testing::WithParamInterface<CentreCase> {};

TEST_P(CentreTest, FirstShowingCentresWithTruncationAndNeverBelowZero) {
  const CentreCase& c = GetParam();
  desk.SetScreenSize(c.sw, c.sh);
  TProbeForm* f = NewForm("f");
  f->Show();
  EXPECT_EQ((Point{f->Left(), f->Top()}), c.expected);
  // The form's own idea of its position and the native window's bounds are kept apart, so both are
  // checked.
  const sim::WindowState* w = desk.Window(f->Handle());
  EXPECT_EQ((Point{w->bounds.left, w->bounds.top}), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Screens, CentreTest,
                         ::testing::Values(CentreCase{800, 600, {339, 259}}, CentreCase{801, 601, {339, 259}},
                                           CentreCase{1024, 768, {451, 343}}, CentreCase{123, 83, {0, 0}},
                                           CentreCase{100, 60, {0, 0}}, CentreCase{100, 600, {0, 259}},
                                           CentreCase{0, 0, {0, 0}}),
                         [](const ::testing::TestParamInfo<CentreCase>& i) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and wants them unique, so two cases may not share a screen
                           // size.
                           return "Screen" + std::to_string(i.param.sw) + "x" + std::to_string(i.param.sh);
                         });

TEST_F(ToolkitTest, OnShowRunsToItsEndBeforePlacementAndShowingAndOnlyTheFirstShowCentres) {
  TProbeForm* other = NewForm("other");
  TProbeForm* f = NewForm("f");
  // Shown first so that it holds the activation and the top place, which f then has to take over
  // for the checks below to pass.
  other->Show();
  std::vector<std::string> seen;
  f->OnShow = [&](TObject*) {
    seen.push_back("OnShow: Visible=" + std::to_string(f->Visible()) + " at " + std::to_string(f->Left()) + "," +
                   std::to_string(f->Top()) + " native visible=" + std::to_string(desk.IsWindowVisible(f->Handle())));
  };
  f->Show();
  EXPECT_TRUE(SameTrace({"OnShow: Visible=0 at 0,0 native visible=0"}, seen));
  EXPECT_TRUE(f->Visible());
  EXPECT_EQ(desk.ActiveWindow(), f->Handle());
  EXPECT_EQ(desk.ZOrder().back(), f->Handle());

  f->Hide();
  EXPECT_FALSE(desk.IsWindowVisible(f->Handle())) << "hiding takes effect at once";
  // Moved while hidden to a place that centring could not give. A second centring would put the
  // form back at (339,259) on the default screen.
  f->SetLeft(7);
  f->SetTop(9);
  f->Show();
  EXPECT_EQ((Point{f->Left(), f->Top()}), (Point{7, 9}));
}

TEST_F(ToolkitTest, MovingChangesNeitherStackingNorActivation) {
  TProbeForm* a = NewForm("a");
  TProbeForm* b = NewForm("b");
  a->Show();
  b->Show();
  // b was shown last and lies above a, so a move that raised or activated its window would change
  // this order.
  const auto z = desk.ZOrder();
  a->SetLeft(-40);
  a->SetTop(5000);
  EXPECT_EQ(a->Left(), -40);
  EXPECT_EQ(desk.Window(a->Handle())->bounds.top, 5000) << "nothing is clamped to the screen";
  EXPECT_EQ(desk.ZOrder(), z);
  EXPECT_EQ(desk.ActiveWindow(), b->Handle());
}

TEST_F(ToolkitTest, StayOnTopFormsStayAboveOrdinaryOnes) {
  // Takes the role of main form, leaving the two forms under test as ordinary ones.
  NewForm("main");
  TProbeForm* top = NewForm("top");
  // The style has to be set before the first Show. The plain form is shown afterwards and would
  // otherwise end up last in ZOrder, which is the topmost place.
  top->FormStyle = TFormStyle::fsStayOnTop;
  TProbeForm* plain = NewForm("plain");
  top->Show();
  plain->Show();
  EXPECT_EQ(desk.ZOrder().back(), top->Handle());
}

// Where a close handler raises (the guard ends it, reports the error, and nothing else happens:
// the window is neither hidden nor destroyed, and no quit is asked for).
enum class Raise : std::uint8_t { Nowhere, InGate, InOnClose };

struct CloseCase {
  const char* name;
  bool canClose;
  TCloseAction action;
  bool main;
  std::vector<std::string> expected;  // kWindow and kQuit lines after the close
  Raise raise = Raise::Nowhere;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class CloseTest : public ToolkitTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTest, CloseAsksTheGateThenOnCloseThenActs) {
  const CloseCase& c = GetParam();
  TProbeForm* main = NewForm("main");
  TProbeForm* other = NewForm("other");
  main->Show();
  // Shown last and therefore active, so the raising cases expect "activate other" once the report
  // box is gone, even when the main form is the one being closed.
  other->Show();
  TProbeForm* target = c.main ? main : other;
  std::vector<std::string> calls;
  target->OnCloseQuery = [&](TObject*, bool& can) {
    calls.push_back(std::string("query preset ") + (can ? "true" : "false"));
    if (c.raise == Raise::InGate) throw Exception("Boom");
    // Not reached when the gate raises, so the flag keeps its preset of true; the close must be
    // stopped by the error itself and not by the flag.
    can = c.canClose;
  };
  target->OnClose = [&](TObject*, TCloseAction& a) {
    calls.push_back(std::string("close preset ") + (a == TCloseAction::caHide ? "hide" : "?"));
    if (c.raise == Raise::InOnClose) throw Exception("Boom");
    a = c.action;
  };
  desk.boxAnswerer = [](const sim::BoxInfo&) { return sim::BoxReply{}; };
  desk.ClearTranscript();
  // As a close request from outside reaches a form: a close message, whose default processing
  // (when nothing handled it) destroys the window.
  desk.PostClose(target->Handle());
  // One pump is enough for follow-up messages too: the destruction that caFree leads to and the
  // quit posted by the main form both happen before it returns.
  app.ProcessMessages();
  std::vector<std::string> expectedCalls{"query preset true"};
  // OnClose is expected only after a gate that returned normally and agreed. A case that raises in
  // OnClose still logs its entry, because the log line comes before the throw.
  if (c.canClose && c.raise != Raise::InGate) expectedCalls.push_back("close preset hide");
  EXPECT_TRUE(SameTrace(expectedCalls, calls));
  EXPECT_TRUE(SameTrace(c.expected, desk.Lines(sim::kWindow | sim::kQuit)));
  const std::vector<std::string> report{"box \"Boom.\" caption=\"Test Title\" flags=0x10 owner=app"};
  EXPECT_TRUE(SameTrace(c.raise == Raise::Nowhere ? std::vector<std::string>{} : report, Boxes()));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CloseTest,
    ::testing::Values(CloseCase{"GateRefuses", false, TCloseAction::caHide, false, {}},
                      CloseCase{"OtherFormHides", true, TCloseAction::caHide, false, {"hide other"}},
                      CloseCase{"OtherFormFreedByRelease", true, TCloseAction::caFree, false, {"destroy other"}},
                      CloseCase{"ActionNoneKeepsIt", true, TCloseAction::caNone, false, {}},
                      CloseCase{"MainFormPostsQuit", true, TCloseAction::caHide, true, {"quit posted (0)", "quit taken"}},
                      CloseCase{"MainFormGateRefuses", false, TCloseAction::caHide, true, {}},
                      // The report took the activation; the window active before it has it back.
                      CloseCase{"OtherFormsGateRaises", true, TCloseAction::caHide, false, {"activate other"}, Raise::InGate},
                      CloseCase{"MainFormsGateRaises", true, TCloseAction::caHide, true, {"activate other"}, Raise::InGate},
                      CloseCase{"MainFormsOnCloseRaises", true, TCloseAction::caHide, true, {"activate other"}, Raise::InOnClose}),
    [](const ::testing::TestParamInfo<CloseCase>& i) { return std::string(i.param.name); });

// The log-off query asks the gate too: one that raises has given no consent.
TEST_F(ToolkitTest, AGateThatRaisesRefusesTheLogOffAndIsReported) {
  TProbeForm* main = NewForm("main");
  main->Show();
  main->OnCloseQuery = [](TObject*, bool&) { throw Exception("Boom"); };
  desk.boxAnswerer = [](const sim::BoxInfo&) { return sim::BoxReply{}; };
  try {
    EXPECT_FALSE(desk.QueryEndSession());
  } catch (const sim::ProcessEnded& e) {
    ADD_FAILURE() << "the log-off went through: " << e.why;
  }
  EXPECT_TRUE(SameTrace({"box \"Boom.\" caption=\"Test Title\" flags=0x10 owner=app"}, Boxes()));
  EXPECT_NE(desk.Window(main->Handle()), nullptr);
}

TEST_F(ToolkitTest, ReleaseDestroysTheFormOnlyWhenItsMessageIsDispatched) {
  TProbeForm* main = NewForm("main");
  TProbeForm* f = NewForm("f");
  f->Show();
  // Kept because f must not be used once the pump has run: the form is destroyed there, and the
  // handle is what remains to ask the desktop with.
  const HWND h = f->Handle();
  f->Release();
  EXPECT_NE(desk.Window(h), nullptr) << "still there right after Release";
  EXPECT_EQ(app.Forms().size(), 2u);
  app.ProcessMessages();
  EXPECT_EQ(desk.Window(h), nullptr);
  EXPECT_EQ(app.Forms().size(), 1u);
  EXPECT_EQ(app.Forms().front(), main);
}

TEST_F(ToolkitTest, CloseFromOutsideReachesTheGateAndTheApplicationWindowClosesTheMainForm) {
  TProbeForm* main = NewForm("main");
  TProbeForm* other = NewForm("other");
  main->Show();
  other->Show();
  std::vector<std::string> asked;
  bool allow = false;
  main->OnCloseQuery = [&](TObject*, bool& can) {
    asked.push_back("main");
    can = allow;
  };
  other->OnCloseQuery = [&](TObject*, bool& can) {
    asked.push_back("other");
    can = allow;
  };
  desk.At(10, [&] { desk.PostClose(other->Handle()); });
  desk.At(20, [&] { desk.PostClose(app.Handle()); });
  desk.At(30, [&] { EXPECT_FALSE(desk.QueryEndSession()); });
  desk.At(40, [&] {
    // Set before the close is posted, so the gate already agrees when the message is dispatched.
    // Of the four requests, the one at 10 asks "other", those at 20, 30 and 40 ask "main", and
    // only the last is granted.
    allow = true;
    desk.PostClose(app.Handle());
  });
  app.Run();
  // The log-off asks the first window that answers no and stops there.
  EXPECT_TRUE(SameTrace({"other", "main", "main", "main"}, asked));
  EXPECT_TRUE(other->Visible());
  EXPECT_TRUE(app.Terminated());
}

TEST_F(ToolkitTest, FontNameKeepsAtMost31Characters) {
  TFont font;
  font.SetName(std::string(40, 'A'));
  EXPECT_EQ(font.Name(), std::string(31, 'A'));
  // Eight characters, well within the limit, so a name of multi-byte characters must come back
  // unchanged.
  font.SetName("ＭＳ Ｐゴシック");
  EXPECT_EQ(font.Name(), "ＭＳ Ｐゴシック");
}

TEST_F(ToolkitTest, LabelSizesItselfToItsTextRightAfterACaptionOrFontChange) {
  TProbeForm* f = NewForm("f");
  TLabel* l = new TLabel(f);
  f->AddControl(l);
  l->Font.SetHeight(-12);
  l->SetCaption("ab");
  // Measured with the label's own font, so the expected width follows from the simulated desktop's
  // text metrics and not from a fixed number.
  const native::Size two = desk.MeasureText("ab", l->Font.Desc());
  EXPECT_EQ(l->Width(), two.cx);
  l->SetCaption("abcdef");
  EXPECT_EQ(l->Width(), desk.MeasureText("abcdef", l->Font.Desc()).cx);
  EXPECT_GT(l->Width(), two.cx);
  // Changing the font object directly, without touching the caption, must resize the label as
  // well. The negative height of -24 gives a label 24 high.
  l->Font.SetHeight(-24);
  EXPECT_EQ(l->Height(), 24);
}

}  // namespace

// Windows 7 and 8 fly anywhere in 32 bits: a moved rectangle keeps its size, its far edges wrapping.
TEST(RectTest, MovedToKeepsTheSizeAcrossTheWrap) {
  struct Case {
    int x, y;
    native::Rect want;
  };
  const native::Rect window{0, 0, 122, 82};
  // In the third case the right edge is 2147483547 + 122 = 2147483669, which passes the 32-bit
  // maximum and wraps to -2147483648 + 21. The fourth does the same for the bottom edge, and the
  // last starts from the minimum, where nothing wraps.
  const Case cases[] = {
      {300, 200, {300, 200, 422, 282}},
      {-50, -10, {-50, -10, 72, 72}},
      {2147483647 - 100, 0, {2147483647 - 100, 0, -2147483648 + 21, 82}},
      {0, 2147483647, {0, 2147483647, 122, -2147483648 + 81}},
      {-2147483648, -2147483648, {-2147483648, -2147483648, -2147483648 + 122, -2147483648 + 82}},
  };
  for (const Case& c : cases) {
    const native::Rect moved = window.MovedTo(c.x, c.y);
    EXPECT_EQ(moved, c.want) << c.x << "," << c.y;
    // The size is read from edges that may lie on both sides of the wrap, so right minus left has
    // to wrap back to 122 even when right is negative and left is large.
    EXPECT_EQ(moved.Width(), 122) << c.x << "," << c.y;
    EXPECT_EQ(moved.Height(), 82) << c.x << "," << c.y;
  }
}
