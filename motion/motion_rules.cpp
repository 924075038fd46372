#include "motion/motion_rules.h"

#include <cstdint>

// Positions, sizes, velocities and counts are signed 32-bit integers that may grow without bound
// (windows 7 and 8 gain speed every tick and nothing limits it). Every sum, difference, product and
// negation below therefore wraps modulo 2^32 (two's complement), done through unsigned arithmetic
// so that it is always well defined; no operation here can overflow a signed type.

static_assert(sizeof(int) == 4, "the motion rules assume a 32-bit int");

namespace {

using u32 = std::uint32_t;

// The signed 32-bit value congruent to v modulo 2^32.
int Wrap(u32 v) { return static_cast<int>(v); }
int Wrap(std::int64_t v) { return Wrap(static_cast<u32>(v)); }

int Add(int a, int b) { return Wrap(static_cast<u32>(a) + static_cast<u32>(b)); }
int Sub(int a, int b) { return Wrap(static_cast<u32>(a) - static_cast<u32>(b)); }
int Mul(int a, int b) { return Wrap(static_cast<u32>(a) * static_cast<u32>(b)); }
int Neg(int a) { return Wrap(0u - static_cast<u32>(a)); }

// Half of v, rounded toward zero (v / 2 can never overflow).
int Half(int v) { return v / 2; }

// Minus v divided by d, rounded toward zero, taken exactly and then reduced modulo 2^32; so
// -INT_MIN and a division by -1 are well defined. A divisor of 0 (a click count of -2) gives 0.
int NegDiv(int v, int d) {
  if (d == 0) return 0;
  return Wrap(-static_cast<std::int64_t>(v) / static_cast<std::int64_t>(d));
}

// The coordinate across the direction of travel after a wrap of windows 3 to 6: the tick count
// modulo (screen size - window size), both taken as unsigned 32-bit numbers. On a screen that is
// not larger than the window in that direction (the divisor is 0 or negative as a signed number) it
// is 0.
int WrapCoordinate(u32 tickCount, int screenSize, int windowSize) {
  const int divisor = Sub(screenSize, windowSize);
  if (divisor <= 0 || screenSize <= windowSize) return 0;
  return static_cast<int>(tickCount % static_cast<u32>(divisor));
}

}  // namespace

void MoveForm1(TMotionWindow& w, TMotionState& s, const TMotionInputs& in) {
  const int k = w.GetClickCount();
  const int vStep = Add(Mul(8, k), 8);
  const int hStep = Add(Mul(12, k), 12);

  if (s.Form1Down) {
    w.SetTop(Add(w.GetTop(), vStep));
    if (Add(w.GetTop(), w.GetHeight()) > in.ScreenHeight()) s.Form1Down = false;
  } else {
    w.SetTop(Sub(w.GetTop(), vStep));
    if (w.GetTop() <= 0) s.Form1Down = true;
  }

  if (s.Form1Right) {
    w.SetLeft(Add(w.GetLeft(), hStep));
    if (Add(w.GetLeft(), w.GetWidth()) > in.ScreenWidth()) s.Form1Right = false;
  } else {
    w.SetLeft(Sub(w.GetLeft(), hStep));
    if (w.GetLeft() <= 0) s.Form1Right = true;
  }
}

void MoveForm2(TMotionWindow& w, TMotionState& s, const TMotionInputs& in) {
  const int k = w.GetClickCount();

  w.SetTop(Add(w.GetTop(), s.Form2VelY));
  if (Add(w.GetTop(), w.GetHeight()) < in.ScreenHeight()) {
    s.Form2VelY = Add(s.Form2VelY, 1);
  } else {
    s.Form2VelY = Neg(s.Form2VelY);
  }

  w.SetLeft(Add(w.GetLeft(), Mul(Mul(4, k), s.Form2DirX)));
  if (Add(w.GetLeft(), w.GetWidth()) > in.ScreenWidth() || w.GetLeft() < 0) {
    s.Form2DirX = Neg(s.Form2DirX);
  }
}

