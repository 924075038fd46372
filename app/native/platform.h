// The native interface: the small slice of a windowing system that the toolkit core stands on.
//
// It mirrors the Win32 subset the program needs (handles, posted messages, WM_TIMER, WM_CLOSE,
// WM_QUERYENDSESSION, a modal box with its own loop), so the Win32 backend stays thin and the
// simulated desktop is a small emulator of exactly that subset. All semantics (what runs first on a
// show, when the close gate is asked, ...) live in the core, never in a backend.
//
// Texts cross this interface as UTF-8; a backend converts at its own boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace native {

using Handle = std::uintptr_t;  // a window, registry key or icon; 0 is "none"
using Color = std::uint32_t;    // 0x00BBGGRR

// Message numbers, with their Win32 values so the Win32 backend passes them through unchanged.
enum : std::uint32_t {
  WM_NULL = 0x0000,
  WM_DESTROY = 0x0002,
  WM_ACTIVATE = 0x0006,
  WM_PAINT = 0x000F,
  WM_CLOSE = 0x0010,
  WM_QUERYENDSESSION = 0x0011,
  WM_QUIT = 0x0012,
  WM_ENDSESSION = 0x0016,
  WM_CANCELMODE = 0x001F,
  WM_TIMER = 0x0113,
  WM_MOUSEMOVE = 0x0200,
  WM_LBUTTONDOWN = 0x0201,
  WM_LBUTTONUP = 0x0202,
  WM_LBUTTONDBLCLK = 0x0203,
  WM_RBUTTONDOWN = 0x0204,
  WM_RBUTTONUP = 0x0205,
  WM_RBUTTONDBLCLK = 0x0206,
  WM_CAPTURECHANGED = 0x0215,
  WM_USER = 0x0400,
  WM_APP = 0x8000,
  // Private: a form's deferred destruction (posted by Release).
  WM_WK_RELEASE = WM_APP + 0x0101,
};

// Message box flags and answers (Win32 values).
enum : std::uint32_t {
  MB_OK = 0x00,
  MB_OKCANCEL = 0x01,
  MB_YESNO = 0x04,
  MB_ICONSTOP = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONEXCLAMATION = 0x30,
  MB_ICONINFORMATION = 0x40,
  MB_TYPEMASK = 0x0F,  // which buttons
  MB_ICONMASK = 0xF0,  // which icon
};
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// GetSystemMetrics indices.
enum : int { SM_CXSCREEN = 0, SM_CYSCREEN = 1 };

// GetSysColor indices (those the toolkit paints with; the table has COLOR_MENUBAR + 1 entries).
enum : int { COLOR_BTNFACE = 15, COLOR_BTNSHADOW = 16, COLOR_BTNHIGHLIGHT = 20, COLOR_MENUBAR = 30 };

// Shell_NotifyIcon.
enum : std::uint32_t { NIM_ADD = 0, NIM_MODIFY = 1, NIM_DELETE = 2 };
enum : std::uint32_t { NIF_MESSAGE = 1, NIF_ICON = 2, NIF_TIP = 4 };

