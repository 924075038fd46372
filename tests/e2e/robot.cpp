// robot.exe: drives and inspects a Windows program from outside, run in the same Wine prefix (or on Windows).
// One verb per call; results go to stdout as UTF-8 `key=value` lines, diagnostics to stderr.
// Exit codes: 0 done, 1 bad arguments, 2 timed out / not found, 3 the operation failed.
// See tests/e2e/README.md for the verbs.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <tlhelp32.h>

#include "tool_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cwctype>
#include <cwchar>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace tool;


std::string hex(uint64_t v) {
  char buf[24];
  int i = 23;
  buf[i] = '\0';
  do {
    buf[--i] = "0123456789abcdef"[v & 0xF];
    v >>= 4;
  } while (v != 0);
  return std::string("0x") + (buf + i);
}
std::string hex_hwnd(HWND h) { return hex(reinterpret_cast<uintptr_t>(h)); }
std::string rgb_hex(COLORREF c) {
  const uint64_t v = (uint64_t{GetRValue(c)} << 16) | (uint64_t{GetGValue(c)} << 8) | GetBValue(c);
  std::string s = hex(v).substr(2);
  return "0x" + std::string(6 - s.size(), '0') + s;
}

// --- arguments -------------------------------------------------------------------------------------------

struct Args {
  std::vector<std::wstring> pos;
  std::map<std::wstring, std::wstring> opt;

  bool has(const wchar_t* name) const { return opt.count(name) != 0; }
  std::optional<std::wstring> get(const wchar_t* name) const {
    auto it = opt.find(name);
    if (it == opt.end()) return std::nullopt;
    return it->second;
  }
};

bool is_flag(std::wstring_view name) { return name == L"--all" || name == L"--visible" || name == L"--if-on-top"; }

Args parse_args(int argc, wchar_t** argv, int first) {
  Args a;
  for (int i = first; i < argc; ++i) {
    std::wstring s = argv[i];
    if (s.size() > 2 && s.rfind(L"--", 0) == 0) {
      if (is_flag(s)) {
        a.opt[s] = L"1";
      } else {
        if (i + 1 >= argc) fail(kExitUsage, "option " + utf8(s) + " needs a value");
        a.opt[s] = argv[++i];
      }
    } else {
      a.pos.push_back(std::move(s));
    }
  }
  return a;
}

long long parse_int(const std::wstring& s, const char* what) {
  if (s.empty()) fail(kExitUsage, std::string(what) + ": empty number");
  wchar_t* end = nullptr;
  errno = 0;
  long long v = 0;
  if (s[0] == L'-') {
    v = std::wcstoll(s.c_str(), &end, 0);
  } else {
    v = static_cast<long long>(std::wcstoull(s.c_str(), &end, 0));  // 0x80000000 and larger fit as bit patterns
  }
  if (errno != 0 || end == s.c_str() || *end != L'\0') fail(kExitUsage, std::string(what) + ": not a number: " + utf8(s));
  return v;
}

// Symbolic names a test is likely to post, plus an optional +N ("WM_USER+1").
long long parse_value(const std::wstring& s, const char* what) {
  static const std::map<std::wstring, long long> names = {
      {L"WM_NULL", WM_NULL},
      {L"WM_CLOSE", WM_CLOSE},
      {L"WM_QUIT", WM_QUIT},
      {L"WM_QUERYENDSESSION", WM_QUERYENDSESSION},
      {L"WM_ENDSESSION", WM_ENDSESSION},
      {L"WM_KEYDOWN", WM_KEYDOWN},
      {L"WM_KEYUP", WM_KEYUP},
      {L"WM_CHAR", WM_CHAR},
      {L"WM_COMMAND", WM_COMMAND},
      {L"WM_SYSCOMMAND", WM_SYSCOMMAND},
      {L"WM_TIMER", WM_TIMER},
      {L"WM_MOUSEMOVE", WM_MOUSEMOVE},
      {L"WM_LBUTTONDOWN", WM_LBUTTONDOWN},
      {L"WM_LBUTTONUP", WM_LBUTTONUP},
      {L"WM_LBUTTONDBLCLK", WM_LBUTTONDBLCLK},
      {L"WM_RBUTTONDOWN", WM_RBUTTONDOWN},
      {L"WM_RBUTTONUP", WM_RBUTTONUP},
      {L"WM_RBUTTONDBLCLK", WM_RBUTTONDBLCLK},
      {L"WM_USER", WM_USER},
      {L"WM_APP", WM_APP},
      {L"SC_CLOSE", SC_CLOSE},
      {L"ENDSESSION_LOGOFF", static_cast<long long>(ENDSESSION_LOGOFF)},
  };
  const auto plus = s.find(L'+');
  const std::wstring head = s.substr(0, plus);
  long long v = 0;
  if (auto it = names.find(head); it != names.end()) {
    v = it->second;
  } else {
    if (plus != std::wstring::npos) fail(kExitUsage, std::string(what) + ": unknown name: " + utf8(head));
    return parse_int(s, what);
  }
  if (plus != std::wstring::npos) v += parse_int(s.substr(plus + 1), what);
  return v;
}

