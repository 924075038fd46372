// The splash window's layout, and the start-up sequence as whole runs on the simulated desktop:
// greetings by run record, status captions by stage, pauses, windows revealed in three groups,
// the icon and the taskbar button, the record afterwards, and a start-up cut short by the record.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "run_kit.h"

using native::Point;
using runkit::FirstRunBox;
using runkit::GreetingBox;
using runkit::NoticeBox;
using runkit::Rec;
using runkit::Record;
using runkit::RecordOf;
using testkit::Only;
using testkit::SameTrace;

namespace {

// --- Splash layout ----------------------------------------------------------------------------

class SplashTest : public testkit::DesktopTest {
 protected:
  // Must stay declared before splash: members are built in declaration order, and the splash's
  // initializer calls host.app().
  testkit::ToolkitHost host{desk};
  TSplash* splash = new TSplash(&host.app());  // owned by the application, freed with it
};

// Checks the splash as its constructor leaves it. Nothing here shows the window, so the sizes,
// fonts and Visible() are those set up before any paint or placement.
TEST_F(SplashTest, StoredLayout) {
  EXPECT_EQ(splash->Name, "Splash");
  EXPECT_EQ(splash->BorderStyle, TBorderStyle::bsNone);
  EXPECT_EQ(splash->FormStyle, TFormStyle::fsStayOnTop);
  EXPECT_EQ(splash->Position, TPosition::poScreenCenter);
  EXPECT_EQ((native::Size{splash->Width(), splash->Height()}), (native::Size{427, 273}));
  EXPECT_EQ(splash->Font.Name(), "Arial");
  EXPECT_EQ(splash->Font.Height(), -21);
  EXPECT_EQ(splash->Font.Style(), fsBold);
  EXPECT_EQ(splash->Font.Color(), clBlack);
  EXPECT_FALSE(splash->Visible());

  // The panel is the form's one direct child and the labels hang below it. The vector comparisons
  // also fix the child order, so re-parenting or reordering a control fails here even if the
  // picture looks the same.
  EXPECT_EQ(splash->Controls(), std::vector<TControl*>{splash->Panel1});
  EXPECT_EQ(splash->Panel1->Align, TAlign::alClient);
  EXPECT_EQ(splash->Panel1->FormRect(), (native::Rect{0, 0, 427, 273}));
  EXPECT_EQ(splash->Panel1->BevelOuter, TBevelCut::bvRaised);
  EXPECT_EQ(splash->Panel1->BevelInner, TBevelCut::bvRaised);
  EXPECT_EQ(splash->Panel1->BevelWidth, 1);
  EXPECT_EQ(splash->Panel1->Color, clBtnFace);
  const std::vector<TControl*> labels{splash->Label1, splash->Label2, splash->Label3, splash->Label4};
  EXPECT_EQ(splash->Panel1->Children(), labels);

  struct LabelCase {
    TLabel* label;
    Point at;
    const char* caption;
    int height;
    std::uint8_t style;
    TColor color;
  };
  // The blank at the end of "KABLOOEY " belongs to the caption: it is compared exactly, and it is
  // also part of the text measured for the label's width below.
  const LabelCase cases[] = {
      {splash->Label1, {128, 40}, "Whirligo", -21, fsBold, clBlack},
      {splash->Label2, {40, 80}, "KABLOOEY ", -48, fsItalic, clRed},
      {splash->Label3, {88, 144}, "(C) Quillfenworks", -21, fsUnderline, clBlue},
      {splash->Label4, {151, 216}, "Now Loading...", -19, 0, clBlack},
  };
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(c.caption);
    EXPECT_EQ((Point{c.label->Left(), c.label->Top()}), c.at);
    EXPECT_EQ(c.label->Caption(), c.caption);
    EXPECT_EQ(c.label->Font.Name(), "Arial");
    EXPECT_EQ(c.label->Font.Charset(), ANSI_CHARSET);
    EXPECT_EQ(c.label->Font.Height(), c.height);
    EXPECT_EQ(c.label->Font.Style(), c.style);
    EXPECT_EQ(c.label->Font.Color(), c.color);
    EXPECT_TRUE(c.label->AutoSize);
    // AutoSize means the label's size must equal the desktop's own measurement of the caption in
    // the label's font. No pixel sizes are written down, so a change of the simulated text metrics
    // does not break the table.
    EXPECT_EQ((native::Size{c.label->Width(), c.label->Height()}), desk.MeasureText(c.caption, c.label->Font.Desc()));
    EXPECT_FALSE(c.label->Transparent);
    EXPECT_EQ(c.label->Color, clBtnFace);
  }
}

