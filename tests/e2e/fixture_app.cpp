// fixture_app.exe: a stand-in target for checking the robot and the Wine set-up without the real program.
// One 122x82 borderless topmost popup captioned "1" with a label area; it counts mouse input, opens message
// boxes on request and refuses to end the session. What it saw is published as the caption of a hidden
// second window ("status ..."), which the robot reads like any caption.
//
//   WM_USER, wParam = k   opens box kind k (see kBoxes), owned by the popup; its answer goes to the status
//   WM_USER+1, wParam     1: the popup starts moving (7 px right, 5 px down every 50 ms, bouncing), 0: stops
//   WM_QUERYENDSESSION    answered FALSE, counted
//   WM_CLOSE              ends the program (exit code 0)
// Optional arguments: x y of the popup (default 200 150).

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cwchar>
#include <iterator>
#include <string>

namespace {

// Colours a pixel check can look for: the form and the label area.
constexpr COLORREF kFormColour = RGB(0, 128, 255);
constexpr COLORREF kLabelColour = RGB(255, 255, 255);
constexpr RECT kLabelRect{8, 8, 114, 44};

struct BoxKind {
  const wchar_t* text;
  const wchar_t* caption;
  UINT flags;
};
constexpr BoxKind kBoxes[] = {
    {L"テスト：本文の一行目です。\n二行目 ABC xyz", L"確認テスト", MB_YESNO | MB_ICONQUESTION},
    {L"警告のテスト", L"警告", MB_OK | MB_ICONEXCLAMATION},
    {L"エラーのテスト", L"エラー", MB_OK | MB_ICONHAND},
    {L"お知らせのテスト", L"情報", MB_OKCANCEL | MB_ICONASTERISK | MB_DEFBUTTON2},
    {L"アイコンなし", L"なし", MB_YESNOCANCEL},
};

struct State {
  int down = 0;     // WM_LBUTTONDOWN
  int dbl = 0;      // WM_LBUTTONDBLCLK
  int rup = 0;      // WM_RBUTTONUP
  int queries = 0;  // WM_QUERYENDSESSION
  int box = -1;     // last box answer; 0 while one is open
  HWND status = nullptr;
  HFONT font = nullptr;
  int dx = 7, dy = 5;
};
State g;

void publish() {
  const std::wstring s = L"status down=" + std::to_wstring(g.down) + L" dbl=" + std::to_wstring(g.dbl) +
                         L" rup=" + std::to_wstring(g.rup) + L" queries=" + std::to_wstring(g.queries) +
                         L" box=" + std::to_wstring(g.box);
  SetWindowTextW(g.status, s.c_str());
}

void paint(HWND h) {
  PAINTSTRUCT ps;
  const HDC dc = BeginPaint(h, &ps);
  RECT client;
  GetClientRect(h, &client);
  const HBRUSH form = CreateSolidBrush(kFormColour);
  const HBRUSH label = CreateSolidBrush(kLabelColour);
  FillRect(dc, &client, form);
  FillRect(dc, &kLabelRect, label);
  DeleteObject(form);
  DeleteObject(label);
  const HGDIOBJ old = SelectObject(dc, g.font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  RECT text = kLabelRect;
  DrawTextW(dc, L"ラベル", -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, old);
  EndPaint(h, &ps);
}

LRESULT CALLBACK form_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT:
      paint(h);
      return 0;
    case WM_LBUTTONDOWN:
      ++g.down;
      publish();
      return 0;
    case WM_LBUTTONDBLCLK:
      ++g.dbl;
      publish();
      return 0;
    case WM_RBUTTONUP:
      ++g.rup;
      publish();
      return 0;
    case WM_USER:
      if (wp < std::size(kBoxes)) {
        g.box = 0;
        publish();
        const BoxKind& k = kBoxes[wp];
        g.box = MessageBoxW(h, k.text, k.caption, k.flags);
        publish();
      }
      return 0;
    case WM_USER + 1:
      if (wp != 0) {
        SetTimer(h, 1, 50, nullptr);
      } else {
        KillTimer(h, 1);
      }
      return 0;
    case WM_TIMER: {
      // Like the real program's windows: keeps moving while the robot reads positions and clicks.
      RECT r;
      GetWindowRect(h, &r);
      if (r.left + g.dx < 50 || r.right + g.dx > 900) g.dx = -g.dx;
      if (r.top + g.dy < 50 || r.bottom + g.dy > 700) g.dy = -g.dy;
      SetWindowPos(h, nullptr, r.left + g.dx, r.top + g.dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_QUERYENDSESSION:
      ++g.queries;
      publish();
      return FALSE;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(h, msg, wp, lp);
  }
}

int arg_or(int argc, wchar_t** argv, int i, int fallback) {
  return i < argc ? static_cast<int>(std::wcstol(argv[i], nullptr, 10)) : fallback;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const int x = arg_or(argc, argv, 1, 200);
  const int y = arg_or(argc, argv, 2, 150);
  LocalFree(argv);

  WNDCLASSW wc{};
  wc.style = CS_DBLCLKS;  // double-clicks arrive only for classes that ask for them
  wc.lpfnWndProc = form_proc;
  wc.hInstance = inst;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = L"WkFixtureForm";
  RegisterClassW(&wc);

  WNDCLASSW sc{};
  sc.lpfnWndProc = DefWindowProcW;
  sc.hInstance = inst;
  sc.lpszClassName = L"WkFixtureStatus";
  RegisterClassW(&sc);

  // A Japanese face with the Japanese charset: resolves to an IPA font under Wine's ja_JP locale.
  g.font = CreateFontW(-14, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"MS UI Gothic");
  g.status = CreateWindowExW(0, sc.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, inst, nullptr);
  publish();
  // WS_POPUP without a frame: the window rect equals the client rect, 122x82.
  const HWND form = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"1", WS_POPUP, x, y, 122,
                                    82, nullptr, nullptr, inst, nullptr);
  if (form == nullptr || g.status == nullptr) return 1;
  ShowWindow(form, SW_SHOWNORMAL);
  UpdateWindow(form);

  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  DestroyWindow(g.status);
  DeleteObject(g.font);
  return static_cast<int>(m.wParam);
}