DWORD timeout_ms(const Args& a, DWORD fallback = 5000) {
  if (auto t = a.get(L"--timeout")) return static_cast<DWORD>(parse_int(*t, "--timeout"));
  return fallback;
}

struct Button {
  const wchar_t* name;
  int id;
};
constexpr Button kButtons[] = {
    {L"OK", IDOK},       {L"CANCEL", IDCANCEL},     {L"ABORT", IDABORT},       {L"RETRY", IDRETRY},
    {L"IGNORE", IDIGNORE}, {L"YES", IDYES},         {L"NO", IDNO},             {L"HELP", IDHELP},
    {L"TRYAGAIN", IDTRYAGAIN}, {L"CONTINUE", IDCONTINUE},
};

int parse_button(const std::wstring& s) {
  std::wstring u;
  for (wchar_t c : s) u += static_cast<wchar_t>(std::towupper(c));
  const std::wstring bare = u.rfind(L"ID", 0) == 0 ? u.substr(2) : u;
  for (const auto& b : kButtons) {
    if (bare == b.name) return b.id;
  }
  return static_cast<int>(parse_int(s, "button"));
}

// --- processes and windows -------------------------------------------------------------------------------

std::wstring lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

std::map<DWORD, std::wstring> process_names() {
  std::map<DWORD, std::wstring> m;
  const HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return m;
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) {
    std::wstring name = pe.szExeFile;
    const auto slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) name.erase(0, slash + 1);
    m[pe.th32ProcessID] = lower(name);
  }
  CloseHandle(snap);
  return m;
}

// Which process a window must belong to. Empty = any process.
class Filter {
 public:
  explicit Filter(const Args& a) {
    if (auto p = a.get(L"--pid")) pid_ = static_cast<DWORD>(parse_int(*p, "--pid"));
    if (auto e = a.get(L"--exe-name")) exe_ = lower(*e);
  }
  bool empty() const { return !pid_ && exe_.empty(); }
  // Called once per poll round: processes come and go while we wait.
  void refresh() {
    if (!exe_.empty()) names_ = process_names();
  }
  bool matches(HWND h) const {
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (pid_ && pid != *pid_) return false;
    if (!exe_.empty()) {
      auto it = names_.find(pid);
      if (it == names_.end() || it->second != exe_) return false;
    }
    return true;
  }

 private:
  std::optional<DWORD> pid_;
  std::wstring exe_;
  std::map<DWORD, std::wstring> names_;
};

std::vector<HWND> top_level_windows() {
  std::vector<HWND> v;
  EnumWindows(
      [](HWND h, LPARAM p) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&v));
  return v;
}

std::wstring class_of(HWND h) {
  wchar_t buf[256] = {};
  GetClassNameW(h, buf, 256);
  return buf;
}

// For another process's window this reads the stored caption without sending it a message, so it cannot block.
std::wstring caption_of(HWND h) {
  const int n = GetWindowTextLengthW(h);
  if (n <= 0) return {};
  std::wstring s(static_cast<size_t>(n) + 1, L'\0');
  const int got = GetWindowTextW(h, s.data(), n + 1);
  s.resize(static_cast<size_t>(got > 0 ? got : 0));
  return s;
}

// Static controls keep their text like captions, but asking by message is what works everywhere; bounded so a
// hung target cannot hang the robot.
std::wstring control_text(HWND h) {
  DWORD_PTR len = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &len)) return caption_of(h);
  std::wstring s(len + 1, L'\0');
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXT, s.size(), reinterpret_cast<LPARAM>(s.data()), SMTO_ABORTIFHUNG, 2000, &got))
    return caption_of(h);
  s.resize(got);
  return s;
}

