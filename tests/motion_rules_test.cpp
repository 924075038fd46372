// Tests of the eight motion rules (motion/motion_rules.h) over a fake window and fake inputs.

#include "motion/motion_rules.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kScreenW = 800;
constexpr int kScreenH = 600;
constexpr int kW = 122;
constexpr int kH = 82;

class FakeWindow final : public TMotionWindow {
 public:
  int left = 0;
  int top = 0;
  int width = kW;
  int height = kH;
  bool visible = true;
  int clickCount = 0;
  int leftSets = 0;
  int topSets = 0;

  int GetLeft() const override { return left; }
  void SetLeft(int value) override {
    left = value;
    ++leftSets;
  }
  int GetTop() const override { return top; }
  void SetTop(int value) override {
    top = value;
    ++topSets;
  }
  int GetWidth() const override { return width; }
  int GetHeight() const override { return height; }
  bool GetVisible() const override { return visible; }
  int GetClickCount() const override { return clickCount; }
};

class FakeInputs final : public TMotionInputs {
 public:
  int screenWidth = kScreenW;
  int screenHeight = kScreenH;
  TMotionPoint cursor{};
  std::uint32_t tickCount = 0;
  mutable int tickReads = 0;
  mutable int cursorReads = 0;

  int ScreenWidth() const override { return screenWidth; }
  int ScreenHeight() const override { return screenHeight; }
  TMotionPoint CursorPos() const override {
    ++cursorReads;
    return cursor;
  }
  std::uint32_t TickCount() const override {
    ++tickReads;
    return tickCount;
  }
};

// Applies window `form`'s rule once, as the tick driver would: windows 7 and 8 get `k`, window 1's
// click count; windows 1 to 6 use their own.
void Apply(int form, FakeWindow& w, TMotionState& s, const FakeInputs& in, int k) {
  switch (form) {
    case 1:
      MoveForm1(w, s, in);
      break;
    case 2:
      MoveForm2(w, s, in);
      break;
    case 3:
      MoveForm3(w, in);
      break;
    case 4:
      MoveForm4(w, in);
      break;
    case 5:
      MoveForm5(w, in);
      break;
    case 6:
      MoveForm6(w, in);
      break;
    case 7:
      MoveForm7(w, s, k);
      break;
    case 8:
      MoveForm8(w, s, in, k);
      break;
    default:
      FAIL() << "no window " << form;
  }
}

// `s` with the members that window `form`'s rule owns replaced by those of `other`.
TMotionState WithOwnedFrom(int form, TMotionState s, const TMotionState& other) {
  switch (form) {
    case 1:
      s.Form1Down = other.Form1Down;
      s.Form1Right = other.Form1Right;
      break;
    case 2:
      s.Form2VelY = other.Form2VelY;
      s.Form2DirX = other.Form2DirX;
      break;
    case 7:
      s.Form7VelY = other.Form7VelY;
      s.Form7VelX = other.Form7VelX;
      break;
    case 8:
      s.Form8VelY = other.Form8VelY;
      s.Form8VelX = other.Form8VelX;
      break;
    default:
      break;
  }
  return s;
}

void ExpectSameState(const TMotionState& a, const TMotionState& b) {
  EXPECT_EQ(a.Form1Down, b.Form1Down);
  EXPECT_EQ(a.Form1Right, b.Form1Right);
  EXPECT_EQ(a.Form2VelY, b.Form2VelY);
  EXPECT_EQ(a.Form2DirX, b.Form2DirX);
  EXPECT_EQ(a.Form7VelY, b.Form7VelY);
  EXPECT_EQ(a.Form7VelX, b.Form7VelX);
  EXPECT_EQ(a.Form8VelY, b.Form8VelY);
  EXPECT_EQ(a.Form8VelX, b.Form8VelX);
}

// The state with one window's own members set.
TMotionState State1(bool down, bool right) {
  TMotionState s;
  s.Form1Down = down;
  s.Form1Right = right;
  return s;
}
TMotionState State2(int velY, int dirX) {
  TMotionState s;
  s.Form2VelY = velY;
  s.Form2DirX = dirX;
  return s;
}
TMotionState State7(int velY, int velX) {
  TMotionState s;
  s.Form7VelY = velY;
  s.Form7VelX = velX;
  return s;
}
TMotionState State8(int velY, int velX) {
  TMotionState s;
  s.Form8VelY = velY;
  s.Form8VelX = velX;
  return s;
}

// What one tick must leave. `down`/`right` are window 1's directions; `velY`/`velX` are the
// vertical and horizontal state of window 2 (Form2VelY, Form2DirX), 7 or 8. `wrap`: windows 3-6
// wrap in this tick (TickCount is then read exactly once, otherwise never).
struct Expect {
  int left;
  int top;
  std::optional<bool> down{};
  std::optional<bool> right{};
  std::optional<int> velY{};
  std::optional<int> velX{};
  bool wrap = false;
};

