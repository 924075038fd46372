// The retire control and the finale as whole runs on the simulated desktop, the icon's record,
// and what the next start says after each kind of end.
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "run_kit.h"

using native::IDNO;
using native::IDOK;
using native::IDYES;
using runkit::Boxes;
using runkit::CongratulationBox;
using runkit::ErrorBox;
using runkit::GreetingBox;
using runkit::QuestionBox;
using runkit::Rec;
using runkit::Record;
using runkit::RecordOf;
using testkit::Only;
using testkit::SameTrace;

namespace {

const std::string kCreate = "create Software\\Quillfenworks\\Whirligo\\KABLOOEY";
constexpr std::uint64_t kLaterEndForCases = 6000;  // RunTest::kLaterEnd, for tables outside the fixture

// --- The icon's record ------------------------------------------------------------------------

class TrayIconTest : public testkit::DesktopTest {
 protected:
  testkit::ToolkitHost host{desk};
  TForm1* form = nullptr;
  void SetUp() override { host.app().CreateForm(form); }
};

TEST_F(TrayIconTest, AddFillsTheRecordAndCutsTheTipToSixtyThreeUnits) {
  struct Case {
    const char* name;
    std::string tip;
    bool absent;
    std::u16string expected;
  };
  const std::string smile = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
  const std::u16string smile16 = u"\U0001F600";
  std::string jp64;
  for (int i = 0; i < 64; ++i) jp64 += "あ";
  const Case cases[] = {
      {"absent", "", true, u""},
      {"retire", "リタイア！", false, u"リタイア！"},
      {"63 units kept", std::string(63, 'a'), false, std::u16string(63, u'a')},
      {"64 units cut after the 63rd", std::string(64, 'a'), false, std::u16string(63, u'a')},
      {"100 units", std::string(100, 'b'), false, std::u16string(63, u'b')},
      {"64 three-byte characters", jp64, false, std::u16string(63, u'あ')},
      {"pair ending at unit 63 kept", std::string(61, 'a') + smile, false, std::u16string(61, u'a') + smile16},
      {"pair across the cut dropped whole", std::string(62, 'a') + smile, false, std::u16string(62, u'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form->AddTrayIcon(form->Handle(), 5, 0x77, c.absent ? nullptr : c.tip.c_str());
    const auto icon = desk.Icon();
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->hWnd, form->Handle());
    EXPECT_EQ(icon->uID, 5u);
    EXPECT_EQ(icon->uFlags, 7u);
    EXPECT_EQ(icon->uCallbackMessage, 0x400u);
    EXPECT_EQ(icon->hIcon, 0x77u);
    EXPECT_TRUE(icon->szTip == c.expected) << "got " << icon->szTip.size() << " units";
    form->RemoveTrayIcon(form->Handle(), 6);  // another identifier: not ours
    EXPECT_TRUE(desk.Icon().has_value());
    form->RemoveTrayIcon(form->Handle(), 5);
    EXPECT_FALSE(desk.Icon().has_value());
  }
}

// --- Whole runs -------------------------------------------------------------------------------

class RunTest : public testkit::DesktopTest {
 protected:
  // A later run (n = MAJIN + 1) whose start-up ends at 6000 when the greeting is answered at once.
  static constexpr std::uint64_t kLaterEnd = 6000;
  static constexpr std::uint64_t kFirstEnd = 8000;

  void SetUp() override { runkit::AnswerAll(desk); }
  void IconAt(std::uint64_t t, std::uint32_t msg = native::WM_LBUTTONUP) {
    desk.At(t, [this, msg] { desk.IconEvent(msg); });
  }
  void KillAt(std::uint64_t t) {
    desk.At(t, [this] { desk.Kill("done looking"); });
  }
  // Answers: OK to everything, the question by the given answers in turn (then No).
  void Answers(std::vector<int> questions, std::uint32_t questionAfter = 0) {
    auto left = std::make_shared<std::vector<int>>(std::move(questions));
    desk.boxAnswerer = [left, questionAfter](const sim::BoxInfo& b) {
      if (b.text != runkit::kQuestionText) return sim::BoxReply{IDOK, 0, {}};
      int a = IDNO;
      if (!left->empty()) {
        a = left->front();
        left->erase(left->begin());
      }
      return sim::BoxReply{a, questionAfter, {}};
    };
  }
  // The lines of the kinds given that come after the first line starting with `from`.
  std::vector<std::string> After(std::uint32_t kinds, const std::string& from, std::initializer_list<std::string> prefixes) {
    const auto all = desk.Lines(kinds);
    std::vector<std::string> tail;
    bool on = false;
    for (const std::string& l : all) {
      if (!on && l.rfind(from, 0) == 0) on = true;
      if (on) tail.push_back(l);
    }
    return Only(tail, prefixes);
  }
};

// Only a left or right button's release over the icon asks.
struct IconMessageCase {
  std::uint32_t msg;
  bool asks;
};

void PrintTo(const IconMessageCase& c, std::ostream* os) { *os << "0x" << std::hex << c.msg; }

class IconMessageTest : public RunTest, public ::testing::WithParamInterface<IconMessageCase> {};

TEST_P(IconMessageTest, OnlyAButtonReleaseOverTheIconAsks) {
  const IconMessageCase& c = GetParam();
  runkit::PutRecord(desk, 2, 0);
  IconAt(kLaterEnd + 500, c.msg);
  KillAt(kLaterEnd + 2000);
  sim::RunProgram(desk);
  std::vector<std::string> expected{GreetingBox("3", runkit::kClearedSuffix)};
  if (c.asks) expected.push_back(QuestionBox());
  EXPECT_TRUE(SameTrace(expected, Boxes(desk)));
  EXPECT_EQ(RecordOf(desk), Rec(3, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Icon, IconMessageTest,
    ::testing::Values(IconMessageCase{native::WM_MOUSEMOVE, false}, IconMessageCase{native::WM_LBUTTONDOWN, false},
                      IconMessageCase{native::WM_LBUTTONUP, true}, IconMessageCase{native::WM_LBUTTONDBLCLK, false},
                      IconMessageCase{native::WM_RBUTTONDOWN, false}, IconMessageCase{native::WM_RBUTTONUP, true},
                      IconMessageCase{native::WM_RBUTTONDBLCLK, false}),
    [](const ::testing::TestParamInfo<IconMessageCase>& i) { return "Message" + std::to_string(i.param.msg); });

TEST_F(RunTest, RetireNoChangesNothingAndTheIconAnswersAgain) {
  runkit::PutRecord(desk, 2, 0);
  Answers({IDNO, IDNO}, 500);
  struct Seen {
    std::vector<native::Point> at;
    std::uint64_t fires = 0;
  };
  auto snapshot = [this] {
    Seen s;
    for (int n = 2; n <= 8; ++n) s.at.push_back({RosterWindow(n)->Left(), RosterWindow(n)->Top()});
    s.fires = desk.TimerFires();
    return s;
  };
  Seen opened, during;
  desk.At(kLaterEnd + 400, [this] { desk.Click(Form3->Handle(), testkit::LabelCentre(*Form3)); });
  IconAt(kLaterEnd + 500);
  desk.At(kLaterEnd + 501, [&] { opened = snapshot(); });  // inside the question's loop
  desk.At(kLaterEnd + 900, [&] { during = snapshot(); });
  bool checked = false;
  desk.At(kLaterEnd + 1500, [&] {
    checked = true;
    EXPECT_EQ(Form3->ClickCount, 1);
    EXPECT_EQ(Form3->Label1->Font.Color(), clYellow);
    EXPECT_TRUE(Form3->Visible());
    EXPECT_TRUE(Form1->Timer1->Enabled());
    EXPECT_FALSE(Form1->Busy);
    EXPECT_NE(Form1->ClickCount, 3);
    EXPECT_TRUE(desk.Icon().has_value());
  });
  IconAt(kLaterEnd + 2000, native::WM_RBUTTONUP);
  KillAt(kLaterEnd + 4000);
  EXPECT_EQ(sim::RunProgram(desk).why, "done looking");

  EXPECT_TRUE(checked);
  // Opened from the main loop, with the timer on: the windows go on moving under the question.
  EXPECT_GT(during.fires, opened.fires);
  EXPECT_NE(during.at, opened.at);
  EXPECT_TRUE(SameTrace({GreetingBox("3", runkit::kClearedSuffix), QuestionBox(), QuestionBox()}, Boxes(desk)));
  EXPECT_EQ(RecordOf(desk), Rec(3, 1));
}

// A press on a label, then the retire question (the icon's callback) opens, then the release: a
// click is a press and a release over the label with no box in between. When the box opens, the
// program's windows are disabled and told to cancel what the mouse was doing.
struct PressCase {
  const char* name;
  bool question;                // the icon is clicked 10 ms after the press; the question is open 500 ms
  std::uint64_t releaseAfter;   // ms after the press
  std::int32_t clicks;
};
void PrintTo(const PressCase& c, std::ostream* os) { *os << c.name; }

class PressTest : public RunTest, public ::testing::WithParamInterface<PressCase> {};

TEST_P(PressTest, ABoxBetweenPressAndReleaseCancelsTheClick) {
  const PressCase& c = GetParam();
  runkit::PutRecord(desk, 2, 0);
  Answers({IDNO}, 500);
  const std::uint64_t press = kLaterEnd + 400;
  desk.At(press, [this] { desk.Press(Form3->Handle(), testkit::LabelCentre(*Form3)); });
  if (c.question) IconAt(press + 10);
  desk.At(press + c.releaseAfter, [this] { desk.Release(Form3->Handle(), testkit::LabelCentre(*Form3)); });
  std::int32_t clicks = -1;
  desk.At(press + 1000, [&] {
    clicks = Form3->ClickCount;
    desk.Kill("done looking");
  });
  sim::RunProgram(desk);
  EXPECT_EQ(clicks, c.clicks);
  const std::size_t questions = c.question ? 1 : 0;
  EXPECT_EQ(Boxes(desk).size(), 1 + questions) << "the greeting and the question";
}

INSTANTIATE_TEST_SUITE_P(Label, PressTest,
                         ::testing::Values(PressCase{"NoBoxTheClickCounts", false, 200, 1},
                                           PressCase{"ReleasedWhileTheBoxIsOpen", true, 200, 0},
                                           PressCase{"ReleasedAfterTheBoxClosed", true, 700, 0}),
                         [](const ::testing::TestParamInfo<PressCase>& i) { return std::string(i.param.name); });

struct YesCase {
  const char* name;
  bool windowOneHiddenFirst;
};

void PrintTo(const YesCase& c, std::ostream* os) { *os << c.name; }

class RetireYesTest : public RunTest, public ::testing::WithParamInterface<YesCase> {};

TEST_P(RetireYesTest, StopsRecordsRemovesTheIconAndEndsTheRun) {
  runkit::PutRecord(desk, 6, 0);
  Answers({IDYES});
  desk.SetRecordMask(sim::kAll & ~sim::kMove);
  if (GetParam().windowOneHiddenFirst) {
    desk.At(kLaterEnd + 200, [this] {
      for (int i = 0; i < 3; ++i) desk.Click(Form1->Handle(), testkit::LabelCentre(*Form1));
    });
  }
  IconAt(kLaterEnd + 500);
  const sim::Outcome out = sim::RunProgram(desk);
  EXPECT_FALSE(out.ended) << out.why;
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_TRUE(SameTrace({QuestionBox(), "answer 6", "timer off 1", kCreate + " ok", "set RINGO=2 ok", "close",
                         "icon delete hwnd=1 id=0", "quit posted (0)", "quit taken", "process exit 0"},
                        After(sim::kAll, "box \"" + runkit::kQuestionText,
                              {"box", "answer", "timer", "tick", "create", "set", "query", "close", "icon", "quit",
                               "process"})));
  EXPECT_EQ(RecordOf(desk), Rec(7, 2));
}

INSTANTIATE_TEST_SUITE_P(Retire, RetireYesTest,
                         ::testing::Values(YesCase{"WindowOneUp", false}, YesCase{"WindowOneAlreadyHidden", true}),
                         [](const ::testing::TestParamInfo<YesCase>& i) { return std::string(i.param.name); });

// However the icon's callback arrives, a confirmed retire ends the process at once: the shell sends it,
// so its handler runs inside the main loop's wait or peek and takes the quit request there; a robot's
// post takes the ordinary way. A later scripted end stands by, so a loop left waiting shows as that end,
// or as a process that ends later than the answer.
struct ArrivalCase {
  const char* name;
  std::uint64_t at;  // a later run's start-up ends at 6000; its last pause runs from 4000
  bool posted;
  bool secondClickWhileAsking;
};

void PrintTo(const ArrivalCase& c, std::ostream* os) { *os << c.name; }

class RetireArrivalTest : public RunTest, public ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(RetireArrivalTest, AConfirmedRetireEndsTheProcessWhenTheQuestionIsAnswered) {
  const ArrivalCase& c = GetParam();
  runkit::PutRecord(desk, 6, 0);
  Answers({IDYES}, 700);
  desk.At(c.at, [this, &c] { c.posted ? desk.PostIconEvent(native::WM_LBUTTONUP) : desk.IconEvent(native::WM_LBUTTONUP); });
  if (c.secondClickWhileAsking) desk.At(c.at + 300, [this] { desk.IconEvent(native::WM_RBUTTONUP); });
  KillAt(kLaterEnd + 60000);
  const sim::Outcome out = sim::RunProgram(desk);
  ASSERT_FALSE(out.ended) << out.why;
  EXPECT_EQ(out.exitCode, 0);
  const auto answered = runkit::TimeOf(desk, "answer 6");
  const auto exited = runkit::TimeOf(desk, "process exit");
  ASSERT_TRUE(answered && exited);
  EXPECT_EQ(*exited, *answered) << "the process must end as soon as the question is answered";
  EXPECT_TRUE(SameTrace({GreetingBox("7", runkit::kClearedSuffix), QuestionBox()}, Boxes(desk)));
  EXPECT_EQ(RecordOf(desk), Rec(7, 2));
}

INSTANTIATE_TEST_SUITE_P(
    Retire, RetireArrivalTest,
    ::testing::Values(ArrivalCase{"SentWhileTheMainLoopWaits", kLaterEndForCases + 510, false, false},
                      ArrivalCase{"SentWhileTheMainLoopWaitsThenAgainWhileAsking", kLaterEndForCases + 510, false, true},
                      // Held during the pause (nothing is taken then), handled in the main loop's first peek.
                      ArrivalCase{"SentDuringTheLastPauseOfTheStartUp", kLaterEndForCases - 1000, false, false},
                      ArrivalCase{"PostedToWindowOne", kLaterEndForCases + 510, true, false}),
    [](const ::testing::TestParamInfo<ArrivalCase>& i) { return std::string(i.param.name); });

TEST_F(RunTest, ADoubleClickAndMoreClicksWhileAskingGiveOneQuestion) {
  runkit::PutRecord(desk, 2, 0);
  Answers({IDNO}, 1000);
  desk.At(kLaterEnd + 500, [this] {
    for (std::uint32_t m : {native::WM_LBUTTONDOWN, native::WM_LBUTTONUP, native::WM_LBUTTONDBLCLK, native::WM_LBUTTONUP})
      desk.IconEvent(m);
  });
  IconAt(kLaterEnd + 900, native::WM_RBUTTONUP);  // while the question is open
  KillAt(kLaterEnd + 3000);
  sim::RunProgram(desk);
  EXPECT_TRUE(SameTrace({GreetingBox("3", runkit::kClearedSuffix), QuestionBox()}, Boxes(desk)));
}

// The mend: a retire whose record cannot be written is reported, and the run still ends.
TEST_F(RunTest, ARetireWhoseRecordCannotBeWrittenIsReportedAndStillEndsTheRun) {
  runkit::PutRecord(desk, 2, 0);
  Answers({IDYES});
  bool refuse = false;
  desk.regFault = [&refuse](sim::RegOp op, const std::string&, const std::string& name) -> long {
    return refuse && op == sim::RegOp::Set && name == "RINGO" ? native::ERROR_ACCESS_DENIED : native::ERROR_SUCCESS;
  };
  desk.At(kLaterEnd + 100, [&] { refuse = true; });
  IconAt(kLaterEnd + 500);
  const sim::Outcome out = sim::RunProgram(desk);
  EXPECT_FALSE(out.ended) << "ends by itself, not only from outside: " << out.why;
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_TRUE(SameTrace({QuestionBox(), "answer 6", "set RINGO=2 failed 5", ErrorBox("'RINGO' の設定に失敗しました"),
                         "answer 1", "icon delete hwnd=1 id=0", "quit posted (0)", "quit taken", "process exit 0"},
                        After(sim::kAll, "box \"" + runkit::kQuestionText,
                              {"box", "answer", "set", "icon", "quit", "process"})));
  EXPECT_EQ(RecordOf(desk), Rec(3, 1)) << "the record keeps saying the run did not end properly";

  desk.ClearTranscript();
  desk.regFault = nullptr;
  KillAt(desk.Now() + 3000);
  sim::RunProgram(desk);
  EXPECT_TRUE(SameTrace({GreetingBox("4", runkit::kRunningSuffix)}, Boxes(desk)));
}

TEST_F(RunTest, HidingTheLastWindowRunsTheFinaleAtTheNextTickNotInTheClick) {
  desk.SetRecordMask(sim::kAll & ~sim::kMove);
  // Between two ticks (they come every 50 ms from 8050 on).
  desk.At(kFirstEnd + 1010, [this] { runkit::DefeatAll(desk); });
  const sim::Outcome out = sim::RunProgram(desk);
  EXPECT_FALSE(out.ended) << out.why;
  EXPECT_EQ(out.exitCode, 0);

  const auto hidden = runkit::TimeOf(desk, "hide 8");
  const auto box = runkit::TimeOf(desk, "box \"" + runkit::kCongratulationText);
  ASSERT_TRUE(hidden && box);
  EXPECT_GT(*box, *hidden);
  EXPECT_LE(*box - *hidden, 50u);
  EXPECT_TRUE(SameTrace({"hide 8", "tick 1", "timer off 1", CongratulationBox(), "answer 1", kCreate + " ok",
                         "query MAJIN ok", "set RINGO=0 ok", "close", "icon delete hwnd=1 id=0", "quit posted (0)",
                         "quit taken", "timer on 1", "timer off 1", "process exit 0"},
                        After(sim::kAll, "hide 8",
                              {"hide 8", "tick", "timer", "box", "answer", "create", "query", "set", "close", "icon",
                               "quit", "process"})));
  EXPECT_EQ(RecordOf(desk), Rec(1, 0));
}

// Sequels on runs 5, 15, 25 (remainder with the counter's sign).
struct FinaleCase {
  std::int32_t run;
  bool sequel;
};

void PrintTo(const FinaleCase& c, std::ostream* os) { *os << "run " << c.run; }

class FinaleTest : public RunTest, public ::testing::WithParamInterface<FinaleCase> {};

TEST_P(FinaleTest, CongratulationThenTheSequelJokeOnRunsEndingInFive) {
  const FinaleCase& c = GetParam();
  runkit::PutRecord(desk, c.run - 1, 0);
  desk.At(kLaterEnd + 1000, [this] { runkit::DefeatAll(desk); });
  const sim::Outcome out = sim::RunProgram(desk);
  EXPECT_FALSE(out.ended) << out.why;
  std::vector<std::string> expected{CongratulationBox()};
  if (c.sequel) {
    expected.push_back(runkit::SequelBox());
    expected.push_back(runkit::RetractionBox());
  }
  auto boxes = Boxes(desk);
  ASSERT_FALSE(boxes.empty());
  boxes.erase(boxes.begin());  // the greeting
  EXPECT_TRUE(SameTrace(expected, boxes));
  EXPECT_EQ(RecordOf(desk), Rec(c.run, 0));
}

INSTANTIATE_TEST_SUITE_P(Run, FinaleTest,
                         ::testing::Values(FinaleCase{5, true}, FinaleCase{15, true}, FinaleCase{25, true},
                                           FinaleCase{4, false}, FinaleCase{10, false}, FinaleCase{6, false},
                                           FinaleCase{-5, false}, FinaleCase{-15, false}),
                         [](const ::testing::TestParamInfo<FinaleCase>& i) {
                           return (i.param.run < 0 ? "Minus" : "") + std::to_string(std::abs(i.param.run));
                         });

// A click already queued when the third one hid window 1 makes its count 4: the finale still ends the run.
TEST_F(RunTest, AFinaleWithWindowOnesCountAboveThreeEndsTheRun) {
  runkit::PutRecord(desk, 2, 0);
  int countAtFinale = 0;
  desk.boxAnswerer = [&](const sim::BoxInfo& b) {
    if (b.text == runkit::kCongratulationText) countAtFinale = Form1->ClickCount;
    return sim::BoxReply{};
  };
  desk.At(kLaterEnd + 1000, [this] {
    desk.Click(Form1->Handle(), testkit::LabelCentre(*Form1));  // the fourth, queued behind the third
    runkit::DefeatAll(desk);
  });
  const sim::Outcome out = sim::RunProgram(desk);
  EXPECT_FALSE(out.ended) << out.why;
  EXPECT_EQ(countAtFinale, 4);
  EXPECT_EQ(Only(Boxes(desk), {"box \"" + runkit::kCongratulationText}).size(), 1u) << "one finale";
  EXPECT_EQ(RecordOf(desk), Rec(3, 0));
}

// A retire confirmed while the congratulation is up: recorded and closed at once, but the finale
// then goes on, records the clean end and closes again.
TEST_F(RunTest, ARetireConfirmedDuringTheCongratulationIsOverwrittenByTheFinale) {
  runkit::PutRecord(desk, 4, 0);  // run 5: the sequel joke follows
  desk.boxAnswerer = [this](const sim::BoxInfo& b) {
    if (b.text == runkit::kCongratulationText) {
      desk.After(300, [this] { desk.IconEvent(native::WM_LBUTTONUP); });
      return sim::BoxReply{IDOK, 1000, {}};
    }
    return sim::BoxReply{b.text == runkit::kQuestionText ? IDYES : IDOK, 0, {}};
  };
  desk.At(kLaterEnd + 1000, [this] { runkit::DefeatAll(desk); });
  const sim::Outcome out = sim::RunProgram(desk);
  EXPECT_FALSE(out.ended) << out.why;
  EXPECT_TRUE(SameTrace({CongratulationBox(), QuestionBox(), "answer 6", kCreate + " ok", "set RINGO=2 ok", "close",
                         "icon delete hwnd=1 id=0", "quit posted (0)", "quit taken", "answer 1", kCreate + " ok",
                         "query MAJIN ok", "set RINGO=0 ok", "close", runkit::SequelBox(), "answer 1",
                         runkit::RetractionBox(), "answer 1", "icon delete (none) hwnd=1 id=0", "quit posted (0)",
                         "quit taken", "process exit 0"},
                        After(sim::kAll, "box \"" + runkit::kCongratulationText,
                              {"box", "answer", "create", "query", "set", "close", "icon delete", "quit",
                               "process"})));
  EXPECT_EQ(RecordOf(desk), Rec(5, 0));
}

// The key vanishes during the run. The finale creates it again and fails on MAJIN: the run goes on
// still, until a retire writes RINGO alone. A retire alone writes RINGO alone as well. Either way
// the next start fails on MAJIN.
struct DeletedCase {
  const char* name;
  bool finaleFirst;
  std::vector<std::string> boxes;  // after the greeting
};

void PrintTo(const DeletedCase& c, std::ostream* os) { *os << c.name; }

class KeyDeletedTest : public RunTest, public ::testing::WithParamInterface<DeletedCase> {};

TEST_P(KeyDeletedTest, TheRecordEndsWithRingoAloneAndTheNextStartFails) {
  const DeletedCase& c = GetParam();
  runkit::PutRecord(desk, 2, 0);
  Answers({IDYES});
  desk.At(kLaterEnd + 500, [this] { desk.RegDeleteKey(runkit::kRecordPath); });
  std::uint64_t iconAt = kLaterEnd + 1000;
  bool stillAfterError = false;
  if (c.finaleFirst) {
    desk.At(kLaterEnd + 1000, [this] { runkit::DefeatAll(desk); });
    iconAt = kLaterEnd + 3000;
    desk.At(kLaterEnd + 2900, [&] {
      // The error ended the finale before the close: nothing up, nothing ticking, still running.
      stillAfterError = !Form1->Timer1->Enabled() && !Form1->Visible() && desk.Icon().has_value();
    });
  }
  IconAt(iconAt);
  const sim::Outcome out = sim::RunProgram(desk);
  EXPECT_FALSE(out.ended) << out.why;
  if (c.finaleFirst) {
    EXPECT_TRUE(stillAfterError);
  }
  auto boxes = Boxes(desk);
  ASSERT_FALSE(boxes.empty());
  boxes.erase(boxes.begin());
  EXPECT_TRUE(SameTrace(c.boxes, boxes));
  EXPECT_EQ(RecordOf(desk), (Record{true, std::nullopt, 2}));

  desk.ClearTranscript();
  KillAt(desk.Now() + 3000);
  sim::RunProgram(desk);
  EXPECT_TRUE(SameTrace({ErrorBox("'MAJIN' の取得に失敗しました")}, Boxes(desk)));
}

INSTANTIATE_TEST_SUITE_P(
    Run, KeyDeletedTest,
    ::testing::Values(DeletedCase{"ThenFinaleThenRetire", true,
                                  {CongratulationBox(), ErrorBox("'MAJIN' の取得に失敗しました"), QuestionBox()}},
                      DeletedCase{"ThenRetire", false, {QuestionBox()}}),
    [](const ::testing::TestParamInfo<DeletedCase>& i) { return std::string(i.param.name); });

// What the next start says after each kind of end of a first run.
struct EndCase {
  const char* name;
  std::function<void(RunTest&, sim::Desktop&)> script;
  Record after;
  std::string suffix;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class NextStart : public RunTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(NextStart, GreetsByHowTheLastRunEnded) {
  const EndCase& c = GetParam();
  Answers({IDYES});
  c.script(*this, desk);
  sim::RunProgram(desk);
  EXPECT_EQ(RecordOf(desk), c.after);

  desk.ClearTranscript();
  KillAt(desk.Now() + 3000);
  sim::RunProgram(desk);
  EXPECT_TRUE(SameTrace({GreetingBox("2", c.suffix)}, Boxes(desk)));
}

INSTANTIATE_TEST_SUITE_P(
    End, NextStart,
    ::testing::Values(
        EndCase{"Finale", [](RunTest&, sim::Desktop& d) { d.At(9000, [&d] { runkit::DefeatAll(d); }); }, Rec(1, 0),
                runkit::kClearedSuffix},
        EndCase{"Retire", [](RunTest&, sim::Desktop& d) { d.At(9000, [&d] { d.IconEvent(native::WM_LBUTTONUP); }); },
                Rec(1, 2), runkit::kRetiredSuffix},
        EndCase{"KilledWhileRunning", [](RunTest&, sim::Desktop& d) { d.At(9000, [&d] { d.Kill(); }); }, Rec(1, 1),
                runkit::kRunningSuffix},
        EndCase{"KilledDuringTheSplash", [](RunTest&, sim::Desktop& d) { d.At(3000, [&d] { d.Kill(); }); }, Rec(1, 1),
                runkit::kRunningSuffix},
        EndCase{"KilledDuringTheCongratulation",
                [](RunTest&, sim::Desktop& d) {
                  d.At(9000, [&d] { runkit::DefeatAll(d); });
                  d.boxAnswerer = [&d](const sim::BoxInfo& b) -> std::optional<sim::BoxReply> {
                    if (b.text != runkit::kCongratulationText) return sim::BoxReply{};
                    d.After(100, [&d] { d.Kill(); });
                    return sim::BoxReply{IDOK, 1000, {}};
                  };
                },
                Rec(1, 1), runkit::kRunningSuffix}),
    [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

}  // namespace