void sleep_poll() { Sleep(15); }

// `what` is a hex handle ("0x2004e") or an exact caption among the filter's windows; a caption that several
// windows share is an error, since the caller then needs a handle.
HWND resolve_window(const std::wstring& what, const Args& a) {
  if (what.size() > 2 && what[0] == L'0' && (what[1] == L'x' || what[1] == L'X')) {
    const HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(parse_int(what, "hwnd")));
    if (!IsWindow(h)) fail(kExitTimeout, "no window " + utf8(what));
    return h;
  }
  const std::wstring want = (!what.empty() && what[0] == L'=') ? what.substr(1) : what;  // "=0x1" is a caption
  Filter f(a);
  const ULONGLONG deadline = GetTickCount64() + timeout_ms(a);
  for (;;) {
    f.refresh();
    std::vector<HWND> found, visible;
    for (HWND h : top_level_windows()) {
      if (!f.matches(h) || caption_of(h) != want) continue;
      found.push_back(h);
      if (IsWindowVisible(h)) visible.push_back(h);
    }
    const auto& pick = visible.empty() ? found : visible;
    if (pick.size() == 1) return pick[0];
    if (pick.size() > 1)
      fail(kExitUsage, std::to_string(pick.size()) + " windows captioned \"" + utf8(want) +
                           "\"; pass an hwnd or narrow with --pid/--exe-name");
    if (GetTickCount64() >= deadline) fail(kExitTimeout, "no window captioned \"" + utf8(want) + "\"");
    sleep_poll();
  }
}

void print_window(const std::string& prefix, HWND h, const std::map<DWORD, std::wstring>& names) {
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  RECT r{}, c{};
  GetWindowRect(h, &r);
  GetClientRect(h, &c);
  const auto ex = static_cast<DWORD>(GetWindowLongPtrW(h, GWL_EXSTYLE));
  const auto st = static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE));
  emit(prefix + "hwnd", hex_hwnd(h));
  emit(prefix + "pid", pid);
  if (auto it = names.find(pid); it != names.end()) emit(prefix + "exe", it->second);
  emit(prefix + "class", class_of(h));
  emit(prefix + "caption", caption_of(h));
  emit(prefix + "visible", IsWindowVisible(h) ? 1 : 0);
  emit(prefix + "enabled", IsWindowEnabled(h) ? 1 : 0);
  emit(prefix + "iconic", IsIconic(h) ? 1 : 0);
  emit(prefix + "rect", std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
                            std::to_string(r.bottom));
  emit(prefix + "client", std::to_string(c.right - c.left) + "x" + std::to_string(c.bottom - c.top));
  emit(prefix + "owner", hex_hwnd(GetWindow(h, GW_OWNER)));
  emit(prefix + "topmost", (ex & WS_EX_TOPMOST) ? 1 : 0);
  emit(prefix + "style", hex(st));
  emit(prefix + "exstyle", hex(ex));
}

// --- message boxes ---------------------------------------------------------------------------------------

bool is_box(HWND h) { return class_of(h) == L"#32770" && IsWindowVisible(h); }

HWND find_box(const Args& a, DWORD timeout) {
  Filter f(a);
  std::optional<HWND> owner;
  if (auto o = a.get(L"--owner")) owner = reinterpret_cast<HWND>(static_cast<uintptr_t>(parse_int(*o, "--owner")));
  const ULONGLONG deadline = GetTickCount64() + timeout;
  for (;;) {
    f.refresh();
    for (HWND h : top_level_windows()) {  // z-order, topmost first: the newest box of a stack wins
      if (is_box(h) && f.matches(h) && (!owner || GetWindow(h, GW_OWNER) == *owner)) return h;
    }
    if (GetTickCount64() >= deadline) fail(kExitTimeout, "no message box within " + std::to_string(timeout) + " ms");
    sleep_poll();
  }
}

HWND box_from_args(const Args& a) {
  if (auto b = a.get(L"--box")) {
    const HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(parse_int(*b, "--box")));
    if (!IsWindow(h)) fail(kExitTimeout, "no window " + utf8(*b));
    return h;
  }
  return find_box(a, timeout_ms(a));
}