// Each case builds a new splash on a screen of another size, shows it, and then shows it again on
// a larger screen to see that its place is kept.
TEST_F(SplashTest, CentredAtFirstShowNeverNegativeAndAboveOrdinaryWindows) {
  struct Case {
    int w, h;
    Point at;
  };
  // Expected place is (screen - splash) / 2 on each axis, with negative results raised to 0. For
  // 800x600: (800 - 427) / 2 = 186 and (600 - 273) / 2 = 163. For 1000x250: 573 / 2 = 286, while
  // 250 - 273 is negative and gives 0. The axes are limited independently, which the last two rows
  // show.
  const Case cases[] = {{800, 600, {186, 163}},
                        {1024, 768, {298, 247}},
                        {428, 274, {0, 0}},     // halves truncated
                        {300, 200, {0, 0}},     // smaller than the splash both ways
                        {1000, 250, {286, 0}},  // too low only
                        {400, 1000, {0, 363}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    // Must come before the Show below, since the place is worked out from the screen size at the
    // first show.
    desk.SetScreenSize(c.w, c.h);
    // A fresh splash for each size, because one that has been shown keeps its place. The
    // application owns it, so nothing is deleted here.
    auto* s = new TSplash(&host.app());
    TForm* ordinary = nullptr;
    host.app().CreateForm(ordinary);
    ordinary->SetClientSize(50, 50);
    s->Show();
    ordinary->Show();  // shown later, still below
    const sim::WindowState* w = desk.Window(s->Handle());
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->topmost);
    EXPECT_EQ(w->bounds, (native::Rect{c.at.x, c.at.y, c.at.x + 427, c.at.y + 273}));
    // The last entry of ZOrder() is the frontmost window. A plain window shown later would
    // normally end up there, so this holds because the splash is topmost.
    EXPECT_EQ(desk.ZOrder().back(), s->Handle());
    // Only the first show places it.
    s->Hide();
    // Growing the screen by 200 both ways would move the centre. At 800x600 a second centring
    // would give (286, 263) instead of (186, 163), so placing the splash again would be noticed.
    desk.SetScreenSize(c.w + 200, c.h + 200);
    s->Show();
    EXPECT_EQ((Point{s->Left(), s->Top()}), c.at);
  }
}

// The panel, its bevels and the labels' backgrounds are in the user's colour scheme as it stands when
// painted (the scheme may change while the splash is up).
TEST_F(SplashTest, PanelAndLabelsPaintInTheSystemsColoursOfTheMoment) {
  splash->Show();
  struct Scheme {
    TColor face, light, dark;
  };
  // Both schemes are applied to the same window without showing it again, so colours remembered
  // from creation or from the first paint would fail the second round. The first scheme uses
  // unlikely colours, which a fixed colour cannot match by chance.
  for (const Scheme s : {Scheme{0x21AA4D, 0x0AF0FA, 0x5A1478}, Scheme{0xF0F0F0, 0xFFFFFF, 0xA0A0A0}}) {
    SCOPED_TRACE(s.face);
    desk.SetSysColor(native::COLOR_BTNFACE, s.face);
    desk.SetSysColor(native::COLOR_BTNHIGHLIGHT, s.light);
    desk.SetSysColor(native::COLOR_BTNSHADOW, s.dark);
    const sim::Pixels px = desk.Render(splash->Handle());
    ASSERT_EQ(px.width, 427);
    ASSERT_EQ(px.height, 273);
    // Both bevels are one pixel wide: column and row 0 are the outer one, 1 the inner one, and the
    // panel's face starts at 2. The far corner mirrors this, with (426, 272) as the last pixel of
    // a 427x273 window.
    EXPECT_EQ(px.At(0, 0), s.light) << "outer bevel, light";
    EXPECT_EQ(px.At(1, 1), s.light) << "inner bevel, light";
    EXPECT_EQ(px.At(426, 272), s.dark) << "outer bevel, dark";
    EXPECT_EQ(px.At(425, 271), s.dark) << "inner bevel, dark";
    EXPECT_EQ(px.At(2, 2), s.face) << "panel";
    EXPECT_EQ(px.At(400, 260), s.face) << "panel";
    for (const TLabel* l : {splash->Label1, splash->Label2, splash->Label3, splash->Label4}) {
      const native::Rect r = l->FormRect();
      // FormRect() is in form coordinates, the same as the rendered pixels, so the label's
      // rectangle can index the picture directly. One sample near the top left hits background and
      // one near the bottom left hits the text's ink.
      EXPECT_EQ(px.At(r.left + 2, r.top + 2), s.face) << l->Name << ": background is the panel's";
      EXPECT_EQ(px.At(r.left + 3, r.bottom - 2), l->Font.Color()) << l->Name << ": ink";
    }
    // None of the colours in either scheme is clSilver, nor is any label's font colour, so a
    // single such pixel means a colour that does not follow the scheme.
    EXPECT_EQ(std::count(px.data.begin(), px.data.end(), clSilver), 0) << "no fixed silver anywhere";
  }
}

// --- The start-up as whole runs ---------------------------------------------------------------

// What the screen shows during one pause of the start-up (nothing changes while it lasts).
struct Pause {
  // Length of the pause as passed to the sleep call, in virtual milliseconds; `at` is the virtual
  // time when it began.
  std::uint32_t ms = 0;
  std::uint64_t at = 0;
  // The splash fields keep their defaults (empty or 0) if no splash exists when the pause begins.
  std::string caption;
  std::string font;  // "face charset"
  int left = 0;
  int width = 0;
  // Measured at the same moment and in the label's font of that moment, since the third caption
  // may come in another font. Comparing it with `width` shows that the label was resized after its
  // text and font changed.
  int expectedWidth = 0;
  bool busy = false;
  std::vector<int> visible;  // roaming windows up
  // Index 0 is window 1, so counts[1] belongs to window 2. `visible`, by contrast, holds window
  // numbers.
  std::vector<int> counts;   // ClickCount of windows 1..8
  bool icon = false;
  bool taskbarButton = false;
};

// Base of the whole-run tests. SetUp hooks the desktop's sleep call so that each pause of the
// program adds one snapshot to `pauses`. RunUntil then drives one process, and the test compares
// the snapshots and the transcript afterwards.
class StartupTest : public testkit::DesktopTest {
 protected:
  std::vector<Pause> pauses;