struct EdgeCase {
  std::string name;
  int form;
  int left;
  int top;
  std::vector<Expect> ticks;
  TMotionState state{};
  int ownCount = 0;
  int k = 0;  // window 1's click count (windows 7 and 8)
  std::uint32_t tick = 0;
  TMotionPoint cursor{};
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

Expect E(int left, int top) { return Expect{left, top}; }
Expect E1(int left, int top, bool down, bool right) { return Expect{left, top, down, right}; }
Expect EV(int left, int top, int velY, int velX) { return Expect{left, top, {}, {}, velY, velX}; }
Expect EW(int left, int top) { return Expect{left, top, {}, {}, {}, {}, true}; }

EdgeCase Case(std::string name, int form, int left, int top, std::vector<Expect> ticks) {
  EdgeCase c;
  c.name = std::move(name);
  c.form = form;
  c.left = left;
  c.top = top;
  c.ticks = std::move(ticks);
  return c;
}
EdgeCase With(EdgeCase c, TMotionState s) {
  c.state = s;
  return c;
}
EdgeCase Own(EdgeCase c, int ownCount) {
  c.ownCount = ownCount;
  return c;
}
EdgeCase K(EdgeCase c, int k) {
  c.k = k;
  return c;
}
EdgeCase Tick(EdgeCase c, std::uint32_t tick) {
  c.tick = tick;
  return c;
}
EdgeCase Cursor(EdgeCase c, int x, int y) {
  c.cursor = TMotionPoint{x, y};
  return c;
}

// Every worked example on the 800 x 600 screen with 122 x 82 windows, plus a few neighbours of
// them. TickCount remainders were worked out by hand: 700 = 1*518 + 182 = 1*678 + 22; 0x80000005 =
// 2147483653 = 4145721*518 + 175 = 3167380*678 + 13; 0xFFFFFFFF = 4294967295 = 8291442*518 + 339 =
// 6334760*678 + 15; 0x80000000 = 2147483648 = 4145721*518 + 170 = 3167380*678 + 8. (Taken as
// signed, 0x80000005 would be -2147483643, whose C++ remainder by 518 is -165.)
std::vector<EdgeCase> EdgeCases() {
  const std::vector<EdgeCase> cases = {
      // Window 1.
      Case("W1_CentredFirstTickUpLeft", 1, 339, 259, {E1(327, 251, false, false)}),
      With(Case("W1_DownBottomExactlyOnScreenBottomKeepsGoingThenTurns", 1, 339, 510,
                {E1(327, 518, true, false), E1(315, 526, false, false)}),
           State1(true, false)),
      Case("W1_UpFrom8ReachesZeroAndTurns", 1, 339, 8, {E1(327, 0, true, false)}),
      Case("W1_UpFrom9ReachesOneThenMinus7AndTurns", 1, 339, 9,
           {E1(327, 1, false, false), E1(315, -7, true, false)}),
      With(Case("W1_RightEdgeExactlyOnScreenRightKeepsGoingThenTurns", 1, 666, 259,
                {E1(678, 251, false, true), E1(690, 243, false, false)}),
           State1(false, true)),
      Case("W1_LeftFrom12ReachesZeroAndTurns", 1, 12, 259, {E1(0, 251, false, true)}),
      With(Case("W1_TurnedWindowComesBack", 1, 690, 526, {E1(678, 518, false, false)}),
           State1(false, false)),
      Own(Case("W1_Count1FirstTick", 1, 339, 259, {E1(315, 243, false, false)}), 1),
      Own(Case("W1_Count2FirstTick", 1, 339, 259, {E1(303, 235, false, false)}), 2),

      // Window 2.
      Case("W2_ArcFrom259Count0", 2, 339, 259,
           {EV(339, 249, -9, 1), EV(339, 240, -8, 1), EV(339, 232, -7, 1), EV(339, 225, -6, 1),
            EV(339, 219, -5, 1), EV(339, 214, -4, 1), EV(339, 210, -3, 1), EV(339, 207, -2, 1),
            EV(339, 205, -1, 1), EV(339, 204, 0, 1), EV(339, 204, 1, 1), EV(339, 205, 2, 1),
            EV(339, 207, 3, 1)}),
      Own(Case("W2_Count1LeftGrowsBy4", 2, 339, 259,
               {EV(343, 249, -9, 1), EV(347, 240, -8, 1), EV(351, 232, -7, 1)}),
          1),
      With(Case("W2_BottomExactlyOnScreenBottomNegates", 2, 339, 508,
                {EV(339, 518, -10, 1), EV(339, 508, -9, 1)}),
           State2(10, 1)),
      With(Case("W2_BottomAboveScreenBottomAcceleratesThenPastNegates", 2, 339, 507,
                {EV(339, 517, 11, 1), EV(339, 528, -11, 1)}),
           State2(10, 1)),
      Own(Case("W2_RightEdgeExactlyKeepsDirectionThenPastTurns", 2, 674, 259,
               {EV(678, 249, -9, 1), EV(682, 240, -8, -1), EV(678, 232, -7, -1)}),
          1),
      Own(With(Case("W2_LeftZeroKeepsDirectionThenPastTurns", 2, 4, 259,
                    {EV(0, 249, -9, -1), EV(-4, 240, -8, 1), EV(0, 232, -7, 1)}),
               State2(-10, -1)),
          1),

      // Window 3.
      Tick(Case("W3_To800NoWrap", 3, 792, 259, {E(800, 259)}), 700),
      Tick(Case("W3_To801WrapsTick700", 3, 793, 259, {EW(-122, 182)}), 700),
      Tick(Case("W3_WrapTick0x80000005", 3, 793, 259, {EW(-122, 175)}), 0x80000005u),
      Tick(Case("W3_WrapTick0x80000000", 3, 793, 259, {EW(-122, 170)}), 0x80000000u),
      Tick(Case("W3_WrapTick0xFFFFFFFF", 3, 793, 259, {EW(-122, 339)}), 0xFFFFFFFFu),
      Own(Tick(Case("W3_Count2WrapsFrom785", 3, 785, 259, {EW(-122, 182)}), 700), 2),

      // Window 4.
      Tick(Case("W4_From584To600NoWrap", 4, 339, 584, {E(339, 600)}), 700),
      Tick(Case("W4_From585To601WrapsTick700", 4, 339, 585, {EW(22, -82)}), 700),
      Tick(Case("W4_WrapTick0x80000005", 4, 339, 585, {EW(13, -82)}), 0x80000005u),
      Tick(Case("W4_WrapTick0x80000000", 4, 339, 585, {EW(8, -82)}), 0x80000000u),
      Tick(Case("W4_WrapTick0xFFFFFFFF", 4, 339, 585, {EW(15, -82)}), 0xFFFFFFFFu),

      // Window 5.
      Tick(Case("W5_ToMinus122NoWrap", 5, -114, 259, {E(-122, 259)}), 700),
      Tick(Case("W5_ToMinus123WrapsTick700", 5, -115, 259, {EW(800, 182)}), 700),
      Tick(Case("W5_WrapTick0x80000005", 5, -115, 259, {EW(800, 175)}), 0x80000005u),
      Tick(Case("W5_WrapTick0xFFFFFFFF", 5, -115, 259, {EW(800, 339)}), 0xFFFFFFFFu),

      // Window 6.
      Tick(Case("W6_ToMinus82NoWrap", 6, 339, -66, {E(339, -82)}), 700),
      Tick(Case("W6_ToMinus83WrapsTick700", 6, 339, -67, {EW(22, 600)}), 700),
      Tick(Case("W6_WrapTick0x80000005", 6, 339, -67, {EW(13, 600)}), 0x80000005u),
      Tick(Case("W6_WrapTick0xFFFFFFFF", 6, 339, -67, {EW(15, 600)}), 0xFFFFFFFFu),

      // Window 7.
      Case(
          "W7_FourTicksFromCentre", 7, 339, 259,
          {EV(338, 258, -2, -2), EV(336, 256, -3, -3), EV(333, 253, -4, -4), EV(329, 249, -5, -5)}),
      With(Case("W7_Top3VelYMinus5Rebounds", 7, 339, 3, {EV(338, -2, 5, -2)}), State7(-5, -1)),
      With(Case("W7_TopExactlyZeroRebounds", 7, 339, 1, {EV(338, 0, 1, -2)}), State7(-1, -1)),
      With(Case("W7_LeftExactlyZeroRebounds", 7, 1, 259, {EV(0, 258, -2, 1)}), State7(-1, -1)),
      Own(Case("W7_OwnClicksChangeNothing", 7, 339, 259, {EV(338, 258, -2, -2)}), 2),
      K(Case("W7_Form1HiddenPull4", 7, 339, 259, {EV(338, 258, -5, -5)}), 3),

      // Window 8.
      Cursor(Case("W8_CentreOnCursorK0", 8, 339, 259, {EV(338, 258, -1, -1)}), 400, 300),
      K(Cursor(Case("W8_CentreOnCursorK2", 8, 339, 259, {EV(336, 256, -3, -3)}), 400, 300), 2),
      Cursor(Case("W8_CursorJustRightAndBelowOfCentre", 8, 339, 259, {EV(340, 260, 1, 1)}), 401,
             301),
      Cursor(With(Case("W8_RightEdgeExactlyReboundLeftStays", 8, 678, 259, {EV(678, 258, -1, -3)}),
                  State8(0, 6)),
             780, 300),
      Cursor(
          With(Case("W8_LeftZeroReboundLeftStays", 8, 0, 259, {EV(0, 258, -1, 4)}), State8(0, -7)),
          0, 300),
      Cursor(With(Case("W8_BeyondLeftMovingBackInMovesNormally", 8, -5, 259, {EV(-3, 258, -1, 2)}),
                  State8(0, 1)),
             400, 300),
      Cursor(With(Case("W8_BottomEdgeExactlyReboundTopStays", 8, 339, 518, {EV(338, 518, -3, -1)}),
                  State8(6, 0)),
             400, 590),
      Cursor(With(Case("W8_TopZeroReboundTopStays", 8, 339, 0, {EV(338, 0, 4, -1)}), State8(-7, 0)),
             400, 0),
      K(Cursor(With(Case("W8_Form1HiddenKeepsAFifth", 8, 678, 259, {EV(678, 255, -4, -2)}),
                    State8(0, 6)),
               780, 300),
        3),
      Own(Cursor(Case("W8_OwnClicksChangeNothing", 8, 339, 259, {EV(338, 258, -1, -1)}), 400, 300),
          2),
  };
  return cases;
}

class MotionEdgeCases : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(MotionEdgeCases, EachTickAsWorkedOut) {
  const EdgeCase& c = GetParam();
  FakeWindow w;
  w.left = c.left;
  w.top = c.top;
  w.clickCount = c.ownCount;
  FakeInputs in;
  in.tickCount = c.tick;
  in.cursor = c.cursor;
  TMotionState s = c.state;