HWND icon_control(HWND box) {
  // Windows gives the icon id 0x14, Wine stc1 (0x440): look for the icon-type static instead of an id.
  HWND found = nullptr;
  for (HWND c = GetWindow(box, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    const auto st = static_cast<DWORD>(GetWindowLongPtrW(c, GWL_STYLE));
    if (class_of(c) == L"Static" && (st & SS_TYPEMASK) == SS_ICON && IsWindowVisible(c)) found = c;
  }
  return found;
}

struct Bitmap {
  int w = 0, h = 0;
  std::vector<uint32_t> px;  // 0x00RRGGBB... as BGRA from a top-down DIB
};

Bitmap capture_screen(const RECT& r) {
  Bitmap b;
  b.w = r.right - r.left;
  b.h = r.bottom - r.top;
  if (b.w <= 0 || b.h <= 0) return b;
  const HDC screen = GetDC(nullptr);
  const HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = b.w;
  bi.bmiHeader.biHeight = -b.h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HBITMAP dib = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = SelectObject(mem, dib);
  BitBlt(mem, 0, 0, b.w, b.h, screen, r.left, r.top, SRCCOPY);
  GdiFlush();
  const auto* p = static_cast<const uint32_t*>(bits);
  b.px.assign(p, p + static_cast<size_t>(b.w) * static_cast<size_t>(b.h));
  SelectObject(mem, old);
  DeleteObject(dib);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return b;
}

Bitmap render_icon(HICON icon, int w, int h, uint32_t background) {
  Bitmap b;
  b.w = w;
  b.h = h;
  const HDC screen = GetDC(nullptr);
  const HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HBITMAP dib = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = SelectObject(mem, dib);
  auto* p = static_cast<uint32_t*>(bits);
  std::fill(p, p + static_cast<size_t>(w) * static_cast<size_t>(h), background);
  DrawIconEx(mem, 0, 0, icon, w, h, 0, nullptr, DI_NORMAL);
  GdiFlush();
  b.px.assign(p, p + static_cast<size_t>(w) * static_cast<size_t>(h));
  SelectObject(mem, old);
  DeleteObject(dib);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return b;
}

bool close_colour(uint32_t a, uint32_t b) {
  auto ch = [](uint32_t v, int s) { return static_cast<int>((v >> s) & 0xFF); };
  for (int s : {0, 8, 16}) {
    const int d = ch(a, s) - ch(b, s);
    if (d > 8 || d < -8) return false;
  }
  return true;
}

// Icon handles belong to the box's process and their bits cannot be read from here (Wine), so compare what is
// on the screen with our own rendering of each system icon. Best effort: needs the icon painted and uncovered.
std::string detect_icon(HWND box, int* score_out) {
  *score_out = 0;
  const HWND ctl = icon_control(box);
  if (ctl == nullptr) return "none";
  DWORD_PTR handle = 0;
  if (SendMessageTimeoutW(ctl, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 2000, &handle) && handle == 0) return "none";
  RECT r{};
  GetClientRect(ctl, &r);
  MapWindowPoints(ctl, nullptr, reinterpret_cast<POINT*>(&r), 2);
  const Bitmap shot = capture_screen(r);
  if (shot.px.empty()) return "unknown";
  struct Candidate {
    const char* name;
    LPCWSTR id;
  };
  static const Candidate candidates[] = {
      {"error", IDI_HAND}, {"question", IDI_QUESTION}, {"warning", IDI_EXCLAMATION}, {"information", IDI_ASTERISK}};
  const uint32_t bg = shot.px[0];  // a corner: transparent in all four icons
  std::string best = "unknown";
  int best_score = -1;
  for (const auto& c : candidates) {
    const Bitmap mine = render_icon(LoadIconW(nullptr, c.id), shot.w, shot.h, bg);
    int same = 0;
    for (size_t i = 0; i < shot.px.size(); ++i) same += close_colour(shot.px[i], mine.px[i]) ? 1 : 0;
    const int score = static_cast<int>(100LL * same / static_cast<long long>(shot.px.size()));
    if (score > best_score) {
      best_score = score;
      best = c.name;
    }
  }
  *score_out = best_score;
  return best_score >= 90 ? best : "unknown";
}

void print_box(HWND box) {
  DWORD pid = 0;
  GetWindowThreadProcessId(box, &pid);
  emit("box", hex_hwnd(box));
  emit("box_pid", pid);
  emit("caption", caption_of(box));
  const HWND text = GetDlgItem(box, 0xFFFF);
  emit("text", text ? control_text(text) : std::wstring());
  std::string buttons;
  for (const auto& b : kButtons) {
    const HWND bh = GetDlgItem(box, b.id);
    if (bh == nullptr || !IsWindowVisible(bh)) continue;  // Wine destroys unused buttons, Windows may hide them
    if (!buttons.empty()) buttons += ',';
    buttons += utf8(b.name);
    emit("button." + utf8(b.name), caption_of(bh));
    // Where a user would click it: read again with `info` right before a click, a window manager may move it.
    emit("button." + utf8(b.name) + ".hwnd", hex_hwnd(bh));
  }
  emit("buttons", buttons);
  // The default button is the one drawn as default. DM_GETDEFID is no help: Wine's box answers IDOK even when
  // it has no OK button.
  for (const auto& b : kButtons) {
    const HWND bh = GetDlgItem(box, b.id);
    if (bh == nullptr || !IsWindowVisible(bh)) continue;
    if ((static_cast<DWORD>(GetWindowLongPtrW(bh, GWL_STYLE)) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) emit("default", b.name);
  }
  // The box may be visible a moment before it is painted: give the icon a few tries.
  int score = 0;
  std::string icon;
  for (int attempt = 0; attempt < 20; ++attempt) {
    icon = detect_icon(box, &score);
    if (icon != "unknown") break;
    Sleep(25);
  }
  emit("icon", icon);
  emit("icon_match", score);
  const HWND owner = GetWindow(box, GW_OWNER);
  emit("owner", hex_hwnd(owner));
  emit("owner_caption", owner ? caption_of(owner) : std::wstring());
}

// --- input -----------------------------------------------------------------------------------------------

// Normalised absolute coordinates that land exactly on pixel x (Windows maps dx * width / 65536, rounding down;
// Wine agrees, measured over the whole 1024-pixel row).
LONG norm(int v, int extent) {
  return static_cast<LONG>((static_cast<long long>(v) * 65536 + extent - 1) / extent);
}

INPUT mouse(DWORD flags, POINT at) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = norm(at.x, GetSystemMetrics(SM_CXSCREEN));
  in.mi.dy = norm(at.y, GetSystemMetrics(SM_CYSCREEN));
  in.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE;
  return in;
}

std::string rect_text(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

int do_click(const Args& a, std::string_view kind) {
  if (a.pos.size() != 3) fail(kExitUsage, "usage: " + std::string(kind) + " <hwnd|caption> <x> <y>");
  const HWND h = resolve_window(a.pos[0], a);
  POINT client{static_cast<LONG>(parse_int(a.pos[1], "x")), static_cast<LONG>(parse_int(a.pos[2], "y"))};
  const DWORD down = kind == "rclick" ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
  const DWORD up = kind == "rclick" ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;

  // Under Wine the first screen access of a process opens its X connection (25-65 ms) and the target's moves
  // stall meanwhile. Paid here, it no longer falls between reading the position and the click landing.
  {
    const HDC dc = GetDC(nullptr);
    GetPixel(dc, 0, 0);
    ReleaseDC(nullptr, dc);
  }
  // The window may move every 50 ms: wait until it has just moved (up to --sync ms, default 60), then read its
  // position and send at once, when the next move is furthest away.
  const auto sync = static_cast<ULONGLONG>(parse_int(a.get(L"--sync").value_or(L"60"), "--sync"));
  RECT before{};
  GetWindowRect(h, &before);
  const ULONGLONG sync_start = GetTickCount64();
  long long waited = 0;
  for (RECT now{}; GetTickCount64() - sync_start < sync; Sleep(1)) {
    GetWindowRect(h, &now);
    if (!EqualRect(&now, &before)) {
      waited = static_cast<long long>(GetTickCount64() - sync_start);
      break;
    }
  }
  RECT after{};
  GetWindowRect(h, &before);
  POINT at = client;
  ClientToScreen(h, &at);
  // --if-on-top: send nothing when another window would take the input at that point (under Wine the stacking
  // that routes input can differ from what the screen shows); exit 2 so the caller tries again later.
  if (a.has(L"--if-on-top")) {
    const HWND first = WindowFromPoint(at);
    const HWND first_root = first ? GetAncestor(first, GA_ROOT) : nullptr;
    if (first_root != h) {
      emit("hwnd", hex_hwnd(h));
      emit("under", hex_hwnd(first_root));
      emit("sent", 0);
      fail(kExitTimeout, "another window is on top at the point; nothing sent");
    }
  }
  std::vector<INPUT> seq{mouse(MOUSEEVENTF_MOVE, at)};
  // press and release: one half of a click each, so that something can happen between them.
  if (kind != "release") seq.push_back(mouse(down, at));
  if (kind != "press") seq.push_back(mouse(up, at));
  if (kind == "dblclick") {
    seq.push_back(mouse(down, at));
    seq.push_back(mouse(up, at));
  }
  LARGE_INTEGER f{}, t0{}, t1{};
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&t0);
  const UINT sent = SendInput(static_cast<UINT>(seq.size()), seq.data(), sizeof(INPUT));
  QueryPerformanceCounter(&t1);
  GetWindowRect(h, &after);
  const HWND under = WindowFromPoint(at);
  const HWND root = under ? GetAncestor(under, GA_ROOT) : nullptr;

  emit("hwnd", hex_hwnd(h));
  emit("screen", std::to_string(at.x) + "," + std::to_string(at.y));
  emit("rect_before", rect_text(before));
  emit("rect_after", rect_text(after));
  emit("stable", EqualRect(&before, &after) ? 1 : 0);
  emit("send_us", (t1.QuadPart - t0.QuadPart) * 1000000 / f.QuadPart);
  emit("synced_after_ms", waited);  // 0: the window did not move within --sync
  emit("under", hex_hwnd(root));  // the top-level window at the point now: another window if covered
  emit("sent", static_cast<long long>(sent));
  if (sent != seq.size()) fail(kExitFailed, "SendInput accepted " + std::to_string(sent) + " of " + std::to_string(seq.size()));
  return 0;
}

// --- verbs -----------------------------------------------------------------------------------------------

int verb_acp(const Args&) {
  emit("acp", static_cast<long long>(GetACP()));
  emit("oemcp", static_cast<long long>(GetOEMCP()));
  emit("lcid", hex(GetUserDefaultLCID()));
  emit("ui_language", hex(GetUserDefaultUILanguage()));
  return 0;
}

int verb_find(const Args& a) {
  auto cap = a.get(L"--caption");
  auto cls = a.get(L"--class");
  if (!cap && !cls) fail(kExitUsage, "usage: find [--pid P | --exe-name N] [--caption C] [--class K] [--timeout ms]");
  Filter f(a);
  const DWORD timeout = timeout_ms(a);
  const ULONGLONG deadline = GetTickCount64() + timeout;
  for (;;) {
    f.refresh();
    for (HWND h : top_level_windows()) {
      if (!f.matches(h)) continue;
      if (cap && caption_of(h) != *cap) continue;
      if (cls && class_of(h) != *cls) continue;
      if (a.has(L"--visible") && !IsWindowVisible(h)) continue;
      DWORD pid = 0;
      GetWindowThreadProcessId(h, &pid);
      emit("hwnd", hex_hwnd(h));
      emit("pid", pid);
      return 0;
    }
    if (GetTickCount64() >= deadline) fail(kExitTimeout, "no such window within " + std::to_string(timeout) + " ms");
    sleep_poll();
  }
}

int verb_list(const Args& a) {
  Filter f(a);
  if (f.empty() && !a.has(L"--all")) fail(kExitUsage, "usage: list-windows --pid P | --exe-name N | --all [--visible]");
  f.refresh();
  const auto names = process_names();
  int i = 0;
  for (HWND h : top_level_windows()) {
    if (!f.matches(h) || (a.has(L"--visible") && !IsWindowVisible(h))) continue;
    print_window("window." + std::to_string(i++) + ".", h, names);
  }
  return 0;
}

int verb_info(const Args& a) {
  if (a.pos.size() != 1) fail(kExitUsage, "usage: info <hwnd|caption>");
  print_window("", resolve_window(a.pos[0], a), process_names());
  return 0;
}

// Where the keyboard goes in the window's thread: what a user sees as the focused button of a box.
int verb_focus(const Args& a) {
  if (a.pos.size() != 1) fail(kExitUsage, "usage: focus <hwnd|caption>");
  const HWND h = resolve_window(a.pos[0], a);
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(h, nullptr), &info)) fail(kExitFailed, "GetGUIThreadInfo failed");
  emit("active", hex_hwnd(info.hwndActive));
  emit("focus", hex_hwnd(info.hwndFocus));
  emit("focus_inside", (info.hwndFocus != nullptr && (info.hwndFocus == h || IsChild(h, info.hwndFocus))) ? 1 : 0);
  // Keys typed go to the foreground window's thread, whatever the X server's focus says.
  const HWND fg = GetForegroundWindow();
  emit("foreground", hex_hwnd(fg));
  emit("foreground_is", fg == h ? 1 : 0);
  return 0;
}

