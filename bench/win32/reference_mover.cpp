// reference_mover.exe: the floor of what Whirligo KABLOOEY has to do while it runs, in raw Win32 and nothing
// else. Eight plain borderless 122 x 82 popups, one 50 ms WM_TIMER, and on every tick one SetWindowPos per
// window (each bounces off the screen edges at its own speed). No painting beyond the class background, no
// run record, no boxes, no tray icon. bench/run-bench.sh measures the game's CPU time and its counts per tick
// (system calls, Wine server requests, X11 requests) against this one's.
//
//   reference_mover.exe [seconds] [required] [edges] [box]
//       seconds   runs until closed (WM_CLOSE to any of its windows) or for that many seconds; then writes
//                 `ticks=N` and `elapsed_ms=M` to stdout.
//       required  each tick also does what the game's tick must do beyond moving the windows: the timer
//                 switched off at its start and on again at its end, the mouse cursor read once (window 8
//                 chases it), the screen size asked afresh wherever the motion rules read it (8 reads on a
//                 tick without wraps), and every waiting message dispatched before the timer goes on again.
//       edges     windows 3 to 6 travel as the game's do: straight on at 8 or 16 px a tick, off one edge of the
//                 screen and back in at the opposite one, so that they are partly off the screen at times (under
//                 Wine a window crossing the screen's edge is repainted as it moves).
//       box       a message box stays open while the windows tick (the ticks run in its modal loop).
//
// Kernel32 and user32 only (the class background is a system colour brush, so no gdi32 call either).

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

constexpr int kWindows = 8;
constexpr int kWidth = 122;
constexpr int kHeight = 82;
constexpr UINT kTickMs = 50;
constexpr UINT_PTR kTickTimer = 1;
constexpr UINT_PTR kStopTimer = 2;
constexpr wchar_t kClass[] = L"WkReferenceMover";

struct Mover {
  HWND hwnd = nullptr;
  int x = 0, y = 0, vx = 0, vy = 0;
};

Mover g_movers[kWindows];
int g_screenW = 1024;
int g_screenH = 768;
unsigned long long g_ticks = 0;
bool g_required = false;
bool g_edges = false;

// The screen size reads of one ordinary tick of the game's rules, window by window: windows 1 and 2 read
// both sides, 3 the width, 4 the height, 5 to 7 none (but on a wrap), 8 both.
constexpr int kScreenReads[kWindows] = {2, 2, 1, 1, 0, 0, 0, 2};

// One step of simple motion: straight lines, reflected at the screen edges.
void Step(Mover& m) {
  m.x += m.vx;
  m.y += m.vy;
  if (m.x < 0 || m.x + kWidth > g_screenW) {
    m.vx = -m.vx;
    m.x = m.x < 0 ? 0 : g_screenW - kWidth;
  }
  if (m.y < 0 || m.y + kHeight > g_screenH) {
    m.vy = -m.vy;
    m.y = m.y < 0 ? 0 : g_screenH - kHeight;
  }
}

// Windows 3 to 6 (index 2 to 5) in the edges mode: right, down, left, up; back in at the opposite edge.
bool StepThroughEdges(int i, Mover& m) {
  if (!g_edges || i < 2 || i > 5) return false;
  const int across = static_cast<int>(g_ticks % 500u);
  switch (i) {
    case 2:
      m.x += 8;
      if (m.x > g_screenW) m.x = -kWidth, m.y = across % (g_screenH - kHeight);
      break;
    case 3:
      m.y += 16;
      if (m.y > g_screenH) m.y = -kHeight, m.x = across % (g_screenW - kWidth);
      break;
    case 4:
      m.x -= 8;
      if (m.x < -kWidth) m.x = g_screenW, m.y = across % (g_screenH - kHeight);
      break;
    default:
      m.y -= 16;
      if (m.y < -kHeight) m.y = g_screenH, m.x = across % (g_screenW - kWidth);
      break;
  }
  return true;
}

void Tick() {
  ++g_ticks;
  for (int i = 0; i < kWindows; ++i) {
    Mover& m = g_movers[i];
    if (!StepThroughEdges(i, m)) Step(m);
    SetWindowPos(m.hwnd, nullptr, m.x, m.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOACTIVATE);
  }
}

