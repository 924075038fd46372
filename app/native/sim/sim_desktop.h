// A simulated desktop: a small, deterministic, headless implementation of the native interface
// that keeps real state — windows with positions, visibility, enablement and stacking, a message
// queue, timers on a virtual clock, modal boxes answered by a script, a notification area, and an
// in-memory registry. Tests drive it with scripted input at virtual times and read its transcript.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/native/platform.h"
#include "app/native/queue_rules.h"

namespace sim {

using native::Handle;

// Thrown through the program when the simulated process is ended from outside (killed, logged
// off, out of virtual time, or stalled). Deliberately not a std::exception: no handler of the
// program may catch it.
struct ProcessEnded {
  std::string why;
};

enum Kind : std::uint32_t {
  kWindow = 1u << 0,   // created, shown, hidden, destroyed, activated
  kMove = 1u << 1,     // every position change
  kBox = 1u << 2,      // message boxes and their answers
  kIcon = 1u << 3,     // notification-area icon added and removed
  kQuit = 1u << 4,     // quit request posted and taken
  kSleep = 1u << 5,    // Sleep calls
  kTimer = 1u << 6,    // timer set, killed, fired
  kInput = 1u << 7,    // input delivered or dropped
  kEnable = 1u << 8,   // windows disabled and re-enabled
  kRegistry = 1u << 9, // registry calls
  kProcess = 1u << 10, // process start and end
  kAll = 0xFFFFFFFFu,
};

struct Entry {
  std::uint64_t time = 0;  // virtual ms since the desktop started
  Kind kind = kWindow;
  std::string text;
};

struct BoxInfo {
  std::string text;
  std::string caption;
  std::uint32_t flags = 0;
  Handle owner = 0;
  std::uint64_t openedAt = 0;
};

// How the script answers a box: with `answer` once `afterMs` have passed since it opened and
// `when` (if given) holds. Meanwhile the box's modal loop dispatches whatever comes.
struct BoxReply {
  int answer = native::IDOK;
  std::uint32_t afterMs = 0;
  std::function<bool()> when;
};

struct RegValue {
  std::uint32_t type = native::REG_DWORD;
  std::vector<std::uint8_t> data;
};

enum class RegOp : std::uint8_t { Open, Create, Query, Set, Close };

struct WindowState {
  Handle handle = 0;
  native::WindowKind kind = native::WindowKind::Form;
  Handle owner = 0;
  std::string caption;
  native::Rect bounds;
  bool visible = false;
  bool enabled = true;
  bool topmost = false;
};

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<native::Color> data;
  native::Color At(int x, int y) const { return data[static_cast<std::size_t>(y * width + x)]; }
};

class Desktop final : public native::Platform {
 public:
  Desktop();
  ~Desktop() override;

  // --- set-up -------------------------------------------------------------------------------
  void SetScreenSize(int w, int h) { screenW_ = w, screenH_ = h; }
  // An entry of the system's colour table (as the user's colour scheme sets it); out of range: ignored.
  void SetSysColor(int index, native::Color c) {
    if (index >= 0 && index < static_cast<int>(sysColors_.size())) sysColors_[static_cast<std::size_t>(index)] = c;
  }
  void SetCursorPos(native::Point p) { cursor_ = p; }
  void SetTickCountBase(std::uint32_t base) { tickBase_ = base; }
  void SetTimerLimit(int n) { timerLimit_ = n; }  // how many system timers may exist at once
  // Which kinds the transcript keeps (moves and timers are off by default: they come every tick).
  void SetRecordMask(std::uint32_t mask) { recordMask_ = mask; }
  // The process ends ("out of time") when the clock would pass this.
  void SetDeadline(std::uint64_t ms) { deadline_ = ms; }
  // Idle time in one step (off by default; the fuzz target turns it on): once the timers have
  // fired `ticks` times since the last scripted action, the clock goes straight on to the next
  // action (or the deadline), where each timer fires once, as the system posts one WM_TIMER for
  // a process that has not taken its timer messages meanwhile (a machine asleep or too busy).
  void SetIdleTickLimit(int ticks) { idleTickLimit_ = ticks; }
  std::function<std::optional<BoxReply>(const BoxInfo&)> boxAnswerer;
  // Registry fault injection: a non-zero result fails that call with that error code.
  std::function<long(RegOp op, const std::string& keyPath, const std::string& valueName)> regFault;
  // Called on entry to CreateWindow and MeasureText with the call's name; a test may throw from
  // it to make the program's own code fail there (a window that cannot be built).
  std::function<void(std::string_view call)> onCall;
  // Called when a Sleep begins, before the clock moves: what the program has set up by then is
  // what the user sees for the whole pause, since nothing is dispatched or painted meanwhile.
  std::function<void(std::uint32_t ms)> onSleep;
  // Called after the notification area has taken (or refused) an icon call.
  std::function<void(std::uint32_t op, bool accepted)> onIconCall;