int verb_wait_box(const Args& a) {
  print_box(box_from_args(a));
  return 0;
}

int verb_answer_box(const Args& a) {
  if (a.pos.size() != 1) fail(kExitUsage, "usage: answer-box <IDOK|IDYES|IDNO|...|number> [--box hwnd] [--timeout ms]");
  const int id = parse_button(a.pos[0]);
  const HWND box = box_from_args(a);
  const HWND button = GetDlgItem(box, id);
  if (button == nullptr || !IsWindowVisible(button)) fail(kExitFailed, "the box has no button " + std::to_string(id));
  // Posted: a sent BM_CLICK stalls (about 2 s under Wine) and would tie the robot to the box's modal loop.
  if (!PostMessageW(button, BM_CLICK, 0, 0)) fail(kExitFailed, "PostMessageW failed");
  const ULONGLONG start = GetTickCount64();
  const DWORD timeout = timeout_ms(a);
  while (IsWindow(box) && IsWindowVisible(box)) {
    if (GetTickCount64() - start >= timeout) fail(kExitTimeout, "the box stayed open " + std::to_string(timeout) + " ms");
    Sleep(5);
  }
  emit("box", hex_hwnd(box));
  emit("pressed", static_cast<long long>(id));
  emit("closed_ms", static_cast<long long>(GetTickCount64() - start));
  return 0;
}