void MoveForm3(TMotionWindow& w, const TMotionInputs& in) {
  const int k = w.GetClickCount();
  w.SetLeft(Add(w.GetLeft(), Add(Mul(4, k), 8)));
  if (w.GetLeft() > in.ScreenWidth()) {
    w.SetLeft(Neg(w.GetWidth()));
    const u32 tickCount = in.TickCount();
    w.SetTop(WrapCoordinate(tickCount, in.ScreenHeight(), w.GetHeight()));
  }
}

void MoveForm4(TMotionWindow& w, const TMotionInputs& in) {
  const int k = w.GetClickCount();
  w.SetTop(Add(w.GetTop(), Add(Mul(4, k), 16)));
  if (w.GetTop() > in.ScreenHeight()) {
    w.SetTop(Neg(w.GetHeight()));
    const u32 tickCount = in.TickCount();
    w.SetLeft(WrapCoordinate(tickCount, in.ScreenWidth(), w.GetWidth()));
  }
}

void MoveForm5(TMotionWindow& w, const TMotionInputs& in) {
  const int k = w.GetClickCount();
  w.SetLeft(Sub(w.GetLeft(), Add(Mul(4, k), 8)));
  if (w.GetLeft() < Neg(w.GetWidth())) {
    w.SetLeft(in.ScreenWidth());
    const u32 tickCount = in.TickCount();
    w.SetTop(WrapCoordinate(tickCount, in.ScreenHeight(), w.GetHeight()));
  }
}

void MoveForm6(TMotionWindow& w, const TMotionInputs& in) {
  const int k = w.GetClickCount();
  w.SetTop(Sub(w.GetTop(), Add(Mul(4, k), 16)));
  if (w.GetTop() < Neg(w.GetHeight())) {
    w.SetTop(in.ScreenHeight());
    const u32 tickCount = in.TickCount();
    w.SetLeft(WrapCoordinate(tickCount, in.ScreenWidth(), w.GetWidth()));
  }
}

void MoveForm7(TMotionWindow& w, TMotionState& s, int form1ClickCount) {
  const int pull = Add(form1ClickCount, 1);

  w.SetTop(Add(w.GetTop(), s.Form7VelY));
  w.SetLeft(Add(w.GetLeft(), s.Form7VelX));

  if (w.GetTop() > 0) {
    s.Form7VelY = Sub(s.Form7VelY, pull);
  } else {
    s.Form7VelY = Neg(s.Form7VelY);
  }
  if (w.GetLeft() > 0) {
    s.Form7VelX = Sub(s.Form7VelX, pull);
  } else {
    s.Form7VelX = Neg(s.Form7VelX);
  }
}

void MoveForm8(TMotionWindow& w, TMotionState& s, const TMotionInputs& in, int form1ClickCount) {
  const int acceleration = Add(form1ClickCount, 1);
  const int divisor = Add(form1ClickCount, 2);

  const TMotionPoint cursor = in.CursorPos();

  if (Add(w.GetLeft(), Half(w.GetWidth())) < cursor.x) {
    s.Form8VelX = Add(s.Form8VelX, acceleration);
  } else {
    s.Form8VelX = Sub(s.Form8VelX, acceleration);
  }
  if (Add(w.GetTop(), Half(w.GetHeight())) < cursor.y) {
    s.Form8VelY = Add(s.Form8VelY, acceleration);
  } else {
    s.Form8VelY = Sub(s.Form8VelY, acceleration);
  }

  if ((w.GetLeft() <= 0 && s.Form8VelX < 0) ||
      (Add(w.GetLeft(), w.GetWidth()) >= in.ScreenWidth() && s.Form8VelX > 0)) {
    s.Form8VelX = NegDiv(s.Form8VelX, divisor);
  } else {
    w.SetLeft(Add(w.GetLeft(), s.Form8VelX));
  }

  if ((w.GetTop() <= 0 && s.Form8VelY < 0) ||
      (Add(w.GetTop(), w.GetHeight()) >= in.ScreenHeight() && s.Form8VelY > 0)) {
    s.Form8VelY = NegDiv(s.Form8VelY, divisor);
  } else {
    w.SetTop(Add(w.GetTop(), s.Form8VelY));
  }
}