  void SetUp() override {
    runkit::AnswerAll(desk);
    // Called as a sleep begins, so the snapshot shows what the program did just before it,
    // including messages handled by the pump ahead of the pause. It reads Form1 and the roster
    // windows directly, so they must exist before the program's first sleep.
    desk.onSleep = [this](std::uint32_t ms) {
      Pause p;
      p.ms = ms;
      p.at = desk.Now();
      if (TSplash* s = runkit::FindSplash()) {
        p.caption = s->Label4->Caption();
        p.font = s->Label4->Font.Name() + " " + std::to_string(s->Label4->Font.Charset());
        p.left = s->Label4->Left();
        p.width = s->Label4->Width();
        p.expectedWidth = desk.MeasureText(p.caption, s->Label4->Font.Desc()).cx;
      }
      p.busy = Form1->Busy;
      for (int n = 1; n <= 8; ++n) {
        if (RosterWindow(n)->Visible()) p.visible.push_back(n);
        p.counts.push_back(RosterWindow(n)->ClickCount);
      }
      p.icon = desk.Icon().has_value();
      p.taskbarButton = desk.IsWindowVisible(Application->Handle());
      pauses.push_back(p);
    };
  }
  // Runs one process, ended from outside at `killAt` (the run itself never ends by itself).
  sim::Outcome RunUntil(std::uint64_t killAt) {
    // Scheduled before the run because RunProgram returns only once the process has ended. The
    // reason given here comes back as the outcome's `why`, which lets a test tell this planned end
    // from an earlier one.
    desk.At(killAt, [this] { desk.Kill("done looking"); });
    return sim::RunProgram(desk);
  }
  // Transcript lines with their times, for the given kinds and prefixes.
  std::vector<std::string> Timed(std::uint32_t kinds, std::initializer_list<std::string> prefixes) {
    // Collects matching transcript entries as "time text", for example "3000 show 2 at (339,259)",
    // in transcript order. The break after a match keeps an entry from being listed twice when
    // several prefixes fit it.
    std::vector<std::string> out;
    for (const sim::Entry& e : desk.Transcript()) {
      if (!(e.kind & kinds)) continue;
      // rfind with position 0 can match only at the start of the text, so this is a plain prefix
      // test: "show" takes in "show app" as well as "show 1".
      for (const std::string& p : prefixes)
        if (e.text.rfind(p, 0) == 0) {
          out.push_back(std::to_string(e.time) + " " + e.text);
          break;
        }
    }
    return out;
  }
};

// Each caption array has one entry per pause, in order. The texts are compared letter for letter
// with the label, so a change of wording in the program has to be made here too.
const char* const kFirstCaptions[] = {"Now Loading...", "They were parted by an unescapable destiny.",
                                      "This is just the begining of the worst nightmare."};
const char* const kLaterCaptions[] = {"You once again stepped into", "the world of survival horror.", "Good luck..."};
const char* const kTenthCaptions[] = {"G... G-Virus...", "I have to bring it to Umbrella.",
                                      "BIOHAZARD2 The豆腐survival より抜粋(一部改)"};

// One start: `setup` prepares the registry before the process runs, and the rest is what must be
// seen. `boxes` lists the message boxes in order, and `after` is the record once the process has
// been killed.
struct StartCase {
  const char* name;
  std::function<void(sim::Desktop&)> setup;
  std::vector<std::string> boxes;
  // Points at an array of three captions. The length is not carried along, and the test reads
  // entries 0 to 2, so each array used here needs at least three.
  const char* const* captions;
  bool japaneseThird;  // the third caption in the Japanese face and character set
  std::vector<std::uint32_t> sleeps;
  Record after;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of the raw bytes of the struct. It has to stay in the same namespace as the type; the
// other PrintTo functions work the same way.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartTest : public StartupTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartTest, GreetsByRecordThenCaptionsAndPausesThenWritesTheRun) {
  const StartCase& c = GetParam();
  c.setup(desk);
  // Well past the end of the sequence: the pauses add up to 8000 on a first run and 6000 on a
  // later one. Anything that slept a fourth time before then would be counted below.
  const sim::Outcome out = RunUntil(30000);
  EXPECT_EQ(out.why, "done looking");

  EXPECT_TRUE(SameTrace(c.boxes, runkit::Boxes(desk)));
  // An ASSERT, because the loop below indexes three snapshots and would read past the end if there
  // were fewer.
  ASSERT_EQ(pauses.size(), 3u);
  std::vector<std::string> captions, sleeps, fonts;
  for (std::size_t i = 0; i < 3; ++i) {
    const Pause& p = pauses[i];
    captions.push_back(p.caption);
    sleeps.push_back(std::to_string(p.ms));
    fonts.push_back(p.font);
    EXPECT_EQ(p.width, p.expectedWidth) << "stage " << i + 1 << ": sized to its caption";
    // The label is centred again for each caption in the 427 wide panel. A caption 100 wide
    // belongs at (427 - 100) / 2 = 163.
    EXPECT_EQ(p.left, (427 - p.width) / 2) << "stage " << i + 1 << ": centred";
  }
  EXPECT_TRUE(SameTrace({c.captions[0], c.captions[1], c.captions[2]}, captions));
  std::vector<std::string> expectedSleeps;
  for (std::uint32_t ms : c.sleeps) expectedSleeps.push_back(std::to_string(ms));
  EXPECT_TRUE(SameTrace(expectedSleeps, sleeps));
  // The strings are "face charset": 0 is ANSI_CHARSET and 128 is SHIFTJIS_CHARSET. The first two
  // stages stay in Arial even on the runs whose third caption is Japanese.
  EXPECT_TRUE(SameTrace({"Arial 0", "Arial 0", c.japaneseThird ? "ＭＳ Ｐゴシック 128" : "Arial 0"}, fonts));
  // RINGO is expected to be 1 after a run ended from outside, and that is the value which makes
  // the next start greet with the running suffix, as in AfterNoOrderlyEnd.
  EXPECT_EQ(RecordOf(desk), c.after);
}