// Several messages in one call are posted back to back, so nothing the target does meanwhile falls between them.
int verb_post(const Args& a) {
  if (a.pos.size() < 4 || (a.pos.size() - 1) % 3 != 0)
    fail(kExitUsage, "usage: post <hwnd|caption> <msg> <wparam> <lparam> [<msg> <wparam> <lparam>]...");
  const HWND h = resolve_window(a.pos[0], a);
  std::string posted;
  for (std::size_t i = 1; i + 2 < a.pos.size(); i += 3) {
    const auto msg = static_cast<UINT>(parse_value(a.pos[i], "msg"));
    const auto wp = static_cast<WPARAM>(parse_value(a.pos[i + 1], "wparam"));
    const auto lp = static_cast<LPARAM>(parse_value(a.pos[i + 2], "lparam"));
    if (!PostMessageW(h, msg, wp, lp)) fail(kExitFailed, "PostMessageW failed: error " + std::to_string(GetLastError()));
    if (!posted.empty()) posted += ',';
    posted += hex(msg);
  }
  emit("hwnd", hex_hwnd(h));
  emit("posted", posted);
  return 0;
}

int verb_query_end_session(const Args& a) {
  if (a.pos.size() != 1) fail(kExitUsage, "usage: query-end-session <hwnd|caption> [--timeout ms]");
  const HWND h = resolve_window(a.pos[0], a);
  DWORD_PTR result = 0;
  const DWORD timeout = timeout_ms(a);
  SetLastError(0);
  if (!SendMessageTimeoutW(h, WM_QUERYENDSESSION, 0, static_cast<LPARAM>(ENDSESSION_LOGOFF), SMTO_ABORTIFHUNG, timeout,
                           &result))
    fail(kExitTimeout, "no answer to WM_QUERYENDSESSION within " + std::to_string(timeout) + " ms (error " +
                           std::to_string(GetLastError()) + ")");
  emit("hwnd", hex_hwnd(h));
  emit("result", static_cast<long long>(result));
  return 0;
}

