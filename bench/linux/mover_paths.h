// The paths both reference movers give their eight windows: straight lines at 4 to 11 px a tick, bouncing
// off the screen's edges, spread over the screen at the start, so that windows cross one another all the
// time as the program's do. The same starts and speeds as bench/win32/reference_mover.cpp.
#pragma once

namespace moverpaths {

constexpr int kWindows = 8;
constexpr int kWidth = 122;
constexpr int kHeight = 82;
constexpr int kTickMs = 50;

struct Mover {
  int x = 0, y = 0, vx = 0, vy = 0;
};

inline Mover Start(int i, int screenW, int screenH) {
  Mover m;
  m.x = (screenW - kWidth) * (i + 1) / (kWindows + 1);
  m.y = (screenH - kHeight) * ((i * 3) % kWindows + 1) / (kWindows + 1);
  m.vx = (4 + i) * ((i & 1) ? -1 : 1);
  m.vy = (11 - i) * ((i & 2) ? -1 : 1);
  return m;
}

inline void Step(Mover& m, int screenW, int screenH) {
  m.x += m.vx;
  m.y += m.vy;
  if (m.x < 0 || m.x + kWidth > screenW) {
    m.vx = -m.vx;
    m.x = m.x < 0 ? 0 : screenW - kWidth;
  }
  if (m.y < 0 || m.y + kHeight > screenH) {
    m.vy = -m.vy;
    m.y = m.y < 0 ? 0 : screenH - kHeight;
  }
}

// What a mover is asked to show: its windows moving, the same with a box open, or its windows hidden with
// a box open and no tick at all (the program's congratulation).
enum class State { Run, Box, Idle };

inline bool ParseState(const char* s, State& out) {
  const char* names[] = {"run", "box", "idle"};
  for (int i = 0; i < 3; ++i) {
    const char* a = s;
    const char* b = names[i];
    while (*a != '\0' && *a == *b) ++a, ++b;
    if (*a == '\0' && *b == '\0') {
      out = static_cast<State>(i);
      return true;
    }
  }
  return false;
}

}  // namespace moverpaths
