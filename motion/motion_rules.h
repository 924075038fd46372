// The eight motion rules: pure operations over a window's rectangle, a click count, the screen
// size, the cursor and the tick count. They pump nothing, show nothing and allocate nothing.
#pragma once

#include <cstdint>

// What a rule sees of one roaming window. Setting Left or Top moves the window at once, and a
// read right after gives the value just set.
class TMotionWindow {
 public:
  virtual int GetLeft() const = 0;
  virtual void SetLeft(int value) = 0;
  virtual int GetTop() const = 0;
  virtual void SetTop(int value) = 0;
  virtual int GetWidth() const = 0;
  virtual int GetHeight() const = 0;
  virtual bool GetVisible() const = 0;
  virtual int GetClickCount() const = 0;

 protected:
  ~TMotionWindow() = default;
};

struct TMotionPoint {
  int x = 0;
  int y = 0;
};

// The platform facts the rules read, each asked at the step that uses it.
class TMotionInputs {
 public:
  virtual int ScreenWidth() const = 0;
  virtual int ScreenHeight() const = 0;
  virtual TMotionPoint CursorPos() const = 0;
  virtual std::uint32_t TickCount() const = 0;

 protected:
  ~TMotionInputs() = default;
};

// What the rules keep between ticks: one instance per process, never reset.
struct TMotionState {
  bool Form1Down = false;
  bool Form1Right = false;
  int Form2VelY = -10;
  int Form2DirX = 1;
  int Form7VelY = -1;
  int Form7VelX = -1;
  int Form8VelY = 0;
  int Form8VelX = 0;
};

void MoveForm1(TMotionWindow& w, TMotionState& s, const TMotionInputs& in);
void MoveForm2(TMotionWindow& w, TMotionState& s, const TMotionInputs& in);
void MoveForm3(TMotionWindow& w, const TMotionInputs& in);
void MoveForm4(TMotionWindow& w, const TMotionInputs& in);
void MoveForm5(TMotionWindow& w, const TMotionInputs& in);
void MoveForm6(TMotionWindow& w, const TMotionInputs& in);
void MoveForm7(TMotionWindow& w, TMotionState& s, int form1ClickCount);
void MoveForm8(TMotionWindow& w, TMotionState& s, const TMotionInputs& in, int form1ClickCount);