int verb_close(const Args& a) {
  if (a.pos.size() != 1) fail(kExitUsage, "usage: close <hwnd|caption> [--wait ms]");
  const HWND h = resolve_window(a.pos[0], a);
  if (!PostMessageW(h, WM_CLOSE, 0, 0)) fail(kExitFailed, "PostMessageW failed");
  emit("hwnd", hex_hwnd(h));
  if (auto w = a.get(L"--wait")) {
    const auto limit = static_cast<ULONGLONG>(parse_int(*w, "--wait"));
    const ULONGLONG start = GetTickCount64();
    while (IsWindow(h)) {
      if (GetTickCount64() - start >= limit) fail(kExitTimeout, "the window still exists after " + utf8(*w) + " ms");
      Sleep(5);
    }
    emit("closed_ms", static_cast<long long>(GetTickCount64() - start));
  }
  return 0;
}

int verb_pixel(const Args& a) {
  if (a.pos.size() != 2) fail(kExitUsage, "usage: pixel <x> <y>");
  const int x = static_cast<int>(parse_int(a.pos[0], "x"));
  const int y = static_cast<int>(parse_int(a.pos[1], "y"));
  const HDC dc = GetDC(nullptr);
  const COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(nullptr, dc);
  if (c == CLR_INVALID) fail(kExitFailed, "GetPixel failed at " + std::to_string(x) + "," + std::to_string(y));
  emit("color", rgb_hex(c));
  return 0;
}