// Makes a setup step that stores MAJIN = m and RINGO = r. The numbers are captured by value
// because the step is called long after this function has returned.
auto With(std::int32_t m, std::int32_t r) {
  return [m, r](sim::Desktop& d) { runkit::PutRecord(d, m, r); };
}
// A first run pauses 2000 + 3000 + 3000 = 8000 in all, a later one 3 x 2000 = 6000.
const std::vector<std::uint32_t> kFirstSleeps{2000, 3000, 3000};
const std::vector<std::uint32_t> kLaterSleeps{2000, 2000, 2000};

// On a later run the greeting names MAJIN + 1, and RINGO picks the suffix: 0 cleared, 1 running, 2
// retired, anything else tampered. Afterwards the record holds the new number and RINGO 1. So
// With(2, 2) greets with "3" and the retired suffix and leaves Rec(3, 1).
INSTANTIATE_TEST_SUITE_P(
    Record, StartTest,
    ::testing::Values(
        StartCase{"NoKey", [](sim::Desktop&) {}, {FirstRunBox(), NoticeBox()}, kFirstCaptions, false, kFirstSleeps, Rec(1, 1)},
        StartCase{"NoKeyWithTheEarlierEdition", [](sim::Desktop& d) { d.RegPutKey(runkit::kEarlierPath); }, {FirstRunBox()},
                  kFirstCaptions, false, kFirstSleeps, Rec(1, 1)},
        // MAJIN = 0 is a first run whatever RINGO says.
        StartCase{"MajinZero", With(0, 0), {FirstRunBox(), NoticeBox()}, kFirstCaptions, false, kFirstSleeps, Rec(1, 1)},
        StartCase{"MajinZeroRingoTampered", With(0, 77), {FirstRunBox(), NoticeBox()}, kFirstCaptions, false, kFirstSleeps,
                  Rec(1, 1)},
        // A key without full access is no record: a first run, and the record cannot be written.
        StartCase{"KeyWithoutFullAccess",
                  [](sim::Desktop& d) {
                    // The stored 5 and 0 would make a later run if they were read. Finding them
                    // unchanged afterwards shows that the failed write altered neither value.
                    runkit::PutRecord(d, 5, 0);
                    d.RegPutKey(runkit::kRecordPath, false);
                  },
                  {FirstRunBox(), NoticeBox()}, kFirstCaptions, false, kFirstSleeps, Rec(5, 0)},
        StartCase{"AfterFinale", With(1, 0), {GreetingBox("2", runkit::kClearedSuffix)}, kLaterCaptions, false,
                  kLaterSleeps, Rec(2, 1)},
        StartCase{"AfterNoOrderlyEnd", With(1, 1), {GreetingBox("2", runkit::kRunningSuffix)}, kLaterCaptions, false,
                  kLaterSleeps, Rec(2, 1)},
        StartCase{"AfterRetire", With(2, 2), {GreetingBox("3", runkit::kRetiredSuffix)}, kLaterCaptions, false,
                  kLaterSleeps, Rec(3, 1)},
        StartCase{"Tampered5", With(6, 5), {GreetingBox("7", runkit::kTamperedSuffix)}, kLaterCaptions, false,
                  kLaterSleeps, Rec(7, 1)},
        StartCase{"TamperedMinus1", With(6, -1), {GreetingBox("7", runkit::kTamperedSuffix)}, kLaterCaptions, false,
                  kLaterSleeps, Rec(7, 1)},
        // The earlier edition is never looked at on a later run.
        StartCase{"LaterRunWithTheEarlierEdition",
                  [](sim::Desktop& d) {
                    // On a first run this second key decides whether the notice box appears. Here
                    // it is present and must make no difference to the greeting.
                    runkit::PutRecord(d, 3, 0);
                    d.RegPutKey(runkit::kEarlierPath);
                  },
                  {GreetingBox("4", runkit::kClearedSuffix)}, kLaterCaptions, false, kLaterSleeps, Rec(4, 1)},
        // The tenth-run case: n % 10 == 0 (truncated) after a finale.
        StartCase{"Tenth", With(9, 0), {GreetingBox("10", runkit::kClearedSuffix)}, kTenthCaptions, true, kLaterSleeps,
                  Rec(10, 1)},
        StartCase{"Twentieth", With(19, 0), {GreetingBox("20", runkit::kClearedSuffix)}, kTenthCaptions, true,
                  kLaterSleeps, Rec(20, 1)},
        StartCase{"RunZero", With(-1, 0), {GreetingBox("0", runkit::kClearedSuffix)}, kTenthCaptions, true, kLaterSleeps,
                  Rec(0, 1)},
        StartCase{"RunMinusTen", With(-11, 0), {GreetingBox("-10", runkit::kClearedSuffix)}, kTenthCaptions, true,
                  kLaterSleeps, Rec(-10, 1)},
        // Not after a finale: ordinary captions even on a tenth run.
        StartCase{"TenthAfterNoOrderlyEnd", With(9, 1), {GreetingBox("10", runkit::kRunningSuffix)}, kLaterCaptions, false,
                  kLaterSleeps, Rec(10, 1)},
        StartCase{"TenthAfterRetire", With(9, 2), {GreetingBox("10", runkit::kRetiredSuffix)}, kLaterCaptions, false,
                  kLaterSleeps, Rec(10, 1)},
        StartCase{"TenthTampered", With(9, 5), {GreetingBox("10", runkit::kTamperedSuffix)}, kLaterCaptions, false,
                  kLaterSleeps, Rec(10, 1)},
        StartCase{"Eleventh", With(10, 0), {GreetingBox("11", runkit::kClearedSuffix)}, kLaterCaptions, false,
                  kLaterSleeps, Rec(11, 1)},
        // The counter wraps: after the largest number comes the smallest (-2147483648 % 10 is -8).
        StartCase{"CounterWraps", With(2147483647, 0), {GreetingBox("-2147483648", runkit::kClearedSuffix)},
                  kLaterCaptions, false, kLaterSleeps, Rec(-2147483647 - 1, 1)}),
    [](const ::testing::TestParamInfo<StartCase>& i) { return std::string(i.param.name); });