// Registry (advapi32 values).
enum : std::uint32_t { REG_NONE = 0, REG_SZ = 1, REG_BINARY = 3, REG_DWORD = 4, REG_QWORD = 11 };
enum : std::uint32_t { KEY_ALL_ACCESS = 0xF003F, KEY_READ = 0x20019 };
enum : std::uint32_t { REG_OPTION_NON_VOLATILE = 0 };
// The error codes the registry calls answer (winerror.h values, so the Win32 backend passes them through).
enum : long {
  ERROR_SUCCESS = 0,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_ACCESS_DENIED = 5,
  ERROR_INVALID_HANDLE = 6,     // a key handle that is not open
  ERROR_INVALID_PARAMETER = 87, // a data buffer without its size
  ERROR_MORE_DATA = 234,        // the value does not fit the buffer; the size it needs is given back
  ERROR_NOACCESS = 998,         // data to store given without its bytes
  ERROR_KEY_DELETED = 1018,     // the key went away after it was opened
};
inline constexpr Handle HKEY_CURRENT_USER = 0x80000001u;

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  // Edges may have wrapped (positions wrap in 32 bits), so the difference is taken modulo 2^32.
  int Width() const { return static_cast<int>(static_cast<std::uint32_t>(right) - static_cast<std::uint32_t>(left)); }
  int Height() const { return static_cast<int>(static_cast<std::uint32_t>(bottom) - static_cast<std::uint32_t>(top)); }
  bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  // The same size with its top-left corner at (x, y); the far edges wrap like the positions.
  Rect MovedTo(int x, int y) const {
    return {x, y, static_cast<int>(static_cast<std::uint32_t>(x) + static_cast<std::uint32_t>(Width())),
            static_cast<int>(static_cast<std::uint32_t>(y) + static_cast<std::uint32_t>(Height()))};
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Size {
  int cx = 0;
  int cy = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Msg {
  Handle hwnd = 0;
  std::uint32_t message = WM_NULL;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
};

// Mouse messages carry client coordinates packed as Win32 does: x in the low 16 bits, y in the high.
inline std::intptr_t MakeMouseLParam(int x, int y) {
  const auto lo = static_cast<std::uint16_t>(x);
  const auto hi = static_cast<std::uint16_t>(y);
  return static_cast<std::intptr_t>((static_cast<std::uint32_t>(hi) << 16) | lo);
}
inline Point MouseLParamPoint(std::intptr_t lParam) {
  const auto v = static_cast<std::uint32_t>(lParam);
  return {static_cast<std::int16_t>(v & 0xFFFFu), static_cast<std::int16_t>(v >> 16)};
}

enum class FontStyle : std::uint8_t { Bold = 1, Italic = 2, Underline = 4, StrikeOut = 8 };

// A font as the core describes it; height < 0 is a character height in pixels (as LOGFONT).
struct FontDesc {
  std::string_view name;  // UTF-8 face name
  int height = 0;
  std::uint8_t charset = 1;  // DEFAULT_CHARSET
  std::uint8_t style = 0;    // FontStyle bits
};

// A 4-bit-per-pixel picture: rows top to bottom, two pixels a byte (high nibble first),
// each row padded to a multiple of 4 bytes as in a DIB, and a 16-entry palette.
struct Picture4 {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> bits;
  std::span<const Color, 16> palette;
  int Stride() const { return ((width + 7) / 8) * 4; }
  int Index(int x, int y) const {
    const std::uint8_t b = bits[static_cast<std::size_t>(y * Stride() + x / 2)];
    return (x % 2 == 0) ? (b >> 4) : (b & 0x0F);
  }
};

// What the core draws with, in client coordinates. Implemented by each backend for a paint.
class Canvas {
 public:
  virtual ~Canvas() = default;
  virtual void FillRect(const Rect& r, Color c) = 0;
  virtual void StretchPicture(const Rect& dest, const Picture4& pic) = 0;
  // Draws one line of text with its top-left at (x, y); background == kTransparent leaves it alone.
  virtual void Text(int x, int y, const Rect& clip, std::string_view utf8, const FontDesc& font,
                    Color color, Color background) = 0;
  static constexpr Color kTransparent = 0xFFFFFFFFu;
};

// The record of one notification-area icon (the fields the shell reads), tip in UTF-8.
struct NotifyIconData {
  std::uint32_t cbSize = 0;  // filled by the backend for its own record layout
  Handle hWnd = 0;
  std::uint32_t uID = 0;
  std::uint32_t uFlags = 0;
  std::uint32_t uCallbackMessage = 0;
  Handle hIcon = 0;
  std::u16string szTip;  // at most 63 UTF-16 units, as the wide record's 64-unit field holds
};

enum class WindowKind : std::uint8_t { Application, Form };

struct WindowDesc {
  WindowKind kind = WindowKind::Form;
  Handle owner = 0;
  std::string_view caption;
  Rect bounds;            // outer rectangle in screen coordinates (borderless: the client too)
  bool topmost = false;   // stay-on-top
};

// SetWindowPos-style request.
struct WindowPos {
  bool move = false;
  int x = 0;
  int y = 0;
  bool bringToTop = false;  // raise to the top of its band (topmost windows stay above)
  bool activate = false;
};

// How the native side calls back into the core: one entry for every message dispatched to a
// window of ours (from any loop: the main loop, a pump, a box's modal loop), and one for painting.
// A backend must not let a C++ exception escape into its own callback frames; the core's
// HandleMessage already contains the error guard.
class Sink {
 public:
  virtual ~Sink() = default;
  // Returns true when handled; *result is then the message's result.
  virtual bool HandleMessage(const Msg& msg, std::intptr_t* result) = 0;
  virtual void Paint(Handle hwnd, Canvas& canvas) = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;
  virtual void SetSink(Sink* sink) = 0;

  // Windows.
  virtual Handle CreateWindow(const WindowDesc& desc) = 0;
  virtual void DestroyWindow(Handle h) = 0;
  virtual void ShowWindow(Handle h, bool show) = 0;  // SW_SHOWNA / SW_HIDE: no activation
  virtual void SetWindowPos(Handle h, const WindowPos& pos) = 0;
  virtual void SetWindowText(Handle h, std::string_view utf8) = 0;
  virtual std::string GetWindowText(Handle h, std::size_t maxChars) = 0;
  virtual void EnableWindow(Handle h, bool enable) = 0;
  virtual bool IsWindowEnabled(Handle h) = 0;
  virtual bool IsWindowVisible(Handle h) = 0;
  virtual Handle GetActiveWindow() = 0;
  virtual void SetActiveWindow(Handle h) = 0;
  virtual void InvalidateWindow(Handle h) = 0;
  virtual void SetCapture(Handle h) = 0;
  virtual void ReleaseCapture() = 0;

  // The queue. PeekMessage removes what it returns. WaitMessage blocks until something can be
  // taken. DispatchMessage hands one message to its window (so to the Sink).
  virtual void PostMessage(Handle h, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
  virtual void PostQuitMessage(int exitCode) = 0;
  virtual bool PeekMessage(Msg& msg) = 0;
  virtual void WaitMessage() = 0;
  virtual void DispatchMessage(const Msg& msg) = 0;

  // Timers: a fresh timer's first WM_TIMER comes one full interval after SetTimer; at most one
  // waits at a time; KillTimer stops it at once. SetTimer returns false when none is left.
  virtual bool SetTimer(Handle h, std::uintptr_t id, std::uint32_t intervalMs) = 0;
  virtual void KillTimer(Handle h, std::uintptr_t id) = 0;

  // A modal system box owned by `owner`; its loop dispatches whatever comes meanwhile.
  virtual int MessageBox(Handle owner, std::string_view text, std::string_view caption, std::uint32_t flags) = 0;

  // Facts of the system.
  virtual int GetSystemMetrics(int index) = 0;
  virtual Color GetSysColor(int index) = 0;  // the user's colour scheme as it is now
  virtual Point GetCursorPos() = 0;
  virtual std::uint32_t GetTickCount() = 0;
  virtual void Sleep(std::uint32_t ms) = 0;  // blocks; dispatches nothing
  virtual Size MeasureText(std::string_view utf8, const FontDesc& font) = 0;

  // The program's main icon, and the notification area.
  virtual Handle LoadMainIcon() = 0;
  virtual bool ShellNotifyIcon(std::uint32_t op, const NotifyIconData& data) = 0;

  // Registry, advapi32 style: each returns an error code (ERROR_SUCCESS on success).
  virtual long RegOpenKeyEx(Handle root, std::string_view subKey, std::uint32_t access, Handle* result) = 0;
  virtual long RegCreateKeyEx(Handle root, std::string_view subKey, std::uint32_t options, std::uint32_t access,
                              Handle* result) = 0;
  // data/size as RegQueryValueEx: *size is the buffer size in, the data size out.
  virtual long RegQueryValueEx(Handle key, std::string_view name, std::uint32_t* type, std::uint8_t* data,
                               std::uint32_t* size) = 0;
  virtual long RegSetValueEx(Handle key, std::string_view name, std::uint32_t type, const std::uint8_t* data,
                             std::uint32_t size) = 0;
  virtual long RegCloseKey(Handle key) = 0;
};

}  // namespace native
