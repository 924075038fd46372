// The Win32 backend. Thin on purpose: every rule about order and nesting is the core's; this file
// only translates each call of the native interface into the Windows call of the same meaning.
//
// Implements: every call of the interface through its Windows namesake. The queue, the timers, the mouse
// capture and a box's modal loop are Windows' own here (app/native/queue_rules.h writes the same rules down
// for the backends that keep a queue of their own). What this file adds:
//   [x] plain moves held until the next call that could show them (one native move per motion step);
//   [x] under Wine only: activation deferred while a stay-on-top window of ours is up, and stay-on-top windows
//       put back in front after an ordinary one is shown or raised (see StayOnTopVisible);
//   [x] a box's keys through the dialog manager when one of our pumps takes them inside its loop;
//   [x] errors escaping a handler or a paint shown in a box, dispatch going on.
// Cannot (the conformance cases' `cannot` rows for "win32", app/native/conformance/conformance.cpp):
//   [ ] on Windows itself ("win32-windows"), a fresh Wine prefix's colour scheme ("colours: a fresh prefix's
//       button face, shadow and highlight"): the user's theme decides it.
//
// Texts: the core speaks UTF-8; every text crosses into Windows through a W function as UTF-16,
// so captions, boxes and the label read the same on any Windows whatever its ANSI code page.
// Registry values are the one exception, see RegQueryValueEx below.

// The native interface first: <windows.h> would otherwise rewrite its member names and constants.
#include "app/native/win32/win32_platform.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/toolkit/text.h"

// Last of all: see there.
#include "app/native/win32/windows_include.h"

namespace win32 {
namespace {

using native::Handle;

constexpr wchar_t kAppClass[] = L"TWhirligoApplication";
constexpr wchar_t kFormClass[] = L"TWhirligoForm";

HWND ToHwnd(Handle h) { return reinterpret_cast<HWND>(h); }
Handle FromHwnd(HWND h) { return reinterpret_cast<Handle>(h); }

std::wstring Wide(std::string_view utf8) {
  const std::u16string u = text::ToUtf16(utf8);
  return std::wstring(u.begin(), u.end());
}

std::string Utf8(const wchar_t* s, std::size_t n) {
  std::u16string u(n, u'\0');
  for (std::size_t i = 0; i < n; ++i) u[i] = static_cast<char16_t>(s[i]);
  return text::ToUtf8(u);
}

// The interface's root keys carry the 32-bit values of the predefined keys; a 64-bit HKEY holds
// them sign-extended (HKEY_CURRENT_USER is 0xFFFFFFFF80000001 there).
HKEY ToHkey(Handle h) {
  if (h >= 0x80000000u && h <= 0x800000FFu) {
    return reinterpret_cast<HKEY>(static_cast<std::intptr_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(h))));
  }
  return reinterpret_cast<HKEY>(h);
}