// The greeting comes before the record is touched for writing; reads and writes in their order.
struct OrderCase {
  // `lines` is the complete expected sequence of registry calls and boxes, filtered to the kinds
  // of line the test asks for.
  const char* name;
  std::function<void(sim::Desktop&)> setup;
  std::vector<std::string> lines;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class StartOrderTest : public StartupTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(StartOrderTest, RegistryAndBoxesInOrder) {
  GetParam().setup(desk);
  RunUntil(20000);
  // Registry and box lines are taken from the transcript together, so their order relative to each
  // other is kept. That is what shows the record being written after the answer and not before.
  const auto lines = Only(desk.Lines(sim::kRegistry | sim::kBox), {"open", "query", "create", "set", "close", "box",
                                                                    "answer"});
  EXPECT_TRUE(SameTrace(GetParam().lines, lines));
}

// Beginnings of transcript lines; the cases add the result. The doubled backslashes are C++
// escapes for single ones in the registry path.
const std::string kOpen = "open Software\\Quillfenworks\\Whirligo\\KABLOOEY";
const std::string kOpenEarlier = "open Software\\Quillfenworks\\Whirligo\\Spinflux";
const std::string kCreate = "create Software\\Quillfenworks\\Whirligo\\KABLOOEY";

// "failed 2" is Windows' file-not-found error and "answer 1" is IDOK. A key that could not be
// opened has no "close" line. The key opened for reading is closed before the greeting, and the
// record is opened anew with "create" for writing, so no handle stays open while a box waits for
// the user.
INSTANTIATE_TEST_SUITE_P(
    Start, StartOrderTest,
    ::testing::Values(
        OrderCase{"FirstRun",
                  [](sim::Desktop&) {},
                  {kOpen + " failed 2", FirstRunBox(), "answer 1", kOpenEarlier + " failed 2", NoticeBox(), "answer 1",
                   kCreate + " ok", "set MAJIN=1 ok", "set RINGO=1 ok", "close"}},
        OrderCase{"FirstRunByMajinZeroWithTheEarlierEdition",
                  [](sim::Desktop& d) {
                    // RINGO 2 is there to show that both values are read before MAJIN = 0 selects
                    // the first-run path. With the earlier key present its open succeeds, is
                    // closed again, and no notice box follows.
                    runkit::PutRecord(d, 0, 2);
                    d.RegPutKey(runkit::kEarlierPath);
                  },
                  {kOpen + " ok", "query MAJIN ok", "query RINGO ok", "close", FirstRunBox(), "answer 1",
                   kOpenEarlier + " ok", "close", kCreate + " ok", "set MAJIN=1 ok", "set RINGO=1 ok", "close"}},
        OrderCase{"LaterRun",
                  [](sim::Desktop& d) {
                    // The expected lines hold no attempt to open the earlier key, although it
                    // exists.
                    runkit::PutRecord(d, 3, 2);
                    d.RegPutKey(runkit::kEarlierPath);
                  },
                  {kOpen + " ok", "query MAJIN ok", "query RINGO ok", "close", GreetingBox("4", runkit::kRetiredSuffix),
                   "answer 1", kCreate + " ok", "set MAJIN=4 ok", "set RINGO=1 ok", "close"}}),
    [](const ::testing::TestParamInfo<OrderCase>& i) { return std::string(i.param.name); });

// Guards the order "greet, then write". Had the new number been stored before the box, the record
// would read 5 and 1 after the kill instead of 4 and 2.
TEST_F(StartupTest, AProcessEndedDuringTheGreetingLeavesTheRecordAsItWas) {
  runkit::PutRecord(desk, 4, 2);
  desk.boxAnswerer = [](const sim::BoxInfo&) { return std::nullopt; };  // nobody answers
  desk.At(5000, [this] { desk.Kill(); });
  EXPECT_TRUE(sim::RunProgram(desk).ended);
  EXPECT_EQ(RecordOf(desk), Rec(4, 2));
}

// Windows 2 to 8 in three groups, the icon and the taskbar button, at their virtual times. The
// greeting is answered slowly: the pauses count from its dismissal.
struct RevealCase {
  const char* name;
  std::function<void(sim::Desktop&)> setup;
  // Delay before each box is answered. It applies per box, so a first run with its two boxes loses
  // twice this time before the splash appears.
  std::uint32_t answerAfter;
  std::uint64_t t0;        // the greeting(s) dismissed
  std::uint64_t second;    // second group
  std::uint64_t third;     // third group
  std::uint64_t end;       // the sequence over
  std::vector<std::uint32_t> sleeps;
};

void PrintTo(const RevealCase& c, std::ostream* os) { *os << c.name; }

class RevealTest : public StartupTest, public ::testing::WithParamInterface<RevealCase> {};

TEST_P(RevealTest, ThreeGroupsThenTheIconThenWindowOneAndTheTimer) {
  const RevealCase& c = GetParam();
  c.setup(desk);
  // Replaces the box answers arranged in SetUp with slow ones. Capturing `c` by reference is fine
  // because the test parameter outlives the run.
  desk.boxAnswerer = [&c](const sim::BoxInfo&) { return sim::BoxReply{native::IDOK, c.answerAfter, {}}; };
  // Counts left from before are reset by the start-up.
  desk.At(0, [] {
    for (int n = 1; n <= 8; ++n) RosterWindow(n)->ClickCount = 2;
  });
  // Both start with the opposite of the value expected, so the test fails if the check scheduled
  // below does not get to run.
  bool timerOnAtEnd = false;
  bool busyAtEnd = true;
  // One tick after the end, so that everything the program does at c.end itself is finished. The
  // locals captured by reference stay alive because RunUntil is called in this same scope.
  desk.At(c.end + 1, [&] {
    timerOnAtEnd = Form1->Timer1->Enabled();
    busyAtEnd = Form1->Busy;
    for (int n = 1; n <= 8; ++n) EXPECT_EQ(RosterWindow(n)->ClickCount, 0) << n;
    EXPECT_EQ(runkit::FindSplash(), nullptr) << "released";
  });
  RunUntil(c.end + 1000);

  // Builds a line in the format of Timed(), so the two lists can be compared directly.
  auto T = [](std::uint64_t t, const std::string& s) { return std::to_string(t) + " " + s; };
  // The exact order also matters among lines of equal time. In the third group the icon is added
  // before the taskbar button is hidden, and at the end window 1 is shown before the splash is
  // destroyed. The splash's (186,163) is the centre of an 800x600 screen.
  const std::vector<std::string> expected{
      T(0, "show app at (0,0)"),  // the taskbar button, from the entry
      T(c.t0, "create Splash topmost"),
      T(c.t0, "show Splash at (186,163)"),
      T(c.t0, "show 2 at (339,259)"),
      T(c.t0, "show 3 at (339,259)"),
      T(c.t0, "sleep " + std::to_string(c.sleeps[0])),
      T(c.second, "show 4 at (339,259)"),
      T(c.second, "show 5 at (339,259)"),
      T(c.second, "show 6 at (339,259)"),
      T(c.second, "sleep " + std::to_string(c.sleeps[1])),
      T(c.third, "show 7 at (339,259)"),
      T(c.third, "show 8 at (339,259)"),
      T(c.third, "icon add hwnd=1 id=0 flags=7 msg=0x400 icon=0x10C0 tip=\"リタイア！\""),
      T(c.third, "hide app"),
      T(c.third, "sleep " + std::to_string(c.sleeps[2])),
      T(c.end, "show 1 at (339,259)"),
      T(c.end, "destroy Splash"),
  };
  // Each line starts with its time, which the filter below reads back with stoull; that stops at
  // the blank after the digits. For the first run "11000 show 1 at (339,259)" is kept, while
  // anything from 12000, when the process is killed, is dropped.
  auto actual = Timed(sim::kWindow | sim::kIcon | sim::kSleep,
                      {"create Splash", "show", "hide", "destroy Splash", "icon", "sleep"});
  // Up to the end of the sequence (the exit after the kill hides everything again).
  std::erase_if(actual, [&c](const std::string& l) { return std::stoull(l) > c.end; });
  EXPECT_TRUE(SameTrace(expected, actual));
  // Busy only in the last stage; the splash stands over the windows all along.
  ASSERT_EQ(pauses.size(), 3u);
  EXPECT_FALSE(pauses[0].busy);
  EXPECT_FALSE(pauses[1].busy);
  EXPECT_TRUE(pauses[2].busy);
  // Window 1 is missing from all three snapshots because it comes up only after the last pause.
  EXPECT_EQ(pauses[0].visible, (std::vector<int>{2, 3}));
  EXPECT_EQ(pauses[1].visible, (std::vector<int>{2, 3, 4, 5, 6}));
  EXPECT_EQ(pauses[2].visible, (std::vector<int>{2, 3, 4, 5, 6, 7, 8}));
  // The taskbar button and the icon change places between the second and third snapshots, so each
  // pause has exactly one of the two.
  EXPECT_TRUE(pauses[1].taskbarButton);
  EXPECT_FALSE(pauses[1].icon);
  EXPECT_FALSE(pauses[2].taskbarButton);
  EXPECT_TRUE(pauses[2].icon);
  EXPECT_TRUE(timerOnAtEnd);
  EXPECT_FALSE(busyAtEnd);
}

// Times follow from the delay and the pauses. First run: two boxes at 1500 give 3000, then 3000 +
// 2000 = 5000, + 3000 = 8000, + 3000 = 11000. Later run: one box gives 1500, then 3500, 5500 and
// 7500. Changing a sleep or the answer delay means recomputing the whole row.
INSTANTIATE_TEST_SUITE_P(
    Start, RevealTest,
    ::testing::Values(RevealCase{"FirstRun", [](sim::Desktop&) {}, 1500, 3000, 5000, 8000, 11000, {2000, 3000, 3000}},
                      RevealCase{"LaterRun", [](sim::Desktop& d) { runkit::PutRecord(d, 6, 2); }, 1500, 1500, 3500,
                                 5500, 7500, {2000, 2000, 2000}}),
    [](const ::testing::TestParamInfo<RevealCase>& i) { return std::string(i.param.name); });

TEST_F(StartupTest, PausesDispatchNothingInputWaitsForTheNextPump) {
  // First run, greetings answered at once: pause 1 runs from 0 to 2000.
  int duringPause = -1;
  // Falls in the middle of the first pause, when window 2 is already up. The desktop queues the
  // click, but the sleeping program cannot handle it yet.
  desk.At(1000, [this] { desk.Click(Form2->Handle(), testkit::LabelCentre(*Form2)); });
  // The last moment of the pause. The variable starts at -1, so the 0 expected below also proves
  // that this callback ran.
  desk.At(1999, [&] { duringPause = Form2->ClickCount; });
  RunUntil(20000);
  EXPECT_EQ(duringPause, 0) << "the click waits while the thread sleeps";
  ASSERT_EQ(pauses.size(), 3u);
  // Fixes the timing the test rests on: the second pause starts right after the first, and its
  // snapshot is therefore the first one that can show the click as handled.
  EXPECT_EQ(pauses[1].at, 2000u);
  // Handled by the pump right before pause 2.
  EXPECT_EQ(pauses[1].counts[1], 1);
  // One press and one release are expected in all, so the waiting click is delivered once and not
  // lost or repeated.
  EXPECT_TRUE(SameTrace({"ldown 2 (88,62)", "lup 2 (88,62)"}, Only(desk.Lines(sim::kInput), {"ldown", "lup"})));
}

// An icon click that the last pump handles finds Busy set and is ignored; one made during the
// last pause waits, and is answered once the sequence is over.
struct IconCase {
  // The same click at two moments. `boxes` tells the outcomes apart: a question box after the
  // greetings means that the click was answered.
  const char* name;
  bool inLastPump;
  std::vector<std::string> boxes;
};

void PrintTo(const IconCase& c, std::ostream* os) { *os << c.name; }

class StartIconTest : public StartupTest, public ::testing::WithParamInterface<IconCase> {};

// Runs a first start with boxes answered at once, so the third pause lies between 5000 and 8000.
TEST_P(StartIconTest, IconClickDuringTheStart) {
  const IconCase& c = GetParam();
  if (c.inLastPump) {
    // Given the moment the icon exists, so the pump right after finds it waiting.
    desk.onIconCall = [this](std::uint32_t op, bool) {
      if (op == native::NIM_ADD) desk.IconEvent(native::WM_LBUTTONUP);
    };
  } else {
    desk.At(6000, [this] { desk.IconEvent(native::WM_LBUTTONUP); });  // pause 3: 5000 to 8000
  }
  RunUntil(20000);
  EXPECT_TRUE(SameTrace(c.boxes, runkit::Boxes(desk)));
  // Proves that the click was really sent in both cases. Without this, the ignored case would also
  // pass if no event had been made.
  EXPECT_EQ(Only(desk.Lines(sim::kInput), {"icon event"}).size(), 1u);
  if (!c.inLastPump) {
    // The click made at 6000 is answered at 8000, the moment the last pause ends (2000 + 3000 +
    // 3000).
    EXPECT_EQ(runkit::TimeOf(desk, "box \"" + runkit::kQuestionText), 8000u);
    const auto order = Only(desk.Lines(sim::kWindow | sim::kBox), {"show 1", "box \"" + runkit::kQuestionText});
    EXPECT_TRUE(SameTrace({"show 1 at (339,259)", runkit::QuestionBox()}, order)) << "after the sequence";
  }
}

INSTANTIATE_TEST_SUITE_P(Start, StartIconTest,
                         ::testing::Values(IconCase{"InTheLastPump", true, {FirstRunBox(), NoticeBox()}},
                                           IconCase{"InTheLastPause", false,
                                                    {FirstRunBox(), NoticeBox(), runkit::QuestionBox()}}),
                         [](const ::testing::TestParamInfo<IconCase>& i) { return std::string(i.param.name); });

// --- A start-up cut short by the record -------------------------------------------------------

struct DamagedCase {
  // `setup` either stores a record that cannot be read or makes a write fail. `after` shows how
  // much of the record was changed before the start-up broke off.
  const char* name;
  std::function<void(sim::Desktop&)> setup;
  std::vector<std::string> boxes;
  Record after;
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class DamagedTest : public StartupTest, public ::testing::WithParamInterface<DamagedCase> {};

// After the error box the process goes on running with window 1 alone. The test samples it twice
// and then kills it at 10000; that "done looking" is the outcome shows it did not end by itself.
TEST_P(DamagedTest, ErrorBoxThenAMotionlessWindowOne) {
  const DamagedCase& c = GetParam();
  c.setup(desk);
  Point at5000, at9000;
  // Set to the opposite of what is expected, so a callback at 9000 that does not run makes the
  // checks fail.
  bool busy = true, timer = true, taskbar = false;
  std::vector<int> visible;
  desk.At(5000, [&] { at5000 = {Form1->Left(), Form1->Top()}; });
  desk.At(9000, [&] {
    at9000 = {Form1->Left(), Form1->Top()};
    busy = Form1->Busy;
    timer = Form1->Timer1->Enabled();
    taskbar = desk.IsWindowVisible(Application->Handle());
    for (int n = 1; n <= 8; ++n)
      if (RosterWindow(n)->Visible()) visible.push_back(n);
  });
  EXPECT_EQ(RunUntil(10000).why, "done looking");

  EXPECT_TRUE(SameTrace(c.boxes, runkit::Boxes(desk)));
  // The same place at which window 1 comes up after a full start. Equal positions at 5000 and 9000
  // fit the timer being off.
  EXPECT_EQ(at5000, (Point{339, 259}));
  EXPECT_EQ(at9000, at5000) << "nothing moves";
  EXPECT_FALSE(busy);
  EXPECT_FALSE(timer);
  EXPECT_TRUE(taskbar) << "the taskbar button stays";
  EXPECT_EQ(visible, std::vector<int>{1});
  EXPECT_TRUE(Only(desk.Lines(sim::kIcon), {"icon add"}).empty());
  EXPECT_TRUE(Only(desk.Lines(sim::kWindow), {"create Splash", "show Splash"}).empty()) << "no splash";
  // With no sleep there are no snapshots either, so this test has to take its values through the
  // scheduled callbacks and not from `pauses`.
  EXPECT_TRUE(desk.Lines(sim::kSleep).empty());
  EXPECT_EQ(RecordOf(desk), c.after);
}

// Makes a registry fault that denies setting the one value called `name` and reports success for
// all other operations, so they are not held up. The name is taken by value because the returned
// function is kept by the desktop and called during the run.
std::function<long(sim::RegOp, const std::string&, const std::string&)> RefuseSet(std::string name) {
  return [name](sim::RegOp op, const std::string&, const std::string& n) -> long {
    return op == sim::RegOp::Set && n == name ? native::ERROR_ACCESS_DENIED : native::ERROR_SUCCESS;
  };
}

// The error names the value that failed. MAJIN is read and written before RINGO, so a fault in
// MAJIN leaves both values as they were, while a fault in RINGO can come after MAJIN has been
// changed.
INSTANTIATE_TEST_SUITE_P(
    Record, DamagedTest,
    ::testing::Values(
        DamagedCase{"EmptyKey", [](sim::Desktop& d) { d.RegPutKey(runkit::kRecordPath); },
                    {runkit::ErrorBox("'MAJIN' の取得に失敗しました")}, Record{true, std::nullopt, std::nullopt}},
        DamagedCase{"NoMajin", [](sim::Desktop& d) { d.RegPutDword(runkit::kRecordPath, "RINGO", 0); },
                    {runkit::ErrorBox("'MAJIN' の取得に失敗しました")}, Record{true, std::nullopt, 0}},
        DamagedCase{"RingoAsOneCharacterString",
                    [](sim::Desktop& d) {
                      // MAJIN is valid here so that the failure can come only from RINGO. The
                      // short string fits in the four bytes of the number being read, so the read
                      // succeeds and the wrong type is reported.
                      d.RegPutDword(runkit::kRecordPath, "MAJIN", 3);
                      d.RegPutString(runkit::kRecordPath, "RINGO", "1");
                    },
                    {runkit::ErrorBox("'RINGO' のﾃﾞｰﾀ型が不正です")}, Record{true, 3, std::nullopt}},
        DamagedCase{"RingoAsFiveCharacterString",
                    [](sim::Desktop& d) {
                      // Five characters do not fit in four bytes, so the read itself fails and the
                      // message is the same as for a missing value. In both string cases the
                      // record shows no number for RINGO.
                      d.RegPutDword(runkit::kRecordPath, "MAJIN", 3);
                      d.RegPutString(runkit::kRecordPath, "RINGO", "12345");
                    },
                    {runkit::ErrorBox("'RINGO' の取得に失敗しました")}, Record{true, 3, std::nullopt}},
        // Refused writes at step 4 come after the greeting.
        DamagedCase{"MajinWriteRefused",
                    [](sim::Desktop& d) {
                      // The refused write is the first of the two, so the stored record stays at 3
                      // and 0 although the greeting has already said "4".
                      runkit::PutRecord(d, 3, 0);
                      d.regFault = RefuseSet("MAJIN");
                    },
                    {GreetingBox("4", runkit::kClearedSuffix), runkit::ErrorBox("'MAJIN' の設定に失敗しました")},
                    Rec(3, 0)},
        DamagedCase{"RingoWriteRefusedKeepsTheNewNumber",
                    [](sim::Desktop& d) {
                      // MAJIN = 4 is stored before RINGO is refused. The old RINGO 2 stays beside
                      // the new number, which gives Rec(4, 2).
                      runkit::PutRecord(d, 3, 2);
                      d.regFault = RefuseSet("RINGO");
                    },
                    {GreetingBox("4", runkit::kRetiredSuffix), runkit::ErrorBox("'RINGO' の設定に失敗しました")},
                    Rec(4, 2)},
        DamagedCase{"FirstRunWriteRefusedLeavesAnEmptyKey", [](sim::Desktop& d) { d.regFault = RefuseSet("MAJIN"); },
                    {FirstRunBox(), NoticeBox(), runkit::ErrorBox("'MAJIN' の設定に失敗しました")},
                    Record{true, std::nullopt, std::nullopt}}),
    [](const ::testing::TestParamInfo<DamagedCase>& i) { return std::string(i.param.name); });

// The registry, the clock and the transcript belong to the desktop and carry over from one process
// to the next. Three starts therefore leave three boxes in one transcript.
TEST_F(StartupTest, ADamagedRecordFailsTheSameWayAtEveryStart) {
  desk.RegPutDword(runkit::kRecordPath, "RINGO", 1);
  for (int start = 0; start < 3; ++start) {
    // Relative to Now(), because the clock continues from the previous run and a fixed time would
    // already have passed on the second start.
    desk.At(desk.Now() + 1000, [this] { desk.Kill(); });
    sim::RunProgram(desk);
  }
  const std::string error = runkit::ErrorBox("'MAJIN' の取得に失敗しました");
  EXPECT_TRUE(SameTrace({error, error, error}, runkit::Boxes(desk)));
  // A start that fails while reading writes nothing, neither creating MAJIN nor touching RINGO,
  // and that is why the next start meets the same error.
  EXPECT_EQ(RecordOf(desk), (Record{true, std::nullopt, 1}));
}

}  // namespace