  // --- the script ---------------------------------------------------------------------------
  std::uint64_t Now() const { return now_; }
  // Runs `action` when the clock reaches `time` (from whatever loop or Sleep the program is in).
  void At(std::uint64_t time, std::function<void()> action);
  void After(std::uint64_t delay, std::function<void()> action) { At(now_ + delay, std::move(action)); }
  // Input, as a user would give it at this moment (dropped for a hidden or disabled window).
  void Click(Handle h, native::Point client);             // left press and release
  void DoubleClick(Handle h, native::Point client);       // press, release, double-click, release
  void Press(Handle h, native::Point client);             // left press only
  void Release(Handle h, native::Point client);           // left release only
  void RightClick(Handle h, native::Point client);
  void ClickScreen(native::Point screen);                 // on whatever window is on top there
  // A key typed ('a'..'z', or '\r' for Return): its key-down and key-up are input for the window with the
  // keyboard focus. Only a box takes keys here (no window of the program wants them); with none open they
  // are dropped.
  void TypeKey(char key);
  // The shell's callback for our icon. The shell sends it (as Windows and Wine do): it is handled
  // inside whatever call of the program is taking messages at that moment, a peek, the main loop's
  // wait or a box's loop, never by Sleep, and it never passes through the queue.
  void IconEvent(std::uint32_t mouseMessage);
  // The same callback posted, as a test robot can do it: a side door, kept to compare the two paths.
  void PostIconEvent(std::uint32_t mouseMessage);
  // Any message sent by another thread or process: handled as the icon's callback is, never queued.
  void Send(Handle h, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
  void PostClose(Handle h);                               // a close request from outside
  bool QueryEndSession();                                 // log-off: false when refused
  [[noreturn]] void Kill(const std::string& why = "killed");

  // --- what can be observed -----------------------------------------------------------------
  const std::vector<Entry>& Transcript() const { return transcript_; }
  std::vector<std::string> Lines(std::uint32_t mask) const;
  void ClearTranscript() { transcript_.clear(); }
  void Note(Kind kind, std::string text);
  const WindowState* Window(Handle h) const;
  Handle FindWindowByCaption(std::string_view caption) const;
  std::vector<const WindowState*> Windows() const;
  Handle ActiveWindow() const { return active_; }
  std::vector<Handle> ZOrder() const { return zorder_; }  // bottom to top
  std::optional<native::NotifyIconData> Icon() const;
  bool BoxOpen() const { return openBoxes_ > 0; }
  const BoxInfo* CurrentBox() const { return boxStack_.empty() ? nullptr : &boxStack_.back(); }
  std::uint64_t TimerFires() const { return timerFires_; }
  std::uint64_t MetricsCalls() const { return metricsCalls_; }  // GetSystemMetrics calls so far
  // Renders a window's client area by asking the program to paint it.
  Pixels Render(Handle h);
  // Asks the program to paint a window's client area onto any canvas (the fuzz target's checks
  // every call and draws nothing).
  void Paint(Handle h, native::Canvas& canvas);

  // The in-memory registry (per-user root). Paths without a leading backslash, any case.
  void RegPutKey(const std::string& path, bool fullAccess = true);
  void RegPut(const std::string& path, const std::string& name, RegValue v);
  void RegPutDword(const std::string& path, const std::string& name, std::uint32_t v);
  void RegPutString(const std::string& path, const std::string& name, const std::string& s);
  void RegDeleteKey(const std::string& path);
  bool RegHasKey(const std::string& path) const;
  std::optional<RegValue> RegGet(const std::string& path, const std::string& name) const;
  std::optional<std::int32_t> RegGetDword(const std::string& path, const std::string& name) const;

  // Ends a process's traces: windows, timers, queues, icons (the desktop and registry stay).
  void EndProcess();

  // --- native::Platform ---------------------------------------------------------------------
  void SetSink(native::Sink* sink) override { sink_ = sink; }
  Handle CreateWindow(const native::WindowDesc& desc) override;
  void DestroyWindow(Handle h) override;
  void ShowWindow(Handle h, bool show) override;
  void SetWindowPos(Handle h, const native::WindowPos& pos) override;
  void SetWindowText(Handle h, std::string_view utf8) override;
  std::string GetWindowText(Handle h, std::size_t maxChars) override;
  void EnableWindow(Handle h, bool enable) override;
  bool IsWindowEnabled(Handle h) override;
  bool IsWindowVisible(Handle h) override;
  Handle GetActiveWindow() override { return active_; }
  void SetActiveWindow(Handle h) override;
  void InvalidateWindow(Handle) override {}
  void SetCapture(Handle h) override;
  void ReleaseCapture() override;
  void PostMessage(Handle h, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
  void PostQuitMessage(int exitCode) override;
  bool PeekMessage(native::Msg& msg) override;
  void WaitMessage() override;
  void DispatchMessage(const native::Msg& msg) override;
  bool SetTimer(Handle h, std::uintptr_t id, std::uint32_t intervalMs) override;
  void KillTimer(Handle h, std::uintptr_t id) override;
  int MessageBox(Handle owner, std::string_view text, std::string_view caption, std::uint32_t flags) override;
  int GetSystemMetrics(int index) override;
  native::Color GetSysColor(int index) override;
  native::Point GetCursorPos() override { return cursor_; }
  std::uint32_t GetTickCount() override;
  void Sleep(std::uint32_t ms) override;
  native::Size MeasureText(std::string_view utf8, const native::FontDesc& font) override;
  Handle LoadMainIcon() override { return kMainIcon; }
  bool ShellNotifyIcon(std::uint32_t op, const native::NotifyIconData& data) override;
  long RegOpenKeyEx(Handle root, std::string_view subKey, std::uint32_t access, Handle* result) override;
  long RegCreateKeyEx(Handle root, std::string_view subKey, std::uint32_t options, std::uint32_t access,
                      Handle* result) override;
  long RegQueryValueEx(Handle key, std::string_view name, std::uint32_t* type, std::uint8_t* data,
                       std::uint32_t* size) override;
  long RegSetValueEx(Handle key, std::string_view name, std::uint32_t type, const std::uint8_t* data,
                     std::uint32_t size) override;
  long RegCloseKey(Handle key) override;

  static constexpr Handle kMainIcon = 0x10C0;
  std::string NameOf(Handle h) const;

 private:
  struct Action {
    std::uint64_t time = 0;
    std::uint64_t seq = 0;
    std::function<void()> run;
  };
  struct RegKey {
    bool fullAccess = true;
    std::map<std::string, RegValue> values;  // by lower-cased name
    std::map<std::string, std::string> names; // lower-cased -> as written
  };

  WindowState* Find(Handle h);
  void Raise(Handle h);
  void Input(Handle h, std::uint32_t message, native::Point client);
  // A message the system sends (not posts) to a window: handled at once, whatever loop is running.
  bool DeliverSent(Handle h, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
  auto SendNow() {
    return [this](Handle h, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
      return DeliverSent(h, message, wParam, lParam);
    };
  }
  void RunDueActions();
  void UpdateTimers();
  bool Retrievable();
  void DeliverSent();
  void IconCallback(std::uint32_t mouseMessage, bool posted, const char* what);
  void AdvanceTo(std::uint64_t t);
  std::optional<std::uint64_t> NextEventTime() const;
  void Record(Kind kind, std::string text);
  static std::string Lower(std::string_view s);
  long RegFault(RegOp op, const std::string& path, const std::string& name) const;
  bool NotifyIcon(std::uint32_t op, const native::NotifyIconData& data);

  native::Sink* sink_ = nullptr;
  std::uint64_t now_ = 0;
  std::uint64_t deadline_ = UINT64_MAX;
  std::uint32_t tickBase_ = 0;
  int screenW_ = 800;
  int screenH_ = 600;
  // A fresh Wine 8 prefix's scheme (HKCU\Control Panel\Colors), indexed as GetSysColor.
  std::array<native::Color, native::COLOR_MENUBAR + 1> sysColors_{
      0xFFFFFF, 0x956F25, 0xFA9632, 0x808080, 0xFFFFFF, 0xFFFFFF, 0x9E9E9E, 0x000000, 0x000000, 0x000000, 0xFFFFFF,
      0xFFFFFF, 0x808080, 0xFA9630, 0xFFFFFF, 0xF5F5F5, 0xA6A6A6, 0xA6A6A6, 0x000000, 0xC8C8C8, 0xFFFFFF, 0x6A6A6A,
      0xE3E3E3, 0x000000, 0xFFFFFF, 0xFFFFFF, 0xE0E0E0, 0xFA9632, 0x808080, 0xFA9630, 0xFFFFFF};
  native::Point cursor_{};
  int timerLimit_ = 1000;
  int idleTickLimit_ = 0;  // 0: every tick runs
  int idleTicks_ = 0;      // timer messages taken since the last scripted action
  std::uint32_t recordMask_ = kAll & ~(kMove | kTimer);

  Handle nextHandle_ = 0x100;
  std::map<Handle, WindowState> windows_;
  std::vector<Handle> zorder_;
  Handle active_ = 0;
  native::rules::Capture capture_;

  // Posted, input, timers, and what another process sent (handled at the next peek or wait).
  native::rules::Queue queue_;
  std::uint64_t timerFires_ = 0;
  std::uint64_t metricsCalls_ = 0;
  std::vector<Action> actions_;
  std::uint64_t actionSeq_ = 0;
  int openBoxes_ = 0;
  std::vector<BoxInfo> boxStack_;
  // The open boxes as windows of the system's: their handles, and the answer a key gave each (0: none yet).
  struct BoxWindow {
    Handle handle = 0;
    std::uint32_t flags = 0;
    int keyAnswer = 0;
  };
  std::vector<BoxWindow> boxWindows_;
  std::vector<native::NotifyIconData> icons_;

  std::map<std::string, RegKey> keys_;           // by lower-cased path
  struct OpenKey {
    std::string path;  // lower-cased
    std::uint32_t access = 0;
  };
  std::map<Handle, OpenKey> openKeys_;
  Handle nextKey_ = 0x5000;

  std::vector<Entry> transcript_;
};

// Runs one whole process of the program on the desktop. Ends normally (exit code) or from outside.
struct Outcome {
  bool ended = false;  // ended from outside (killed, logged off, out of time, stalled)
  std::string why;
  int exitCode = 0;
};
Outcome RunProgram(Desktop& desktop);

}  // namespace sim