  for (std::size_t i = 0; i < c.ticks.size(); ++i) {
    SCOPED_TRACE("tick " + std::to_string(i + 1));
    const Expect& e = c.ticks[i];
    const int leftBefore = w.left;
    const int topBefore = w.top;
    w.leftSets = 0;
    w.topSets = 0;
    in.tickReads = 0;
    in.cursorReads = 0;

    Apply(c.form, w, s, in, c.k);

    EXPECT_EQ(w.left, e.left);
    EXPECT_EQ(w.top, e.top);
    if (e.down) {
      EXPECT_EQ(s.Form1Down, *e.down);
    }
    if (e.right) {
      EXPECT_EQ(s.Form1Right, *e.right);
    }
    if (e.velY || e.velX) {
      ASSERT_TRUE(c.form == 2 || c.form == 7 || c.form == 8);
      const int velY = c.form == 2 ? s.Form2VelY : c.form == 7 ? s.Form7VelY : s.Form8VelY;
      const int velX = c.form == 2 ? s.Form2DirX : c.form == 7 ? s.Form7VelX : s.Form8VelX;
      if (e.velY) {
        EXPECT_EQ(velY, *e.velY);
      }
      if (e.velX) {
        EXPECT_EQ(velX, *e.velX);
      }
    }

    // Only the rule's own state members change.
    ExpectSameState(WithOwnedFrom(c.form, c.state, s), s);
    // Nothing but Left and Top changes on the window.
    EXPECT_EQ(w.width, kW);
    EXPECT_EQ(w.height, kH);
    EXPECT_TRUE(w.visible);
    EXPECT_EQ(w.clickCount, c.ownCount);
    // TickCount once per wrap and never otherwise; CursorPos once per MoveForm8 and never
    // otherwise.
    EXPECT_EQ(in.tickReads, e.wrap ? 1 : 0);
    EXPECT_EQ(in.cursorReads, c.form == 8 ? 1 : 0);
    // Windows 3 to 6 leave the coordinate across their travel alone unless they wrap.
    if (!e.wrap) {
      if (c.form == 3 || c.form == 5) {
        EXPECT_EQ(w.topSets, 0);
        EXPECT_EQ(w.top, topBefore);
      }
      if (c.form == 4 || c.form == 6) {
        EXPECT_EQ(w.leftSets, 0);
        EXPECT_EQ(w.left, leftBefore);
      }
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<EdgeCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Screen800x600, MotionEdgeCases, ::testing::ValuesIn(EdgeCases()),
                         CaseName);

// ---------------------------------------------------------------------------------------------
// Steps by click count. For windows 1 to 6, k is the window's own count; for 7 and 8, window 1's.

struct StepRow {
  int k;
  std::optional<int> w1Vertical;
  std::optional<int> w1Horizontal;
  std::optional<int> w2Sideways;
  std::optional<int> w3And5;
  std::optional<int> w4And6;
  int w7Pull;
  int w8Acceleration;
  int w8Divisor;
};

const std::vector<StepRow> kStepTable = {
    {0, 8, 12, 0, 8, 16, 1, 1, 2},
    {1, 16, 24, 4, 12, 20, 2, 2, 3},
    {2, 24, 36, 8, 16, 24, 3, 3, 4},
    {3, {}, {}, {}, {}, {}, 4, 4, 5},
    {1000000, {}, {}, {}, {}, {}, 1000001, 1000001, 1000002},
};

TEST(MotionStepsByClickCount, Table) {
  for (const StepRow& r : kStepTable) {
    SCOPED_TRACE("k = " + std::to_string(r.k));
    FakeInputs in;
    in.tickCount = 700;

    if (r.w1Vertical) {
      FakeWindow w;
      w.left = 339;
      w.top = 259;
      w.clickCount = r.k;
      TMotionState s;  // up and left
      MoveForm1(w, s, in);
      EXPECT_EQ(259 - w.top, *r.w1Vertical);
      EXPECT_EQ(339 - w.left, *r.w1Horizontal);
      s.Form1Down = true;
      s.Form1Right = true;
      w.left = 339;
      w.top = 259;
      MoveForm1(w, s, in);
      EXPECT_EQ(w.top - 259, *r.w1Vertical);
      EXPECT_EQ(w.left - 339, *r.w1Horizontal);
    }
    if (r.w2Sideways) {
      FakeWindow w;
      w.left = 339;
      w.top = 259;
      w.clickCount = r.k;
      TMotionState s;
      MoveForm2(w, s, in);
      EXPECT_EQ(w.left - 339, *r.w2Sideways);
      EXPECT_EQ(w.top, 249);  // the vertical pull does not depend on the count
      EXPECT_EQ(s.Form2VelY, -9);
      s.Form2DirX = -1;
      MoveForm2(w, s, in);
      EXPECT_EQ(w.left - 339, 0);
      EXPECT_EQ(s.Form2VelY, -8);
    }
    if (r.w3And5) {
      FakeWindow w3;
      w3.left = 339;
      w3.top = 259;
      w3.clickCount = r.k;
      MoveForm3(w3, in);
      EXPECT_EQ(w3.left - 339, *r.w3And5);
      FakeWindow w5 = w3;
      w5.left = 339;
      MoveForm5(w5, in);
      EXPECT_EQ(339 - w5.left, *r.w3And5);
    }
    if (r.w4And6) {
      FakeWindow w4;
      w4.left = 339;
      w4.top = 259;
      w4.clickCount = r.k;
      MoveForm4(w4, in);
      EXPECT_EQ(w4.top - 259, *r.w4And6);
      FakeWindow w6 = w4;
      w6.top = 259;
      MoveForm6(w6, in);
      EXPECT_EQ(259 - w6.top, *r.w4And6);
    }
    {  // Window 7's pull: the velocity change in a tick that ends inside the screen.
      FakeWindow w;
      w.left = 339;
      w.top = 259;
      w.clickCount = 2;  // its own count plays no part
      TMotionState s;
      MoveForm7(w, s, r.k);
      EXPECT_EQ(-1 - s.Form7VelY, r.w7Pull);
      EXPECT_EQ(-1 - s.Form7VelX, r.w7Pull);
    }
    {  // Window 8's acceleration, away from the edges, cursor right of and below the centre.
      FakeWindow w;
      w.left = 339;
      w.top = 259;
      in.cursor = {700, 500};
      TMotionState s;
      MoveForm8(w, s, in, r.k);
      EXPECT_EQ(s.Form8VelX, r.w8Acceleration);
      EXPECT_EQ(s.Form8VelY, r.w8Acceleration);
    }
    {  // Window 8's rebound divisor: at the right edge the velocity, 60 after the acceleration,
       // becomes -(60 / divisor) and Left stays.
      FakeWindow w;
      w.left = 678;
      w.top = 259;
      in.cursor = {790, 300};
      TMotionState s;
      s.Form8VelX = 60 - r.w8Acceleration;
      MoveForm8(w, s, in, r.k);
      EXPECT_EQ(w.left, 678);
      EXPECT_EQ(s.Form8VelX, -(60 / r.w8Divisor));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The decided behaviour of the wrap on a screen no larger than a window in the direction concerned:
// the coordinate across the travel becomes 0 (TickCount is still read once); the one along the
// travel is set as usual.

struct TinyScreenCase {
  int form;
  int screenWidth;
  int screenHeight;
  int expectLeft;
  int expectTop;
};

TEST(MotionTinyScreen, WrapPutsCrossCoordinateAtZero) {
  const std::uint32_t tick = 0xFFFFFFFFu;
  const std::vector<TinyScreenCase> cases = {
      // Window 3 (height decides): equal, smaller, zero, negative, and an absurd screen height so
      // far below zero that the wrapped 32-bit difference would come out positive.
      {3, 800, 82, -122, 0},
      {3, 800, 50, -122, 0},
      {3, 800, 0, -122, 0},
      {3, 800, -600, -122, 0},
      {3, 800, INT_MIN + 10, -122, 0},
      // Window 4 (width decides).
      {4, 122, 600, 0, -82},
      {4, 100, 600, 0, -82},
      {4, INT_MIN + 10, 600, 0, -82},
      // Window 5 (height decides): Left becomes the screen width as usual.
      {5, 800, 82, 800, 0},
      {5, 800, 10, 800, 0},
      // Window 6 (width decides): Top becomes the screen height as usual.
      {6, 122, 600, 0, 600},
      {6, 7, 600, 0, 600},
  };
  for (const TinyScreenCase& c : cases) {
    SCOPED_TRACE("window " + std::to_string(c.form) + " on " + std::to_string(c.screenWidth) +
                 " x " + std::to_string(c.screenHeight));
    FakeWindow w;
    // A start from which one step takes the window past the edge.
    w.left = c.form == 3 ? c.screenWidth : c.form == 5 ? -123 : 339;
    w.top = c.form == 4 ? c.screenHeight : c.form == 6 ? -83 : 259;
    FakeInputs in;
    in.screenWidth = c.screenWidth;
    in.screenHeight = c.screenHeight;
    in.tickCount = tick;
    TMotionState s;
    Apply(c.form, w, s, in, 0);
    EXPECT_EQ(w.left, c.expectLeft);
    EXPECT_EQ(w.top, c.expectTop);
    EXPECT_EQ(in.tickReads, 1);
  }
}

TEST(MotionTinyScreen, DifferenceBeyondInt32IsTreatedAsNoRoom) {
  // An absurd negative window height makes screen - height exceed INT_MAX: negative as a signed
  // number, so the coordinate is 0 rather than a remainder that would not fit.
  FakeWindow w;
  w.left = 793;
  w.top = 259;
  w.height = -10;
  FakeInputs in;
  in.screenHeight = INT_MAX;
  in.tickCount = 0xFFFFFFFFu;
  MoveForm3(w, in);
  EXPECT_EQ(w.left, -122);
  EXPECT_EQ(w.top, 0);
  EXPECT_EQ(in.tickReads, 1);
}

TEST(MotionTinyScreen, DivisorOneAndTwoStillUseTheRemainder) {
  FakeInputs in;
  in.screenHeight = kH + 1;  // divisor 1: always 0
  in.tickCount = 0xFFFFFFFFu;
  FakeWindow w;
  w.left = 793;
  w.top = 0;
  MoveForm3(w, in);
  EXPECT_EQ(w.left, -122);
  EXPECT_EQ(w.top, 0);

  in.screenHeight = kH + 2;  // divisor 2: 4294967295 is odd
  w.left = 793;
  MoveForm3(w, in);
  EXPECT_EQ(w.top, 1);

  in.screenWidth = kW + 3;  // divisor 3: 4294967295 = 3 * 1431655765
  w.left = 339;
  w.top = 585;
  MoveForm4(w, in);
  EXPECT_EQ(w.top, -82);
  EXPECT_EQ(w.left, 0);
  in.tickCount = 0xFFFFFFFEu;  // 4294967294 = 3 * 1431655764 + 2
  w.top = 585;
  MoveForm4(w, in);
  EXPECT_EQ(w.left, 2);
}

// ---------------------------------------------------------------------------------------------
// Read counts over many ticks: TickCount exactly once per wrap, CursorPos exactly once per
// MoveForm8.

TEST(MotionInputsReads, TickCountOncePerWrapOverManyTicks) {
  for (int form = 3; form <= 6; ++form) {
    SCOPED_TRACE("window " + std::to_string(form));
    FakeWindow w;
    w.left = 339;
    w.top = 259;
    w.clickCount = form % 3;
    FakeInputs in;
    TMotionState s;
    int wraps = 0;
    for (int i = 0; i < 5000; ++i) {
      in.tickCount = 0xFFFFFF00u + static_cast<std::uint32_t>(i) * 50u;  // runs through 2^32
      const int readsBefore = in.tickReads;
      const int leftBefore = w.left;
      const int topBefore = w.top;
      Apply(form, w, s, in, 0);
      const bool wrapped = (form == 3 && w.left < leftBefore) || (form == 4 && w.top < topBefore) ||
                           (form == 5 && w.left > leftBefore) || (form == 6 && w.top > topBefore);
      if (wrapped) ++wraps;
      EXPECT_EQ(in.tickReads - readsBefore, wrapped ? 1 : 0);
      // After a wrap the window lies wholly inside the screen across its travel.
      if (wrapped && (form == 3 || form == 5)) {
        EXPECT_GE(w.top, 0);
        EXPECT_LE(w.top, kScreenH - kH - 1);
      } else if (wrapped) {
        EXPECT_GE(w.left, 0);
        EXPECT_LE(w.left, kScreenW - kW - 1);
      }
    }
    EXPECT_GT(wraps, 10);
    EXPECT_EQ(in.tickReads, wraps);
    EXPECT_EQ(in.cursorReads, 0);
  }
}

TEST(MotionInputsReads, CursorPosOncePerMoveForm8AndNeverElsewhere) {
  FakeInputs in;
  in.cursor = {10, 590};
  FakeWindow windows[8];
  TMotionState s;
  for (FakeWindow& w : windows) {
    w.left = 339;
    w.top = 259;
  }
  for (int i = 0; i < 1000; ++i) {
    for (int form = 1; form <= 7; ++form) {
      const int before = in.cursorReads;
      Apply(form, windows[form - 1], s, in, 1);
      EXPECT_EQ(in.cursorReads, before);
    }
    const int before = in.cursorReads;
    MoveForm8(windows[7], s, in, 1);  // rebounds included
    EXPECT_EQ(in.cursorReads, before + 1);
  }
  EXPECT_EQ(in.cursorReads, 1000);
}

// No rule changes Width, Height, Visible or ClickCount, whatever the inputs.
TEST(MotionWindowProperties, NeverChangedByAnyRule) {
  FakeInputs in;
  TMotionState s;
  FakeWindow windows[8];
  for (int i = 0; i < 8; ++i) {
    windows[i].left = 339;
    windows[i].top = 259;
    windows[i].clickCount = i % 3;
    windows[i].visible = (i % 2) == 0;  // a rule does not look at Visible either
  }
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  for (int tick = 0; tick < 20000; ++tick) {
    in.tickCount = next();
    in.cursor = {static_cast<int>(next() % 1000u) - 100, static_cast<int>(next() % 800u) - 100};
    for (int form = 1; form <= 8; ++form) {
      Apply(form, windows[form - 1], s, in, tick % 5);
    }
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(windows[i].width, kW);
    EXPECT_EQ(windows[i].height, kH);
    EXPECT_EQ(windows[i].visible, (i % 2) == 0);
    EXPECT_EQ(windows[i].clickCount, i % 3);
  }
}

// ---------------------------------------------------------------------------------------------
// Wrap-around: all arithmetic is two's complement modulo 2^32. Expected values are computed here
// with 64-bit arithmetic reduced modulo 2^32, independently of the code under test.

std::int64_t Reduce(std::int64_t v) {
  const std::int64_t m = 4294967296LL;
  std::int64_t r = ((v % m) + m) % m;
  if (r >= 2147483648LL) r -= m;
  return r;
}
int R32(std::int64_t v) { return static_cast<int>(Reduce(v)); }

TEST(MotionWrapAround, Window1StepsWrap) {
  const int k = 1 << 29;  // 8k + 8 = 2^32 + 8; 12k + 12 = 3 * 2^31 + 12
  FakeWindow w;
  w.left = 339;
  w.top = 259;
  w.clickCount = k;
  FakeInputs in;
  TMotionState s;
  MoveForm1(w, s, in);
  const std::int64_t v = 8LL * k + 8;
  const std::int64_t h = 12LL * k + 12;
  EXPECT_EQ(w.top, R32(259 - v));  // 251
  EXPECT_EQ(w.top, 251);
  EXPECT_EQ(w.left, R32(339 - h));  // 339 - (-2147483636) wraps
  EXPECT_EQ(w.left, -2147483321);
  EXPECT_FALSE(s.Form1Down);
  EXPECT_TRUE(s.Form1Right);  // -2147483321 <= 0

  // Top passes INT_MAX and wraps negative, and so does Top + Height: not past the bottom edge.
  FakeWindow w2;
  w2.left = 339;
  w2.top = INT_MAX - 5;
  TMotionState s2;
  s2.Form1Down = true;
  MoveForm1(w2, s2, in);
  EXPECT_EQ(w2.top, R32(static_cast<std::int64_t>(INT_MAX) - 5 + 8));
  EXPECT_EQ(w2.top, INT_MIN + 2);
  EXPECT_TRUE(s2.Form1Down);
}

TEST(MotionWrapAround, Window2VelocityAndSidewaysWrap) {
  FakeInputs in;
  FakeWindow w;
  w.left = 339;
  w.top = 0;
  w.clickCount = INT_MAX;  // 4 * INT_MAX = -4 modulo 2^32
  TMotionState s;
  s.Form2VelY = INT_MAX;  // 0 + INT_MAX + 82 wraps negative: less than 600, so the velocity grows
  MoveForm2(w, s, in);
  EXPECT_EQ(w.top, INT_MAX);
  EXPECT_EQ(s.Form2VelY, INT_MIN);
  EXPECT_EQ(w.left, R32(339 + 4LL * INT_MAX));
  EXPECT_EQ(w.left, 335);
  EXPECT_EQ(s.Form2DirX, 1);

  // Negating INT_MIN gives INT_MIN.
  FakeWindow w2;
  w2.left = 339;
  w2.top = INT_MAX;  // INT_MAX + INT_MIN = -1, then -1 + 82 = 81 < 600: velocity + 1
  TMotionState s2;
  s2.Form2VelY = INT_MIN;
  MoveForm2(w2, s2, in);
  EXPECT_EQ(w2.top, -1);
  EXPECT_EQ(s2.Form2VelY, INT_MIN + 1);
  FakeWindow w3;
  w3.left = 339;
  w3.top = 1000;
  TMotionState s3;
  s3.Form2VelY = INT_MIN;
  in.screenHeight = INT_MIN + 1000 + 82;  // the bottom exactly on the (absurd) screen bottom
  MoveForm2(w3, s3, in);
  EXPECT_EQ(w3.top, INT_MIN + 1000);
  EXPECT_EQ(s3.Form2VelY, INT_MIN);
}

TEST(MotionWrapAround, Windows3To6StepsWrap) {
  FakeInputs in;
  in.tickCount = 700;
  const int k = INT_MAX;  // 4k + 8 = 4, 4k + 16 = 12 modulo 2^32
  FakeWindow w3;
  w3.left = 339;
  w3.top = 259;
  w3.clickCount = k;
  MoveForm3(w3, in);
  EXPECT_EQ(w3.left, R32(339 + 4LL * k + 8));
  EXPECT_EQ(w3.left, 343);
  FakeWindow w4 = w3;
  w4.left = 339;
  MoveForm4(w4, in);
  EXPECT_EQ(w4.top, R32(259 + 4LL * k + 16));
  EXPECT_EQ(w4.top, 271);
  FakeWindow w5 = w3;
  w5.left = 339;
  MoveForm5(w5, in);
  EXPECT_EQ(w5.left, 335);
  FakeWindow w6 = w3;
  w6.top = 259;
  MoveForm6(w6, in);
  EXPECT_EQ(w6.top, 247);

  // A left edge near INT_MAX passes INT_MAX and wraps negative: not past the right edge, no wrap.
  FakeWindow w = w3;
  w.clickCount = 0;
  w.left = INT_MAX - 3;
  MoveForm3(w, in);
  EXPECT_EQ(w.left, INT_MIN + 4);
  EXPECT_EQ(w.top, 259);
  EXPECT_EQ(in.tickReads, 0);
}

TEST(MotionWrapAround, Window7VelocitiesWrap) {
  // VelY - (k + 1) passes INT_MIN and wraps to near INT_MAX.
  FakeWindow w;
  w.left = 339;
  w.top = INT_MAX;
  TMotionState s;
  s.Form7VelY = INT_MIN + 5;  // INT_MAX + INT_MIN + 5 = 4 > 0
  s.Form7VelX = -1;
  MoveForm7(w, s, 10);
  EXPECT_EQ(w.top, 4);
  EXPECT_EQ(s.Form7VelY, R32(static_cast<std::int64_t>(INT_MIN) + 5 - 11));
  EXPECT_EQ(s.Form7VelY, INT_MAX - 5);
  EXPECT_EQ(s.Form7VelX, -12);

  // Negating INT_MIN.
  FakeWindow w2;
  w2.left = 5;
  w2.top = 5;
  TMotionState s2;
  s2.Form7VelY = INT_MIN;
  s2.Form7VelX = INT_MIN;
  MoveForm7(w2, s2, 0);
  EXPECT_EQ(w2.top, INT_MIN + 5);
  EXPECT_EQ(w2.left, INT_MIN + 5);
  EXPECT_EQ(s2.Form7VelY, INT_MIN);
  EXPECT_EQ(s2.Form7VelX, INT_MIN);

  // k = INT_MAX: k + 1 wraps to INT_MIN.
  FakeWindow w3;
  w3.left = 339;
  w3.top = 259;
  TMotionState s3;
  MoveForm7(w3, s3, INT_MAX);
  EXPECT_EQ(s3.Form7VelY, R32(-1 - (static_cast<std::int64_t>(INT_MAX) + 1)));
  EXPECT_EQ(s3.Form7VelY, INT_MAX);
}

TEST(MotionWrapAround, Window8ReboundDivisionIsWellDefined) {
  struct Row {
    int k;
    int velXBefore;  // before the acceleration; the cursor lies to the window's left
    int velXAfter;
    int leftAfter;  // from Left 0
  };
  // The rebound takes minus the velocity divided by k + 2 exactly, rounded toward zero, and reduces
  // the result modulo 2^32; a divisor of 0 (k = -2) gives 0.
  const std::vector<Row> rows = {
      {0, -7, 4, 0},
      {3, -1, 1, 0},                    // -5 / 5
      {1000000, -7, 1, 0},              // -1000008 / 1000002
      {0, INT_MIN + 1, 1073741824, 0},  // accelerated to INT_MIN; -INT_MIN / 2 = 2^30
      {-3, INT_MAX - 1, INT_MIN, 0},    // +2 wraps to INT_MIN; divisor -1: 2^31 / -1 = -2^31
      {-1, INT_MIN, INT_MIN, 0},        // divisor 1: -INT_MIN = 2^31 wraps to INT_MIN
      {-2, -7, 0, 0},                   // divisor 0
      {-2, INT_MIN, 0, 0},              // divisor 0
      {INT_MAX - 1, -1, -1, 0},         // -1 - INT_MAX = INT_MIN; divisor wraps to INT_MIN
      {INT_MAX, -5, INT_MAX - 4, INT_MAX - 4},  // -5 - INT_MIN = INT_MAX - 4 > 0: Left moves
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("k = " + std::to_string(r.k) + ", velocity " + std::to_string(r.velXBefore));
    FakeWindow w;
    w.left = 0;
    w.top = 259;
    FakeInputs in;
    in.cursor = {-100, 300};
    TMotionState s;
    s.Form8VelX = r.velXBefore;
    MoveForm8(w, s, in, r.k);
    EXPECT_EQ(s.Form8VelX, r.velXAfter);
    EXPECT_EQ(w.left, r.leftAfter);

    // The same, computed with 64-bit arithmetic.
    const std::int64_t accelerated =
        Reduce(static_cast<std::int64_t>(r.velXBefore) - (static_cast<std::int64_t>(r.k) + 1));
    const std::int64_t divisor = Reduce(static_cast<std::int64_t>(r.k) + 2);
    if (accelerated < 0) {
      EXPECT_EQ(s.Form8VelX, divisor == 0 ? 0 : Reduce(-accelerated / divisor));
    } else {
      EXPECT_EQ(s.Form8VelX, accelerated);
    }
  }
}

// Reference models in 64-bit arithmetic, each value reduced modulo 2^32 after every operation;
// `overflowed` records whether any unreduced result left the signed 32-bit range.
struct Ref7 {
  std::int64_t left, top, velY, velX;
  bool overflowed = false;
  std::int64_t Red(std::int64_t v) {
    if (v < INT_MIN || v > INT_MAX) overflowed = true;
    return Reduce(v);
  }
  void Step(std::int64_t k) {
    const std::int64_t pull = Red(k + 1);
    top = Red(top + velY);
    left = Red(left + velX);
    velY = top > 0 ? Red(velY - pull) : Red(-velY);
    velX = left > 0 ? Red(velX - pull) : Red(-velX);
  }
};

struct Ref8 {
  std::int64_t left, top, velY, velX;
  std::int64_t width, height, screenW, screenH, cursorX, cursorY;
  bool overflowed = false;
  std::int64_t Red(std::int64_t v) {
    if (v < INT_MIN || v > INT_MAX) overflowed = true;
    return Reduce(v);
  }
  void Step(std::int64_t k) {
    const std::int64_t acc = Red(k + 1);
    const std::int64_t div = Red(k + 2);
    velX = Red(left + width / 2) < cursorX ? Red(velX + acc) : Red(velX - acc);
    velY = Red(top + height / 2) < cursorY ? Red(velY + acc) : Red(velY - acc);
    if ((left <= 0 && velX < 0) || (Red(left + width) >= screenW && velX > 0)) {
      velX = div == 0 ? 0 : Red(-velX / div);
    } else {
      left = Red(left + velX);
    }
    if ((top <= 0 && velY < 0) || (Red(top + height) >= screenH && velY > 0)) {
      velY = div == 0 ? 0 : Red(-velY / div);
    } else {
      top = Red(top + velY);
    }
  }
};

void RunWindow7(int k, int left, int top, int velY, int velX, int steps, bool expectOverflow) {
  FakeWindow w;
  w.left = left;
  w.top = top;
  TMotionState s;
  s.Form7VelY = velY;
  s.Form7VelX = velX;
  Ref7 ref{left, top, velY, velX};
  for (int i = 0; i < steps; ++i) {
    MoveForm7(w, s, k);
    ref.Step(k);
    if (w.left != ref.left || w.top != ref.top || s.Form7VelY != ref.velY ||
        s.Form7VelX != ref.velX) {
      ADD_FAILURE() << "window 7 differs from the reference at step " << i;
      return;
    }
  }
  if (expectOverflow) {
    EXPECT_TRUE(ref.overflowed);
  }
}

void RunWindow8(int k, FakeInputs in, int left, int top, int steps, bool expectOverflow) {
  FakeWindow w;
  w.left = left;
  w.top = top;
  TMotionState s;
  Ref8 ref{left, top, 0, 0, kW, kH, in.screenWidth, in.screenHeight, in.cursor.x, in.cursor.y};
  for (int i = 0; i < steps; ++i) {
    MoveForm8(w, s, in, k);
    ref.Step(k);
    if (w.left != ref.left || w.top != ref.top || s.Form8VelY != ref.velY ||
        s.Form8VelX != ref.velX) {
      ADD_FAILURE() << "window 8 differs from the reference at step " << i;
      return;
    }
  }
  EXPECT_EQ(in.cursorReads, steps);
  if (expectOverflow) {
    EXPECT_TRUE(ref.overflowed);
  }
}

TEST(MotionLongRun, Window7MillionClicksMatchesReference) {
  // From the centre: bounces off the top and left edges.
  RunWindow7(1000000, 339, 259, -1, -1, 3000000, false);
  // From far below and right, moving away: the pull drives the velocities past INT_MIN and on.
  RunWindow7(1000000, INT_MAX - 1000, INT_MAX - 1000, INT_MAX - 10, INT_MAX - 10, 3000000, true);
  // A (never real) negative count pushes away from the edges without limit.
  RunWindow7(-1000002, 339, 259, 1, 1, 3000000, true);
}

TEST(MotionLongRun, Window8MillionClicksMatchesReference) {
  FakeInputs in;
  in.cursor = {400, 300};
  RunWindow8(1000000, in, 339, 259, 3000000, false);
  in.cursor = {5, 590};
  RunWindow8(1000000, in, 339, 259, 3000000, false);
  // A cursor that the window can never reach on a screen it never leaves: the velocities grow past
  // INT_MAX and positions wrap.
  FakeInputs far;
  far.screenWidth = INT_MAX;
  far.screenHeight = INT_MAX;
  far.cursor = {INT_MAX, INT_MAX};
  RunWindow8(1000000, far, 339, 259, 3000000, true);
}

}  // namespace