// The same moves with the work the game's tick cannot leave out (see the top of the file).
void TickRequired(HWND timerWindow) {
  KillTimer(timerWindow, kTickTimer);
  ++g_ticks;
  POINT cursor{};
  GetCursorPos(&cursor);
  for (int i = 0; i < kWindows; ++i) {
    if (kScreenReads[i] > 0) g_screenW = GetSystemMetrics(SM_CXSCREEN);
    if (kScreenReads[i] > 1) g_screenH = GetSystemMetrics(SM_CYSCREEN);
    Mover& m = g_movers[i];
    if (!StepThroughEdges(i, m)) Step(m);
    SetWindowPos(m.hwnd, nullptr, m.x, m.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOACTIVATE);
  }
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // for the main loop, as the game's pump leaves it
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  SetTimer(timerWindow, kTickTimer, kTickMs, nullptr);
}

LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_TIMER:
      if (wParam == kTickTimer) {
        if (g_required) {
          TickRequired(hwnd);
        } else {
          Tick();
        }
      }
      if (wParam == kStopTimer) PostQuitMessage(0);
      return 0;
    case WM_CLOSE:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

// Whether the command line tail holds `word` as a word of its own.
bool HasWord(const wchar_t* s, const wchar_t* word) {
  const int n = lstrlenW(word);
  for (const wchar_t* p = s; p && *p; ++p) {
    if (p != s && p[-1] != L' ') continue;
    int i = 0;
    while (i < n && p[i] == word[i]) ++i;
    if (i == n && (p[n] == L'\0' || p[n] == L' ')) return true;
  }
  return false;
}

// The first number in the command line tail, or 0.
unsigned ParseSeconds(const wchar_t* s) {
  unsigned v = 0;
  while (s && *s && (*s < L'0' || *s > L'9')) ++s;
  while (s && *s >= L'0' && *s <= L'9') v = v * 10 + static_cast<unsigned>(*s++ - L'0');
  return v;
}

void WriteOut(const char* s) {
  const HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  DWORD n = 0;
  WriteFile(h, s, lstrlenA(s), &n, nullptr);
}

// Unsigned decimal into buf (at least 21 chars), without the CRT's formatting.
const char* Decimal(unsigned long long v, char* buf) {
  char* p = buf + 20;
  *p = '\0';
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  return p;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR cmdLine, int) {
  const unsigned seconds = ParseSeconds(cmdLine);
  g_required = HasWord(cmdLine, L"required");
  g_edges = HasWord(cmdLine, L"edges");
  const bool box = HasWord(cmdLine, L"box");
  g_screenW = GetSystemMetrics(SM_CXSCREEN);
  g_screenH = GetSystemMetrics(SM_CYSCREEN);

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &WndProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  wc.lpszClassName = kClass;
  if (!RegisterClassExW(&wc)) return 3;

  for (int i = 0; i < kWindows; ++i) {
    Mover& m = g_movers[i];
    // Spread over the screen; speeds 4..11 px per tick, in all four diagonal directions.
    m.x = (g_screenW - kWidth) * (i + 1) / (kWindows + 1);
    m.y = (g_screenH - kHeight) * ((i * 3) % kWindows + 1) / (kWindows + 1);
    m.vx = (4 + i) * ((i & 1) ? -1 : 1);
    m.vy = (11 - i) * ((i & 2) ? -1 : 1);
    wchar_t caption[] = L"ref 0";
    caption[4] = static_cast<wchar_t>(L'1' + i);
    m.hwnd = CreateWindowExW(0, kClass, caption, WS_POPUP | WS_CLIPSIBLINGS, m.x, m.y, kWidth, kHeight, nullptr,
                             nullptr, instance, nullptr);
    if (!m.hwnd) return 3;
    ShowWindow(m.hwnd, SW_SHOWNA);
  }

  const ULONGLONG start = GetTickCount64();
  SetTimer(g_movers[0].hwnd, kTickTimer, kTickMs, nullptr);
  if (seconds != 0) SetTimer(g_movers[0].hwnd, kStopTimer, seconds * 1000u, nullptr);

  if (box) {
    MessageBoxW(g_movers[0].hwnd, L"ref box", L"ref", MB_OK);
    PostQuitMessage(0);
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  char buf[24];
  WriteOut("ticks=");
  WriteOut(Decimal(g_ticks, buf));
  WriteOut("\nelapsed_ms=");
  WriteOut(Decimal(GetTickCount64() - start, buf));
  WriteOut("\n");
  for (Mover& m : g_movers) DestroyWindow(m.hwnd);
  return 0;
}