// The primary screen's size as programs of this prefix are told it (GetSystemMetrics); with --until WxH,
// asked every 15 ms until it is that (exit 2 when it is not within --timeout).
int verb_screen(const Args& a) {
  const auto until = a.get(L"--until");
  const ULONGLONG deadline = GetTickCount64() + timeout_ms(a);
  int w = 0;
  int h = 0;
  for (;;) {
    w = GetSystemMetrics(SM_CXSCREEN);
    h = GetSystemMetrics(SM_CYSCREEN);
    if (!until || utf8(*until) == std::to_string(w) + "x" + std::to_string(h) || GetTickCount64() >= deadline) break;
    Sleep(15);
  }
  emit("width", w);
  emit("height", h);
  if (until && utf8(*until) != std::to_string(w) + "x" + std::to_string(h)) fail(kExitTimeout, "the screen is not " + utf8(*until));
  return 0;
}

int usage() {
  write_handle(STD_ERROR_HANDLE,
               "usage: robot <verb> [args]\n"
               "  acp\n"
               "  find [--pid P | --exe-name N] [--caption C] [--class K] [--visible] [--timeout ms]\n"
               "  list-windows --pid P | --exe-name N | --all [--visible]\n"
               "  info <hwnd|caption>\n"
               "  focus <hwnd|caption>\n"
               "  wait-box [--pid P | --exe-name N] [--owner hwnd] [--timeout ms]\n"
               "  answer-box <IDOK|IDYES|IDNO|...|number> [--box hwnd | --pid P | --exe-name N] [--timeout ms]\n"
               "  click|dblclick|rclick|press|release <hwnd|caption> <x> <y> [--sync ms] [--if-on-top]   (client coordinates)\n"
               "  post <hwnd|caption> <msg> <wparam> <lparam> [<msg> <wparam> <lparam>]...\n"
               "  query-end-session <hwnd|caption> [--timeout ms]\n"
               "  close <hwnd|caption> [--wait ms]\n"
               "  pixel <x> <y>\n"
               "  screen [--until WxH] [--timeout ms]\n"
               "A caption is matched exactly among the windows of --pid/--exe-name (any process without them);\n"
               "0x... is a window handle, =text forces a caption.\n");
  return kExitUsage;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return usage();
  SetProcessDPIAware();  // screen coordinates in physical pixels on scaled Windows desktops
  const std::wstring verb = argv[1];
  using Verb = int (*)(const Args&);
  static const std::map<std::wstring, Verb> verbs = {
      {L"acp", verb_acp},
      {L"find", verb_find},
      {L"list-windows", verb_list},
      {L"info", verb_info},
      {L"focus", verb_focus},
      {L"wait-box", verb_wait_box},
      {L"answer-box", verb_answer_box},
      {L"click", [](const Args& a) { return do_click(a, "click"); }},
      {L"dblclick", [](const Args& a) { return do_click(a, "dblclick"); }},
      {L"rclick", [](const Args& a) { return do_click(a, "rclick"); }},
      {L"press", [](const Args& a) { return do_click(a, "press"); }},
      {L"release", [](const Args& a) { return do_click(a, "release"); }},
      {L"post", verb_post},
      {L"query-end-session", verb_query_end_session},
      {L"close", verb_close},
      {L"pixel", verb_pixel},
      {L"screen", verb_screen},
  };
  const auto it = verbs.find(verb);
  if (it == verbs.end()) return usage();
  try {
    return it->second(parse_args(argc, argv, 2));
  } catch (const Failure& f) {
    write_handle(STD_ERROR_HANDLE, "robot: " + utf8(verb) + ": " + f.message + "\n");
    return f.code;
  }
}