// Value names as the ANSI registry functions take them (the program's are plain ASCII).
std::string Ansi(std::string_view utf8) {
  const std::wstring w = Wide(utf8);
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

COLORREF ToColorref(native::Color c) { return static_cast<COLORREF>(c & 0x00FFFFFFu); }

RECT ToRect(const native::Rect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }

// Fonts are made once per description and kept for the life of the process.
class FontCache {
 public:
  FontCache() = default;
  FontCache(const FontCache&) = delete;
  FontCache& operator=(const FontCache&) = delete;
  ~FontCache() {
    for (auto& [key, font] : fonts_) DeleteObject(font);
  }

  HFONT Get(const native::FontDesc& d) {
    Key key{std::string(d.name), d.height, d.charset, d.style};
    auto it = fonts_.find(key);
    if (it != fonts_.end()) return it->second;
    LOGFONTW lf{};
    lf.lfHeight = d.height;
    lf.lfWeight = (d.style & static_cast<std::uint8_t>(native::FontStyle::Bold)) ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = (d.style & static_cast<std::uint8_t>(native::FontStyle::Italic)) ? 1 : 0;
    lf.lfUnderline = (d.style & static_cast<std::uint8_t>(native::FontStyle::Underline)) ? 1 : 0;
    lf.lfStrikeOut = (d.style & static_cast<std::uint8_t>(native::FontStyle::StrikeOut)) ? 1 : 0;
    lf.lfCharSet = d.charset;
    lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
    lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    // Small Japanese faces were drawn from crisp bitmaps; smoothing would also blur the label's
    // single colour into the maroon behind it.
    lf.lfQuality = NONANTIALIASED_QUALITY;
    lf.lfPitchAndFamily = DEFAULT_PITCH;
    const std::wstring face = Wide(d.name);
    const std::size_t n = std::min<std::size_t>(face.size(), LF_FACESIZE - 1);
    std::copy_n(face.begin(), n, lf.lfFaceName);
    lf.lfFaceName[n] = L'\0';
    HFONT font = CreateFontIndirectW(&lf);
    if (font == nullptr) font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    fonts_.emplace(std::move(key), font);
    return font;
  }

 private:
  using Key = std::tuple<std::string, int, std::uint8_t, std::uint8_t>;
  std::map<Key, HFONT> fonts_;
};

// A paint into a device context (the off-screen bitmap of one WM_PAINT).
class GdiCanvas final : public native::Canvas {
 public:
  GdiCanvas(HDC dc, FontCache& fonts) : dc_(dc), fonts_(fonts) {}

  void FillRect(const native::Rect& r, native::Color c) override {
    const RECT rc = ToRect(r);
    SetDCBrushColor(dc_, ToColorref(c));
    ::FillRect(dc_, &rc, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  }

  void StretchPicture(const native::Rect& d, const native::Picture4& pic) override {
    if (pic.width <= 0 || pic.height <= 0 || d.Width() <= 0 || d.Height() <= 0) return;
    struct {
      BITMAPINFOHEADER header;
      RGBQUAD colors[16];
    } info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = pic.width;
    info.header.biHeight = -pic.height;  // rows top to bottom
    info.header.biPlanes = 1;
    info.header.biBitCount = 4;
    info.header.biCompression = BI_RGB;
    info.header.biClrUsed = 16;
    for (std::size_t i = 0; i < 16; ++i) {
      const native::Color c = pic.palette[i];
      info.colors[i] = RGBQUAD{static_cast<BYTE>(c >> 16), static_cast<BYTE>(c >> 8), static_cast<BYTE>(c), 0};
    }
    // Whole pixels only: a stretched miniature keeps its hard edges.
    SetStretchBltMode(dc_, COLORONCOLOR);
    StretchDIBits(dc_, d.left, d.top, d.Width(), d.Height(), 0, 0, pic.width, pic.height, pic.bits.data(),
                  reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, SRCCOPY);
  }

  void Text(int x, int y, const native::Rect& clip, std::string_view utf8, const native::FontDesc& font,
            native::Color color, native::Color background) override {
    const RECT rc = ToRect(clip);
    if (background != kTransparent) FillRect(clip, background);
    const std::wstring w = Wide(utf8);
    const HGDIOBJ old = SelectObject(dc_, fonts_.Get(font));
    SetTextColor(dc_, ToColorref(color));
    SetBkMode(dc_, TRANSPARENT);
    SetTextAlign(dc_, TA_LEFT | TA_TOP | TA_NOUPDATECP);
    ExtTextOutW(dc_, x, y, ETO_CLIPPED, &rc, w.c_str(), static_cast<UINT>(w.size()), nullptr);
    SelectObject(dc_, old);
  }

 private:
  HDC dc_;
  FontCache& fonts_;
};

// Under Wine a box can open as Windows' foreground window with its button focused while the X server's
// keyboard focus is elsewhere, so typed keys never reach it. It happens when the box follows the hiding of
// the program's last visible window or the closing of another box: the X focus falls back to the root (a
// window manager's revert, or the server's own when the focused window goes) or to Wine's tray window (the
// foreground passed to the desktop's process), and the box's own focus request then loses on its time stamp. The one a window manager hands over with WM_TAKE_FOCUS is older than
// its own revert. The one Wine makes for a window it focuses itself is the thread's last message time turned
// into X time by an estimate of the X clock that only ever moves forward and can stand a few milliseconds
// ahead of the server's clock (it was set from an event read while the process' tick count lagged): stamped
// with a message just retrieved, the request is "in the future" and the server ignores it, for every box of
// that process. Nothing of it shows through Win32 (the box is foreground and focused there), so the keeper
// asks again once the box has stood for a moment, and once more a little later, in the two ways Wine turns
// into a fresh request: a raise, which a window manager answers by focusing the box again, and the focus
// taken off its button and put back, which Wine itself turns into an X focus request when no window manager
// handles the box. That request carries the time of the keeper's timer message, so the keeper lets it age
// first: old enough to be behind the server's clock, still later than the revert (the box has stood longer
// than that). Asked while the box has the focus already, nothing changes. On Windows the box takes the focus
// by itself, and the keeper does nothing there.
class BoxFocusKeeper {
 public:
  explicit BoxFocusKeeper(HWND owner) : owner_(owner) {
    if (owner_ == nullptr) return;
    timer_ = ::SetTimer(nullptr, 0, kCheckMs, &BoxFocusKeeper::Check);
    if (timer_ != 0) Keepers()[timer_] = this;
  }
  ~BoxFocusKeeper() {
    if (timer_ == 0) return;
    ::KillTimer(nullptr, timer_);
    Keepers().erase(timer_);
  }
  BoxFocusKeeper(const BoxFocusKeeper&) = delete;
  BoxFocusKeeper& operator=(const BoxFocusKeeper&) = delete;

 private:
  static constexpr UINT kCheckMs = 100;
  // Checks (100 ms apart) the box has been seen standing when the focus is asked for: once its opening has
  // settled (what took the focus away did so before the box was shown), and once more for a slow desktop.
  static constexpr int kFirstAsk = 2;
  static constexpr int kLastAsk = 6;
  // How old the timer message's time is when the focus is asked for: more than Wine's estimate of the X clock
  // can run ahead (a lag of its tick count, some milliseconds; more on a loaded machine), less than the box
  // has stood by then (100 ms at the first ask, 500 ms at the last).
  static constexpr DWORD kFirstAge = 60;
  static constexpr DWORD kLastAge = 250;

  // The timers of this thread's open boxes (boxes nest: a pump inside one box's loop may open another).
  static std::map<UINT_PTR, BoxFocusKeeper*>& Keepers() {
    thread_local std::map<UINT_PTR, BoxFocusKeeper*> keepers;
    return keepers;
  }

  static void CALLBACK Check(HWND, UINT, UINT_PTR id, DWORD) {
    const auto it = Keepers().find(id);
    if (it != Keepers().end()) it->second->Step();
  }

  void Step() {
    const HWND box = OpenBox(owner_);
    if (box == nullptr) return;  // not shown yet
    ++seen_;
    if (seen_ == kFirstAsk) AskFocus(box, kFirstAge);
    if (seen_ == kLastAsk) AskFocus(box, kLastAge);
    if (seen_ >= kLastAsk) {
      ::KillTimer(nullptr, timer_);
      Keepers().erase(timer_);
      timer_ = 0;
    }
  }

  // The innermost box of this thread owned by `owner`: visible and enabled (an outer box is disabled while
  // an inner one is open).
  static HWND OpenBox(HWND owner) {
    struct Find {
      HWND owner;
      HWND box;
    } find{owner, nullptr};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM p) -> BOOL {
          auto* f = reinterpret_cast<Find*>(p);
          wchar_t cls[8] = {};
          if (GetClassNameW(w, cls, 8) == 0 || lstrcmpW(cls, L"#32770") != 0) return TRUE;
          if (GetWindow(w, GW_OWNER) != f->owner || !::IsWindowVisible(w) || !::IsWindowEnabled(w)) return TRUE;
          f->box = w;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&find));
    return find.box;
  }

  static void AskFocus(HWND box, DWORD age) {
    ::Sleep(age);  // no message retrieved meanwhile: the thread's message time stays the timer's
    if (!::IsWindow(box) || GetForegroundWindow() != box) return;  // the user has gone elsewhere: leave it
    ::SetWindowPos(box, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    const HWND focus = GetFocus();
    if (focus != nullptr && (focus == box || IsChild(box, focus))) {
      ::SetFocus(nullptr);
      ::SetFocus(focus);
    }
  }

  HWND owner_;
  UINT_PTR timer_ = 0;
  int seen_ = 0;
};

class Platform final : public native::Platform {
 public:
  explicit Platform(HINSTANCE instance) : instance_(instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Platform::WndProc;
    wc.hInstance = instance_;
    wc.hIcon = LoadIconW(instance_, MAKEINTRESOURCEW(1));
    wc.hIconSm = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(1), IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                               ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.lpszClassName = kAppClass;
    RegisterClassExW(&wc);
    // CS_DBLCLKS: the second press of a double-click must arrive as a double-click, not a press.
    wc.style = CS_DBLCLKS;
    wc.lpszClassName = kFormClass;
    RegisterClassExW(&wc);
  }

  ~Platform() override {
    CommitMoves();
    UnregisterClassW(kFormClass, instance_);
    UnregisterClassW(kAppClass, instance_);
  }

  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  void SetSink(native::Sink* sink) override { sink_ = sink; }

  // --- windows ----------------------------------------------------------------------------------

  Handle CreateWindow(const native::WindowDesc& d) override {
    CommitMoves();
    const std::wstring caption = Wide(d.caption);
    HWND h = nullptr;
    if (d.kind == native::WindowKind::Application) {
      // Zero-size, captioned, unowned: it alone carries the taskbar button. At the screen centre,
      // so boxes it owns are centred on the screen.
      h = CreateWindowExW(0, kAppClass, caption.c_str(),
                          WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPSIBLINGS,
                          ::GetSystemMetrics(SM_CXSCREEN) / 2, ::GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0, nullptr,
                          nullptr, instance_, this);
    } else {
      // A borderless popup: its window rectangle is its client area. Owned windows get no
      // taskbar button of their own.
      h = CreateWindowExW(d.topmost ? WS_EX_TOPMOST : 0, kFormClass, caption.c_str(),
                          WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, d.bounds.left, d.bounds.top, d.bounds.Width(),
                          d.bounds.Height(), ToHwnd(d.owner), nullptr, instance_, this);
    }
    return FromHwnd(h);
  }

  void DestroyWindow(Handle h) override {
    CommitMoves();
    ::DestroyWindow(ToHwnd(h));
    ActivateDeferred();
  }

  void ShowWindow(Handle h, bool show) override {
    CommitMoves();
    ::ShowWindow(ToHwnd(h), show ? SW_SHOWNA : SW_HIDE);
    if (show) {
      KeepStayOnTopInFront(ToHwnd(h));
    } else {
      ActivateDeferred();
    }
  }

  // A plain move (no raise, no activation) is held until the next call that could show or depend on it,
  // so the Left-then-Top of one motion step costs one native move instead of two: under Wine every move is
  // a server round trip and an X reconfigure. Position-free queries (metrics, cursor, tick count,
  // visibility, text) do not commit, so a tick's eight moves all go out together at its pump.
  void SetWindowPos(Handle h, const native::WindowPos& p) override {
    if (p.move && !p.bringToTop && !p.activate) {
      const HWND hwnd = ToHwnd(h);
      for (std::size_t i = 0; i < pendingCount_; ++i) {
        if (pending_[i].hwnd == hwnd) {
          pending_[i].x = p.x;
          pending_[i].y = p.y;
          return;
        }
      }
      if (pendingCount_ == pending_.size()) CommitMoves();
      pending_[pendingCount_++] = {hwnd, p.x, p.y};
      return;
    }
    CommitMoves();
    UINT flags = SWP_NOSIZE;
    if (!p.move) flags |= SWP_NOMOVE;
    if (!p.bringToTop) flags |= SWP_NOZORDER | SWP_NOOWNERZORDER;
    if (!p.activate) flags |= SWP_NOACTIVATE;
    if (p.activate && StayOnTopVisible()) {
      flags |= SWP_NOACTIVATE;
      deferredActivations_.push_back(ToHwnd(h));
    }
    // HWND_TOP keeps a stay-on-top window in its band and raises an ordinary one below that band.
    ::SetWindowPos(ToHwnd(h), HWND_TOP, p.x, p.y, 0, 0, flags);
    if (p.bringToTop || p.activate) KeepStayOnTopInFront(ToHwnd(h));
  }

  void SetWindowText(Handle h, std::string_view utf8) override {
    CommitMoves();
    SetWindowTextW(ToHwnd(h), Wide(utf8).c_str());
  }

  std::string GetWindowText(Handle h, std::size_t maxChars) override {
    if (maxChars == 0) return {};
    std::vector<wchar_t> buf(maxChars + 1, L'\0');
    const int n = GetWindowTextW(ToHwnd(h), buf.data(), static_cast<int>(buf.size()));
    return Utf8(buf.data(), static_cast<std::size_t>(std::max(n, 0)));
  }

  void EnableWindow(Handle h, bool enable) override { CommitMoves(); ::EnableWindow(ToHwnd(h), enable ? TRUE : FALSE); }
  bool IsWindowEnabled(Handle h) override { return ::IsWindowEnabled(ToHwnd(h)) != FALSE; }
  bool IsWindowVisible(Handle h) override { return ::IsWindowVisible(ToHwnd(h)) != FALSE; }
  Handle GetActiveWindow() override { CommitMoves(); return FromHwnd(::GetActiveWindow()); }
  void SetActiveWindow(Handle h) override {
    CommitMoves();
    if (StayOnTopVisible()) {
      deferredActivations_.push_back(ToHwnd(h));
      return;
    }
    ::SetActiveWindow(ToHwnd(h));
  }
  void InvalidateWindow(Handle h) override { CommitMoves(); InvalidateRect(ToHwnd(h), nullptr, FALSE); }
  void SetCapture(Handle h) override { CommitMoves(); ::SetCapture(ToHwnd(h)); }
  void ReleaseCapture() override { CommitMoves(); ::ReleaseCapture(); }

  // --- the queue ----------------------------------------------------------------------------------

  void PostMessage(Handle h, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
    CommitMoves();
    PostMessageW(ToHwnd(h), message, wParam, lParam);
  }

  void PostQuitMessage(int exitCode) override { CommitMoves(); ::PostQuitMessage(exitCode); }

  bool PeekMessage(native::Msg& msg) override {
    CommitMoves();
    MSG m{};
    if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) return false;
    last_ = m;
    msg = {FromHwnd(m.hwnd), m.message, m.wParam, m.lParam};
    return true;
  }

  void WaitMessage() override { CommitMoves(); ::WaitMessage(); }

  void DispatchMessage(const native::Msg& msg) override {
    CommitMoves();
    // The message just taken keeps its time and cursor position.
    MSG m = last_;
    if (FromHwnd(m.hwnd) != msg.hwnd || m.message != msg.message || m.wParam != msg.wParam || m.lParam != msg.lParam) {
      m = MSG{};
      m.hwnd = ToHwnd(msg.hwnd);
      m.message = msg.message;
      m.wParam = msg.wParam;
      m.lParam = msg.lParam;
    }
    // Our pumps also run inside a message box's modal loop (the tick pumps while the retire question is
    // open), and then take the box's input off the queue before the box's loop sees it. Dispatched as is, a
    // key typed into the box reaches its focused button as a bare WM_KEYDOWN: no mnemonic, no Return, no
    // Escape, and the answer is lost. So a message for a dialog goes through the dialog manager, as the
    // box's own loop passes it.
    if (HWND dialog = DialogOf(m.hwnd); dialog != nullptr && IsDialogMessageW(dialog, &m)) return;
    DispatchMessageW(&m);
  }

  // --- timers ---------------------------------------------------------------------------------------

  bool SetTimer(Handle h, std::uintptr_t id, std::uint32_t intervalMs) override {
    CommitMoves();
    return ::SetTimer(ToHwnd(h), id, intervalMs, nullptr) != 0;
  }

  void KillTimer(Handle h, std::uintptr_t id) override { CommitMoves(); ::KillTimer(ToHwnd(h), id); }

  // --- boxes, facts ---------------------------------------------------------------------------------

  int MessageBox(Handle owner, std::string_view text, std::string_view caption, std::uint32_t flags) override {
    CommitMoves();
    const BoxFocusKeeper keeper(underWine_ ? ToHwnd(owner) : nullptr);
    return MessageBoxW(ToHwnd(owner), Wide(text).c_str(), Wide(caption).c_str(), flags);
  }

  // Asked afresh every time: a kept size goes stale whenever a display change reaches the program late (it is
  // announced by a sent message, handled only when the thread next looks at its queue) or never (under Wine, a
  // change made on the X server comes with no message at all). Under Wine each call is a trip to the server.
  int GetSystemMetrics(int index) override { return ::GetSystemMetrics(index); }

  native::Color GetSysColor(int index) override { return static_cast<native::Color>(::GetSysColor(index)); }

  native::Point GetCursorPos() override {
    POINT p{};
    ::GetCursorPos(&p);
    return {p.x, p.y};
  }

  std::uint32_t GetTickCount() override { return ::GetTickCount(); }
  void Sleep(std::uint32_t ms) override { CommitMoves(); ::Sleep(ms); }

  native::Size MeasureText(std::string_view utf8, const native::FontDesc& font) override {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    const HGDIOBJ old = SelectObject(dc, fonts_.Get(font));
    const std::wstring w = Wide(utf8);
    SIZE s{};
    GetTextExtentPoint32W(dc, w.c_str(), static_cast<int>(w.size()), &s);
    if (w.empty()) {
      // An empty caption is one line high, as the text of the font would be.
      TEXTMETRICW tm{};
      GetTextMetricsW(dc, &tm);
      s.cy = tm.tmHeight;
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    return {s.cx, s.cy};
  }

  // --- icon and notification area -------------------------------------------------------------------

  Handle LoadMainIcon() override {
    return reinterpret_cast<Handle>(LoadImageW(instance_, MAKEINTRESOURCEW(1), IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                               ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  }

  bool ShellNotifyIcon(std::uint32_t op, const native::NotifyIconData& d) override {
    CommitMoves();
    // The wide record in its first form: every shell since the first one reads it.
    NOTIFYICONDATAW nid{};
    nid.cbSize = NOTIFYICONDATAW_V1_SIZE;
    nid.hWnd = ToHwnd(d.hWnd);
    nid.uID = d.uID;
    nid.uFlags = d.uFlags;
    nid.uCallbackMessage = d.uCallbackMessage;
    nid.hIcon = reinterpret_cast<HICON>(d.hIcon);
    // At most 63 units and the terminator; never half of a surrogate pair.
    std::size_t n = std::min<std::size_t>(d.szTip.size(), 63);
    if (n > 0 && n < d.szTip.size() && d.szTip[n - 1] >= 0xD800 && d.szTip[n - 1] <= 0xDBFF) --n;
    for (std::size_t i = 0; i < n; ++i) nid.szTip[i] = static_cast<wchar_t>(d.szTip[i]);
    nid.szTip[n] = L'\0';
    return Shell_NotifyIconW(op, &nid) != FALSE;
  }

  // --- registry ---------------------------------------------------------------------------------------

  long RegOpenKeyEx(Handle root, std::string_view subKey, std::uint32_t access, Handle* result) override {
    HKEY key = nullptr;
    const LONG rc = RegOpenKeyExW(ToHkey(root), Wide(subKey).c_str(), 0, access, &key);
    if (rc == ERROR_SUCCESS) *result = reinterpret_cast<Handle>(key);
    return rc;
  }

  long RegCreateKeyEx(Handle root, std::string_view subKey, std::uint32_t options, std::uint32_t access,
                      Handle* result) override {
    HKEY key = nullptr;
    const LONG rc =
        RegCreateKeyExW(ToHkey(root), Wide(subKey).c_str(), 0, nullptr, options, access, nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS) *result = reinterpret_cast<Handle>(key);
    return rc;
  }

  // Values are read and written through the ANSI functions. For a REG_DWORD that changes nothing;
  // for a string stored where a number belongs it keeps the record's rule exact: the string's
  // ANSI bytes and terminator either fit the 4-byte buffer (a type error: "1", "123") or do not
  // (a get error), where the wide function would count two bytes a character.
  long RegQueryValueEx(Handle key, std::string_view name, std::uint32_t* type, std::uint8_t* data,
                       std::uint32_t* size) override {
    DWORD t = REG_NONE;
    DWORD n = size ? *size : 0;
    const LONG rc = RegQueryValueExA(ToHkey(key), Ansi(name).c_str(), nullptr, &t, data, size ? &n : nullptr);
    if (type) *type = t;
    if (size) *size = n;
    return rc;
  }

  long RegSetValueEx(Handle key, std::string_view name, std::uint32_t type, const std::uint8_t* data,
                     std::uint32_t size) override {
    return RegSetValueExA(ToHkey(key), Ansi(name).c_str(), 0, type, data, size);
  }

  long RegCloseKey(Handle key) override { return ::RegCloseKey(ToHkey(key)); }

 private:
  static LRESULT CALLBACK WndProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<Platform*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
      self = static_cast<Platform*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
      SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    if (self == nullptr) return DefWindowProcW(h, message, wParam, lParam);
    return self->Route(h, message, wParam, lParam);
  }

  LRESULT Route(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_ERASEBKGND:
        return 1;  // the paint covers every pixel
      case WM_PAINT:
        Paint(h);
        return 0;
      default:
        break;
    }
    if (sink_ != nullptr) {
      // The core's guard reports every error of a handler; nothing may unwind into Windows.
      try {
        std::intptr_t result = 0;
        if (sink_->HandleMessage({FromHwnd(h), message, wParam, lParam}, &result)) return result;
      } catch (...) {
        LastResort(h);
        if (message == WM_CLOSE) return 0;  // a failed close must not fall through to a destroy
      }
    }
    return DefWindowProcW(h, message, wParam, lParam);
  }

  // Under Wine an ordinary window shown beneath a stay-on-top one of ours covers it on screen: the X11
  // driver creates and maps X windows on top of the others and leaves the stacking alone when Wine's own
  // z-order puts a window below another (Wine keeps the stay-on-top ones first); activating a window
  // raises it to the top in X (the focus of a window without a window manager), or asks the window
  // manager to focus and raise it, which also makes Wine hand the window to the manager for good (the
  // manager then stacks it, and a managed window does not rise above unmanaged ones).
  // So, under Wine only, while a stay-on-top window of ours is visible:
  // - a window that asks to be activated (the stay-on-top one included) is activated once none is
  //   visible any more, each in the order asked, so the stacking and the active window end as on
  //   Windows, after the stay-on-top window has gone (and under a window manager every one of them is
  //   managed, as it would have been, so that boxes stay above them);
  // - after an ordinary window is shown or raised, the visible stay-on-top windows are taken out of
  //   their band and put back, a real z-order change for Wine, which then restacks them on top in X.
  // Windows keeps a stay-on-top window in front by itself, so there none of this happens.
  bool StayOnTopVisible() const {
    if (!underWine_) return false;
    bool found = false;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM p) -> BOOL {
          *reinterpret_cast<bool*>(p) = ::IsWindowVisible(w) && (GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
          return !*reinterpret_cast<bool*>(p);
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
  }

  // The dialog a message's window belongs to (a message box or one of its controls), or null.
  static HWND DialogOf(HWND h) {
    if (h == nullptr) return nullptr;
    HWND root = GetAncestor(h, GA_ROOT);
    wchar_t cls[8] = {};
    if (root == nullptr || GetClassNameW(root, cls, 8) == 0) return nullptr;
    return lstrcmpW(cls, L"#32770") == 0 ? root : nullptr;  // the predefined dialog class
  }

  void ActivateDeferred() {
    if (deferredActivations_.empty() || StayOnTopVisible()) return;
    const std::vector<HWND> waiting = std::move(deferredActivations_);
    deferredActivations_.clear();
    for (HWND h : waiting) {
      if (IsWindow(h) && ::IsWindowVisible(h))
        ::SetWindowPos(h, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOOWNERZORDER);
    }
  }

  void KeepStayOnTopInFront(HWND shown) {
    if (!underWine_ || (GetWindowLongW(shown, GWL_EXSTYLE) & WS_EX_TOPMOST)) return;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM shownWindow) -> BOOL {
          if (w != reinterpret_cast<HWND>(shownWindow) && ::IsWindowVisible(w) &&
              (GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST)) {
            constexpr UINT kKeep = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER;
            ::SetWindowPos(w, HWND_NOTOPMOST, 0, 0, 0, 0, kKeep);
            ::SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, kKeep);
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(shown));
  }

  void Paint(HWND h) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(h, &ps);
    RECT rc{};
    GetClientRect(h, &rc);
    const int w = rc.right - rc.left;
    const int ht = rc.bottom - rc.top;
    if (dc != nullptr && w > 0 && ht > 0 && sink_ != nullptr) {
      // Drawn off screen and copied in one go: no flicker while the picture and label go down.
      HDC mem = CreateCompatibleDC(dc);
      HBITMAP bmp = CreateCompatibleBitmap(dc, w, ht);
      const HGDIOBJ oldBmp = SelectObject(mem, bmp);
      GdiCanvas canvas(mem, fonts_);
      try {
        canvas.FillRect({0, 0, w, ht}, static_cast<native::Color>(::GetSysColor(COLOR_BTNFACE)));
        sink_->Paint(FromHwnd(h), canvas);
      } catch (...) {
        LastResort(h);
      }
      BitBlt(dc, 0, 0, w, ht, mem, 0, 0, SRCCOPY);
      SelectObject(mem, oldBmp);
      DeleteObject(bmp);
      DeleteDC(mem);
    }
    EndPaint(h, &ps);
  }

  // What the core's guard could not report (an error of its own report, or no error object at
  // all) is shown as plainly as possible, and dispatch goes on. Called inside a catch block.
  static void LastResort(HWND h) noexcept {
    try {
      std::wstring text = L"Unexpected error";
      try {
        throw;
      } catch (const std::exception& e) {
        text = Wide(e.what());
      } catch (...) {
      }
      text += L".";
      HWND owner = GetAncestor(h, GA_ROOTOWNER);
      wchar_t caption[256] = {};
      GetWindowTextW(owner, caption, 256);
      MessageBoxW(owner, text.c_str(), caption, MB_OK | MB_ICONSTOP);
    } catch (...) {
    }
  }

  struct PendingMove {
    HWND hwnd;
    int x, y;
  };
  std::array<PendingMove, 16> pending_{};
  std::size_t pendingCount_ = 0;

  void CommitMoves() {
    if (pendingCount_ != 0) FlushMoves();
  }
  void FlushMoves();

  HINSTANCE instance_;
  // Wine's ntdll exports its version; Windows' does not.
  const bool underWine_ = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  native::Sink* sink_ = nullptr;
  std::vector<HWND> deferredActivations_;  // see StayOnTopVisible
  MSG last_{};
  FontCache fonts_;
};

void Platform::FlushMoves() {
  // Taken out first: a move sends messages to our window procedure, which may come back here.
  const std::array<PendingMove, 16> moves = pending_;
  const std::size_t n = pendingCount_;
  pendingCount_ = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!IsWindow(moves[i].hwnd)) continue;
    // A window that stands still (window 8 on a rebound, a step of 0) is not moved: under Wine the move would
    // still cost server trips and a repaint check. Its rectangle is read in-process.
    RECT r{};
    if (GetWindowRect(moves[i].hwnd, &r) && r.left == moves[i].x && r.top == moves[i].y) continue;
    ::SetWindowPos(moves[i].hwnd, nullptr, moves[i].x, moves[i].y, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOACTIVATE);
  }
}

}  // namespace

std::unique_ptr<native::Platform> MakePlatform(void* instance) {
  return std::make_unique<Platform>(static_cast<HINSTANCE>(instance));
}

}  // namespace win32
