// The simulated desktop: the native interface on a virtual clock, for the host tests. Held to what the Win32
// backend shows under Wine: a conformance case that passes there and fails here is a fault of this file. The
// queue's rules are app/native/queue_rules.h, shared with the GTK backend.
//
// Implements: windows with stacking (bands), visibility, enablement, activation and the mouse capture; the
// queue (sent, posted, quit, input, tick) with timers on the virtual clock; modal boxes answered by a script or
// by typed keys; the notification area (add, delete, the shell's sent callback); the colour table of a fresh
// Wine prefix; an in-memory registry with fault injection; a fixed text metric; paints into a pixel buffer.
// Cannot: stop an error in its own callback frames (it has none: an error from the sink passes to whoever called
// DispatchMessage): kSimNoFrames, the "errors: ..." rows of app/native/conformance/conformance.cpp. Not
// modelled: painting on its own (a test asks for a paint), mouse moves, the routing of a press to the
// window holding the capture when the script names another window.

#include "app/native/sim/sim_desktop.h"

#include <algorithm>
#include <cstdio>

#include "app/program.h"
#include "app/toolkit/text.h"

namespace sim {

namespace {

std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

// Keys as the queue carries them (Win32 numbers); the virtual key of a letter is its capital.
constexpr std::uint32_t kKeyDown = 0x0100;
constexpr std::uint32_t kKeyUp = 0x0101;
constexpr std::uintptr_t kVkReturn = 0x0D;

std::string MsgName(std::uint32_t m) {
  switch (m) {
    case native::WM_LBUTTONDOWN: return "ldown";
    case native::WM_LBUTTONUP: return "lup";
    case native::WM_LBUTTONDBLCLK: return "ldbl";
    case native::WM_RBUTTONDOWN: return "rdown";
    case native::WM_RBUTTONUP: return "rup";
    case native::WM_CLOSE: return "close";
    default: return Hex(m);
  }
}

// One paint into a pixel buffer: enough to check colours where they are drawn.
class PixelCanvas final : public native::Canvas {
 public:
  explicit PixelCanvas(Pixels& px) : px_(px) {}
  void FillRect(const native::Rect& r, native::Color c) override {
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, px_.height); ++y)
      for (int x = std::max(r.left, 0); x < std::min(r.right, px_.width); ++x) Put(x, y, c);
  }
  void StretchPicture(const native::Rect& d, const native::Picture4& pic) override {
    if (d.Width() <= 0 || d.Height() <= 0) return;
    for (int y = d.top; y < d.bottom; ++y)
      for (int x = d.left; x < d.right; ++x) {
        const int sx = (x - d.left) * pic.width / d.Width();
        const int sy = (y - d.top) * pic.height / d.Height();
        Put(x, y, pic.palette[static_cast<std::size_t>(pic.Index(sx, sy))]);
      }
  }
  // Text shows as its background box with the glyph colour along the baseline (underline-like),
  // which is what a pixel check can tell apart.
  void Text(int x, int y, const native::Rect& clip, std::string_view, const native::FontDesc&, native::Color color,
            native::Color background) override {
    if (background != kTransparent) FillRect(clip, background);
    FillRect({x + 1, clip.bottom - 2, clip.right - 1, clip.bottom - 1}, color);
    (void)y;
  }

 private:
  void Put(int x, int y, native::Color c) {
    if (x >= 0 && y >= 0 && x < px_.width && y < px_.height) px_.data[static_cast<std::size_t>(y * px_.width + x)] = c;
  }
  Pixels& px_;
};

}  // namespace

Desktop::Desktop() = default;
Desktop::~Desktop() = default;

// ---------------------------------------------------------------------------------------------
// Transcript

void Desktop::Record(Kind kind, std::string t) {
  if (recordMask_ & kind) transcript_.push_back({now_, kind, std::move(t)});
}

void Desktop::Note(Kind kind, std::string t) { transcript_.push_back({now_, kind, std::move(t)}); }

std::vector<std::string> Desktop::Lines(std::uint32_t mask) const {
  std::vector<std::string> out;
  for (const Entry& e : transcript_)
    if (e.kind & mask) out.push_back(e.text);
  return out;
}

std::string Desktop::NameOf(Handle h) const {
  auto it = windows_.find(h);
  if (it == windows_.end()) return "#" + Hex(static_cast<std::uint32_t>(h));
  if (it->second.kind == native::WindowKind::Application) return "app";
  if (!it->second.caption.empty()) return it->second.caption;
  return "#" + Hex(static_cast<std::uint32_t>(h));
}

// ---------------------------------------------------------------------------------------------
// Windows

WindowState* Desktop::Find(Handle h) {
  auto it = windows_.find(h);
  return it == windows_.end() ? nullptr : &it->second;
}

const WindowState* Desktop::Window(Handle h) const {
  auto it = windows_.find(h);
  return it == windows_.end() ? nullptr : &it->second;
}

Handle Desktop::FindWindowByCaption(std::string_view caption) const {
  for (const auto& [h, w] : windows_)
    if (w.caption == caption && w.kind == native::WindowKind::Form) return h;
  return 0;
}

std::vector<const WindowState*> Desktop::Windows() const {
  std::vector<const WindowState*> out;
  for (const auto& [h, w] : windows_) out.push_back(&w);
  return out;
}

Handle Desktop::CreateWindow(const native::WindowDesc& d) {
  if (onCall) onCall("CreateWindow");
  const Handle h = nextHandle_;
  nextHandle_ += 4;
  WindowState w;
  w.handle = h;
  w.kind = d.kind;
  w.owner = d.owner;
  w.caption = std::string(d.caption);
  w.bounds = d.kind == native::WindowKind::Application ? native::Rect{} : d.bounds;
  w.topmost = d.topmost;
  windows_[h] = w;
  // A new window starts at the top of its band, as Windows puts it: an ordinary one below every stay-on-top one.
  zorder_.insert(d.topmost ? zorder_.end()
                           : std::find_if(zorder_.begin(), zorder_.end(), [this](Handle o) { return windows_.at(o).topmost; }),
                 h);
  Record(kWindow, "create " + NameOf(h) + (d.topmost ? " topmost" : ""));
  return h;
}

void Desktop::DestroyWindow(Handle h) {
  auto it = windows_.find(h);
  if (it == windows_.end()) return;
  Record(kWindow, "destroy " + NameOf(h));
  windows_.erase(it);
  zorder_.erase(std::remove(zorder_.begin(), zorder_.end(), h), zorder_.end());
  if (active_ == h) active_ = 0;
  capture_.Forget(h);
  queue_.Purge(h);
}

void Desktop::ShowWindow(Handle h, bool show) {
  WindowState* w = Find(h);
  if (!w || w->visible == show) return;
  w->visible = show;
  if (show) {
    Record(kWindow, "show " + NameOf(h) + " at (" + std::to_string(w->bounds.left) + "," + std::to_string(w->bounds.top) + ")");
  } else {
    Record(kWindow, "hide " + NameOf(h));
    if (active_ == h) active_ = 0;
  }
}

void Desktop::Raise(Handle h) {
  WindowState* w = Find(h);
  if (!w) return;
  zorder_.erase(std::remove(zorder_.begin(), zorder_.end(), h), zorder_.end());
  // The top of its band: ordinary windows stay below every stay-on-top one.
  auto pos = zorder_.end();
  if (!w->topmost) {
    pos = std::find_if(zorder_.begin(), zorder_.end(), [this](Handle o) { return windows_.at(o).topmost; });
  }
  zorder_.insert(pos, h);
}

void Desktop::SetWindowPos(Handle h, const native::WindowPos& p) {
  WindowState* w = Find(h);
  if (!w) return;
  if (p.move) {
    // A position may be anywhere in 32 bits (the motion rules wrap): MovedTo wraps the far edges too.
    w->bounds = w->bounds.MovedTo(p.x, p.y);
    // Built only when kept: every tick moves, and a tick must be measurable without the transcript.
    if (recordMask_ & kMove) Record(kMove, "move " + NameOf(h) + " (" + std::to_string(p.x) + "," + std::to_string(p.y) + ")");
  }
  if (p.bringToTop) Raise(h);
  if (p.activate) SetActiveWindow(h);
}

void Desktop::SetWindowText(Handle h, std::string_view t) {
  if (WindowState* w = Find(h)) w->caption = std::string(t);
}

std::string Desktop::GetWindowText(Handle h, std::size_t maxChars) {
  const WindowState* w = Find(h);
  if (!w) return {};
  std::u16string u = text::ToUtf16(w->caption);
  if (u.size() > maxChars) u.resize(maxChars);
  return text::ToUtf8(u);
}

void Desktop::EnableWindow(Handle h, bool enable) {
  WindowState* w = Find(h);
  if (!w || w->enabled == enable) return;
  if (!enable) {
    // A window about to be disabled is told to cancel any mode it is in (a press waiting for its release).
    capture_.CancelMode(h, SendNow());
    w = Find(h);
    if (!w) return;
  }
  w->enabled = enable;
  Record(kEnable, (enable ? "enable " : "disable ") + NameOf(h));
}

void Desktop::SetCapture(Handle h) { capture_.Set(h, SendNow()); }

void Desktop::ReleaseCapture() { capture_.Release(SendNow()); }

bool Desktop::DeliverSent(Handle h, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  if (!Find(h) || !sink_) return false;
  std::intptr_t result = 0;
  return sink_->HandleMessage({h, message, wParam, lParam}, &result);
}

bool Desktop::IsWindowEnabled(Handle h) {
  const WindowState* w = Find(h);
  return w && w->enabled;
}

bool Desktop::IsWindowVisible(Handle h) {
  const WindowState* w = Find(h);
  return w && w->visible;
}

void Desktop::SetActiveWindow(Handle h) {
  if (!Find(h) || active_ == h) return;
  active_ = h;
  Record(kWindow, "activate " + NameOf(h));
}

// ---------------------------------------------------------------------------------------------
// Script

namespace {
// actions_ is a heap with the earliest action (lowest time, then seq) in front: the queue is asked
// for it on every peek, and a script may hold hundreds.
constexpr auto Later = [](const auto& a, const auto& b) { return a.time != b.time ? a.time > b.time : a.seq > b.seq; };
}  // namespace

void Desktop::At(std::uint64_t time, std::function<void()> action) {
  actions_.push_back({std::max(time, now_), actionSeq_++, std::move(action)});
  std::push_heap(actions_.begin(), actions_.end(), Later);
}

void Desktop::Input(Handle h, std::uint32_t message, native::Point client) {
  const WindowState* w = Find(h);
  // Built only when kept: a fuzz run gives thousands of inputs and does not keep them.
  const auto what = [&] {
    return MsgName(message) + " " + NameOf(h) + " (" + std::to_string(client.x) + "," + std::to_string(client.y) + ")";
  };
  if (!native::rules::MouseInputReaches(w != nullptr, w && w->visible, w && w->enabled, capture_.Holder() == h)) {
    if (recordMask_ & kInput) Record(kInput, "dropped " + what());
    return;
  }
  if (recordMask_ & kInput) Record(kInput, what());
  queue_.Input({h, message, 0, native::MakeMouseLParam(client.x, client.y)});
}

void Desktop::Click(Handle h, native::Point p) {
  Input(h, native::WM_LBUTTONDOWN, p);
  Input(h, native::WM_LBUTTONUP, p);
}

void Desktop::DoubleClick(Handle h, native::Point p) {
  Input(h, native::WM_LBUTTONDOWN, p);
  Input(h, native::WM_LBUTTONUP, p);
  Input(h, native::WM_LBUTTONDBLCLK, p);
  Input(h, native::WM_LBUTTONUP, p);
}

void Desktop::Press(Handle h, native::Point p) { Input(h, native::WM_LBUTTONDOWN, p); }
void Desktop::Release(Handle h, native::Point p) { Input(h, native::WM_LBUTTONUP, p); }

void Desktop::RightClick(Handle h, native::Point p) {
  Input(h, native::WM_RBUTTONDOWN, p);
  Input(h, native::WM_RBUTTONUP, p);
}

void Desktop::ClickScreen(native::Point s) {
  for (auto it = zorder_.rbegin(); it != zorder_.rend(); ++it) {
    const WindowState& w = windows_.at(*it);
    if (w.visible && w.kind == native::WindowKind::Form && w.bounds.Contains(s)) {
      Click(*it, {s.x - w.bounds.left, s.y - w.bounds.top});
      return;
    }
  }
  Record(kInput, "click on the bare desktop (" + std::to_string(s.x) + "," + std::to_string(s.y) + ")");
}

void Desktop::TypeKey(char key) {
  const bool letter = key >= 'a' && key <= 'z';
  if (boxWindows_.empty() || (!letter && key != '\r')) {
    Record(kInput, std::string("key dropped (") + (key == '\r' ? "Return" : std::string(1, key)) + ")");
    return;
  }
  const std::uintptr_t vk = letter ? static_cast<std::uintptr_t>(key - 'a' + 'A') : kVkReturn;
  const Handle focus = boxWindows_.back().handle;
  queue_.Input({focus, kKeyDown, vk, 1});
  queue_.Input({focus, kKeyUp, vk, static_cast<std::intptr_t>(0xC0000001u)});
}

void Desktop::IconEvent(std::uint32_t mouseMessage) { IconCallback(mouseMessage, false, "icon event "); }

void Desktop::PostIconEvent(std::uint32_t mouseMessage) { IconCallback(mouseMessage, true, "posted icon event "); }

void Desktop::IconCallback(std::uint32_t mouseMessage, bool posted, const char* what) {
  if (icons_.empty()) {
    Record(kInput, what + Hex(mouseMessage) + " with no icon");
    return;
  }
  const native::NotifyIconData& d = icons_.front();
  Record(kInput, what + Hex(mouseMessage));
  const native::Msg m{d.hWnd, d.uCallbackMessage, d.uID, static_cast<std::intptr_t>(mouseMessage)};
  if (posted) {
    queue_.Post(m);
  } else {
    queue_.Send(m);
  }
}

void Desktop::Send(Handle h, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  Record(kInput, "sent " + MsgName(message) + " to " + NameOf(h));
  queue_.Send({h, message, wParam, lParam});
}

void Desktop::PostClose(Handle h) {
  Record(kInput, "close request to " + NameOf(h));
  PostMessage(h, native::WM_CLOSE, 0, 0);
}

bool Desktop::QueryEndSession() {
  // Sent to every top-level window in turn; one "no" cancels the log-off.
  std::vector<Handle> order;
  for (const auto& [h, w] : windows_) order.push_back(h);
  for (Handle h : order) {
    if (!Find(h)) continue;
    std::intptr_t result = 1;
    const bool handled = sink_ && sink_->HandleMessage({h, native::WM_QUERYENDSESSION, 0, 0}, &result);
    if (!native::rules::AgreesToEndSession(handled, result)) {
      Record(kInput, "log-off refused by " + NameOf(h));
      return false;
    }
  }
  Record(kInput, "log-off allowed");
  Kill("logged off");
}

void Desktop::Kill(const std::string& why) {
  Record(kProcess, "process ended from outside: " + why);
  throw ProcessEnded{why};
}

void Desktop::RunDueActions() {
  // The earliest first; one may add others.
  while (!actions_.empty() && actions_.front().time <= now_) {
    std::pop_heap(actions_.begin(), actions_.end(), Later);
    std::function<void()> run = std::move(actions_.back().run);
    actions_.pop_back();
    idleTicks_ = 0;
    run();
  }
}

// ---------------------------------------------------------------------------------------------
// Queue and clock

void Desktop::UpdateTimers() { queue_.UpdateTimers(static_cast<std::int64_t>(now_)); }

bool Desktop::Retrievable() {
  RunDueActions();
  UpdateTimers();
  return queue_.Retrievable();
}

std::optional<std::uint64_t> Desktop::NextEventTime() const {
  std::optional<std::uint64_t> next;
  if (!actions_.empty()) next = actions_.front().time;
  // A timer whose tick waits still counts: a Sleep stops the clock at each due time of every timer.
  if (const auto due = queue_.NextDue(native::rules::Queue::Waiting::Include)) {
    const auto t = static_cast<std::uint64_t>(*due);
    next = next ? std::min(*next, t) : t;
  }
  if (idleTickLimit_ > 0 && idleTicks_ >= idleTickLimit_ && next) {
    // Past the idle limit: on to the next action, or to the deadline (never later than either).
    const std::uint64_t skipTo = actions_.empty() ? deadline_ : actions_.front().time;
    if (skipTo != UINT64_MAX && skipTo > *next) next = skipTo;
  }
  return next;
}

void Desktop::AdvanceTo(std::uint64_t t) {
  if (t > deadline_) {
    now_ = deadline_;
    Kill("out of time");
  }
  if (t > now_) now_ = t;
}

void Desktop::PostMessage(Handle h, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  queue_.Post({h, message, wParam, lParam});
}

void Desktop::PostQuitMessage(int exitCode) {
  Record(kQuit, "quit posted (" + std::to_string(exitCode) + ")");
  queue_.PostQuit();
}

// Messages sent from outside are handled first, inside every call that takes messages.
void Desktop::DeliverSent() {
  while (const std::optional<native::Msg> m = queue_.TakeSent()) {
    if (!Find(m->hwnd)) continue;
    std::intptr_t result = 0;
    if (sink_) sink_->HandleMessage(*m, &result);
  }
}

bool Desktop::PeekMessage(native::Msg& msg) {
  RunDueActions();
  DeliverSent();
  if (!Retrievable()) return false;
  switch (queue_.Take(msg)) {
    case native::rules::Source::Nothing:
      return false;
    case native::rules::Source::Quit:
      Record(kQuit, "quit taken");
      return true;
    case native::rules::Source::Timer:
      ++timerFires_;
      ++idleTicks_;
      Record(kTimer, "tick " + std::to_string(msg.wParam));
      return true;
    case native::rules::Source::Posted:
    case native::rules::Source::Input:
      return true;
  }
  return false;
}

// Returns once something can be taken from the queue; a sent message is handled meanwhile and does
// not end the wait by itself.
void Desktop::WaitMessage() {
  for (;;) {
    RunDueActions();
    DeliverSent();
    if (Retrievable()) return;
    const auto next = NextEventTime();
    if (!next) Kill("stalled: waiting for input that never comes");
    AdvanceTo(*next);
  }
}

void Desktop::DispatchMessage(const native::Msg& msg) {
  // A box's keys go through its dialog manager, whichever loop took them off the queue: Return presses the
  // default (first) button, Y and N answer a Yes/No box.
  for (BoxWindow& b : boxWindows_) {
    if (b.handle != msg.hwnd) continue;
    if (msg.message == kKeyDown && b.keyAnswer == 0) {
      const bool yesNo = (b.flags & native::MB_TYPEMASK) == native::MB_YESNO;
      if (msg.wParam == kVkReturn) b.keyAnswer = yesNo ? native::IDYES : native::IDOK;
      if (yesNo && msg.wParam == 'Y') b.keyAnswer = native::IDYES;
      if (yesNo && msg.wParam == 'N') b.keyAnswer = native::IDNO;
    }
    return;
  }
  if (!Find(msg.hwnd)) return;
  std::intptr_t result = 0;
  const bool handled = sink_ && sink_->HandleMessage(msg, &result);
  if (native::rules::DefaultDestroys(msg, handled)) DestroyWindow(msg.hwnd);
}

bool Desktop::SetTimer(Handle h, std::uintptr_t id, std::uint32_t intervalMs) {
  // The queue replaces a running timer, by the rule the GTK backend keeps too; the transcript notes that it went.
  if (queue_.HasTimer(h, id)) Record(kTimer, "timer off " + std::to_string(id));
  if (!queue_.SetTimer(h, id, intervalMs, static_cast<std::int64_t>(now_), static_cast<std::size_t>(std::max(timerLimit_, 0)))) {
    Record(kTimer, "no timer left");
    return false;
  }
  Record(kTimer, "timer on " + std::to_string(id));
  return true;
}

void Desktop::KillTimer(Handle h, std::uintptr_t id) {
  if (queue_.KillTimer(h, id)) Record(kTimer, "timer off " + std::to_string(id));
}

int Desktop::MessageBox(Handle owner, std::string_view textUtf8, std::string_view caption, std::uint32_t flags) {
  BoxInfo info{std::string(textUtf8), std::string(caption), flags, owner, now_};
  Record(kBox, "box \"" + info.text + "\" caption=\"" + info.caption + "\" flags=" + Hex(flags) + " owner=" + NameOf(owner));
  std::optional<BoxReply> reply = boxAnswerer ? boxAnswerer(info) : std::nullopt;
  // The box is modal to its owner.
  const bool ownerWasEnabled = IsWindowEnabled(owner);
  if (WindowState* w = Find(owner)) w->enabled = false;
  ++openBoxes_;
  boxStack_.push_back(info);
  // The box is the active window while it is up (a window of the system's, none of the program's);
  // when it closes, its owner is activated, whichever window was active before.
  active_ = nextHandle_;
  nextHandle_ += 4;
  boxWindows_.push_back({active_, flags, 0});
  struct Closer {
    Desktop& d;
    Handle owner;
    bool restore;
    ~Closer() {
      --d.openBoxes_;
      d.boxStack_.pop_back();
      d.boxWindows_.pop_back();
      if (WindowState* w = d.Find(owner)) w->enabled = restore;
      d.active_ = d.Find(owner) ? owner : 0;
    }
  } closer{*this, owner, ownerWasEnabled};
  // The window holding the mouse capture is told to cancel its mode (a press in progress gets no release).
  if (const Handle holder = capture_.Holder(); holder != 0) capture_.CancelMode(holder, SendNow());

  const auto answer = [&]() -> int {
    if (const int byKey = boxWindows_.back().keyAnswer; byKey != 0) {
      Record(kBox, "answer " + std::to_string(byKey) + " by key");
      return byKey;
    }
    if (reply && now_ >= info.openedAt + reply->afterMs && (!reply->when || reply->when())) {
      Record(kBox, "answer " + std::to_string(reply->answer));
      return reply->answer;
    }
    return 0;
  };
  const auto wait = [&] {
    std::optional<std::uint64_t> next = NextEventTime();
    if (reply && now_ < info.openedAt + reply->afterMs) {
      const std::uint64_t due = info.openedAt + reply->afterMs;
      next = next ? std::min(*next, due) : due;
    }
    if (!next) Kill(reply ? "stalled: box condition never holds" : "stalled: nobody answers the box \"" + info.text + "\"");
    AdvanceTo(*next);
  };
  const std::optional<int> answered = native::rules::RunModalLoop(*this, queue_, answer, wait);
  if (!answered) Record(kBox, "box ended by a quit request");
  return answered.value_or(0);
}

// ---------------------------------------------------------------------------------------------
// Facts

int Desktop::GetSystemMetrics(int index) {
  ++metricsCalls_;
  if (index == native::SM_CXSCREEN) return screenW_;
  if (index == native::SM_CYSCREEN) return screenH_;
  return 0;
}

native::Color Desktop::GetSysColor(int index) {
  // Windows answers 0 for an index outside its table.
  if (index < 0 || index >= static_cast<int>(sysColors_.size())) return 0;
  return sysColors_[static_cast<std::size_t>(index)];
}

std::uint32_t Desktop::GetTickCount() {
  // Milliseconds since start, modulo 2^32 as the real counter wraps.
  return static_cast<std::uint32_t>(tickBase_ + static_cast<std::uint32_t>(now_));
}

void Desktop::Sleep(std::uint32_t ms) {
  Record(kSleep, "sleep " + std::to_string(ms));
  if (onSleep) onSleep(ms);
  const std::uint64_t until = now_ + ms;
  // Scripted things happen meanwhile (input queues up); nothing is dispatched.
  for (;;) {
    RunDueActions();
    UpdateTimers();
    const auto next = NextEventTime();
    if (!next || *next >= until) break;
    AdvanceTo(*next);
  }
  AdvanceTo(until);
  RunDueActions();
  UpdateTimers();
}

native::Size Desktop::MeasureText(std::string_view utf8, const native::FontDesc& font) {
  if (onCall) onCall("MeasureText");
  // A fixed metric: full-width characters as wide as the font is high, the rest a third of it.
  const int h = font.height < 0 ? -font.height : font.height;
  int w = 0;
  for (char16_t c : text::ToUtf16(utf8)) w += (c < 0x80 || (c >= 0xFF61 && c <= 0xFF9F)) ? std::max(h / 3, 1) : h;
  return {w, h};
}

bool Desktop::ShellNotifyIcon(std::uint32_t op, const native::NotifyIconData& d) {
  const bool accepted = NotifyIcon(op, d);
  if (onIconCall) onIconCall(op, accepted);
  return accepted;
}

bool Desktop::NotifyIcon(std::uint32_t op, const native::NotifyIconData& d) {
  auto same = [&](const native::NotifyIconData& o) { return o.hWnd == d.hWnd && o.uID == d.uID; };
  auto it = std::find_if(icons_.begin(), icons_.end(), same);
  if (op == native::NIM_ADD) {
    const std::string fields = "hwnd=" + NameOf(d.hWnd) + " id=" + std::to_string(d.uID) + " flags=" + std::to_string(d.uFlags) +
                               " msg=" + Hex(d.uCallbackMessage) + " icon=" + Hex(static_cast<std::uint32_t>(d.hIcon)) +
                               " tip=\"" + text::ToUtf8(d.szTip) + "\"";
    if (it != icons_.end()) {
      Record(kIcon, "icon add refused " + fields);
      return false;
    }
    icons_.push_back(d);
    Record(kIcon, "icon add " + fields);
    return true;
  }
  if (op == native::NIM_DELETE) {
    const std::string fields = "hwnd=" + NameOf(d.hWnd) + " id=" + std::to_string(d.uID);
    if (it == icons_.end()) {
      Record(kIcon, "icon delete (none) " + fields);
      return false;
    }
    icons_.erase(it);
    Record(kIcon, "icon delete " + fields);
    return true;
  }
  return false;
}

std::optional<native::NotifyIconData> Desktop::Icon() const {
  if (icons_.empty()) return std::nullopt;
  return icons_.front();
}

void Desktop::Paint(Handle h, native::Canvas& canvas) {
  if (Find(h) && sink_) sink_->Paint(h, canvas);
}

Pixels Desktop::Render(Handle h) {
  Pixels px;
  const WindowState* w = Find(h);
  if (!w) return px;
  px.width = w->bounds.Width();
  px.height = w->bounds.Height();
  px.data.assign(static_cast<std::size_t>(px.width * px.height), 0xFF00FFu);
  PixelCanvas canvas(px);
  if (sink_) sink_->Paint(h, canvas);
  return px;
}

// ---------------------------------------------------------------------------------------------
// Registry

std::string Desktop::Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

long Desktop::RegFault(RegOp op, const std::string& path, const std::string& name) const {
  return regFault ? regFault(op, path, name) : native::ERROR_SUCCESS;
}

void Desktop::RegPutKey(const std::string& path, bool fullAccess) {
  // Every key along the path exists once a deeper one does.
  std::string acc;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = path.find('\\', start);
    const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    acc += (acc.empty() ? "" : "\\") + part;
    keys_.try_emplace(Lower(acc));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  keys_[Lower(path)].fullAccess = fullAccess;
}

void Desktop::RegPut(const std::string& path, const std::string& name, RegValue v) {
  if (!RegHasKey(path)) RegPutKey(path);
  RegKey& k = keys_[Lower(path)];
  k.values[Lower(name)] = std::move(v);
  k.names[Lower(name)] = name;
}

void Desktop::RegPutDword(const std::string& path, const std::string& name, std::uint32_t v) {
  RegPut(path, name, {native::REG_DWORD, {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)}});
}

void Desktop::RegPutString(const std::string& path, const std::string& name, const std::string& s) {
  // As the ANSI query sees it: the characters and the terminating zero.
  std::vector<std::uint8_t> data(s.begin(), s.end());
  data.push_back(0);
  RegPut(path, name, {native::REG_SZ, std::move(data)});
}

void Desktop::RegDeleteKey(const std::string& path) {
  const std::string p = Lower(path);
  for (auto it = keys_.begin(); it != keys_.end();) {
    if (it->first == p || it->first.rfind(p + "\\", 0) == 0)
      it = keys_.erase(it);
    else
      ++it;
  }
}

bool Desktop::RegHasKey(const std::string& path) const { return keys_.count(Lower(path)) != 0; }

std::optional<RegValue> Desktop::RegGet(const std::string& path, const std::string& name) const {
  auto k = keys_.find(Lower(path));
  if (k == keys_.end()) return std::nullopt;
  auto v = k->second.values.find(Lower(name));
  if (v == k->second.values.end()) return std::nullopt;
  return v->second;
}

std::optional<std::int32_t> Desktop::RegGetDword(const std::string& path, const std::string& name) const {
  auto v = RegGet(path, name);
  if (!v || v->type != native::REG_DWORD || v->data.size() != 4) return std::nullopt;
  const std::uint32_t u = v->data[0] | (v->data[1] << 8) | (v->data[2] << 16) | (static_cast<std::uint32_t>(v->data[3]) << 24);
  return static_cast<std::int32_t>(u);
}

long Desktop::RegOpenKeyEx(Handle root, std::string_view subKey, std::uint32_t access, Handle* result) {
  const std::string path(subKey);
  long rc = RegFault(RegOp::Open, path, "");
  if (rc == native::ERROR_SUCCESS) {
    auto it = keys_.find(Lower(path));
    if (root != native::HKEY_CURRENT_USER || it == keys_.end()) {
      rc = native::ERROR_FILE_NOT_FOUND;
    } else if (access == native::KEY_ALL_ACCESS && !it->second.fullAccess) {
      rc = native::ERROR_ACCESS_DENIED;
    }
  }
  if (rc == native::ERROR_SUCCESS) {
    *result = nextKey_++;
    openKeys_[*result] = {Lower(path), access};
  }
  Record(kRegistry, "open " + path + (rc == 0 ? " ok" : " failed " + std::to_string(rc)));
  return rc;
}

long Desktop::RegCreateKeyEx(Handle root, std::string_view subKey, std::uint32_t, std::uint32_t access, Handle* result) {
  const std::string path(subKey);
  long rc = RegFault(RegOp::Create, path, "");
  if (rc == native::ERROR_SUCCESS && root != native::HKEY_CURRENT_USER) rc = native::ERROR_ACCESS_DENIED;
  if (rc == native::ERROR_SUCCESS) {
    auto it = keys_.find(Lower(path));
    if (it != keys_.end() && access == native::KEY_ALL_ACCESS && !it->second.fullAccess) {
      rc = native::ERROR_ACCESS_DENIED;
    } else if (it == keys_.end()) {
      RegPutKey(path);
    }
  }
  if (rc == native::ERROR_SUCCESS) {
    *result = nextKey_++;
    openKeys_[*result] = {Lower(path), access};
  }
  Record(kRegistry, "create " + path + (rc == 0 ? " ok" : " failed " + std::to_string(rc)));
  return rc;
}

long Desktop::RegQueryValueEx(Handle key, std::string_view name, std::uint32_t* type, std::uint8_t* data, std::uint32_t* size) {
  const std::string n(name);
  auto open = openKeys_.find(key);
  long rc = native::rules::QueryBuffersValid(data, size);
  if (rc == native::ERROR_SUCCESS) rc = open == openKeys_.end() ? native::ERROR_INVALID_HANDLE : RegFault(RegOp::Query, open->second.path, n);
  if (rc == native::ERROR_SUCCESS) {
    auto k = keys_.find(open->second.path);
    if (k == keys_.end()) {
      rc = native::ERROR_KEY_DELETED;
    } else {
      auto v = k->second.values.find(Lower(n));
      if (v == k->second.values.end()) {
        rc = native::ERROR_FILE_NOT_FOUND;
      } else {
        if (type) *type = v->second.type;
        rc = native::rules::CopyValueOut(v->second.data, data, size);
      }
    }
  }
  Record(kRegistry, "query " + n + (rc == 0 ? " ok" : " failed " + std::to_string(rc)));
  return rc;
}

long Desktop::RegSetValueEx(Handle key, std::string_view name, std::uint32_t type, const std::uint8_t* data, std::uint32_t size) {
  const std::string n(name);
  auto open = openKeys_.find(key);
  long rc = native::rules::SetBufferValid(data, size);
  if (rc == native::ERROR_SUCCESS && open == openKeys_.end()) rc = native::ERROR_INVALID_HANDLE;
  // A key opened for reading takes no values.
  if (rc == native::ERROR_SUCCESS && open->second.access != native::KEY_ALL_ACCESS) rc = native::ERROR_ACCESS_DENIED;
  if (rc == native::ERROR_SUCCESS) rc = RegFault(RegOp::Set, open->second.path, n);
  if (rc == native::ERROR_SUCCESS) {
    auto k = keys_.find(open->second.path);
    if (k == keys_.end()) {
      rc = native::ERROR_KEY_DELETED;
    } else {
      k->second.values[Lower(n)] = RegValue{type, std::vector<std::uint8_t>(data, data + size)};
      k->second.names[Lower(n)] = n;
    }
  }
  std::string shown;
  if (type == native::REG_DWORD && size == 4 && data != nullptr) {
    const std::uint32_t u = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
    shown = "=" + std::to_string(static_cast<std::int32_t>(u));
  }
  Record(kRegistry, "set " + n + shown + (rc == 0 ? " ok" : " failed " + std::to_string(rc)));
  return rc;
}

long Desktop::RegCloseKey(Handle key) {
  if (openKeys_.erase(key) == 0) return native::ERROR_INVALID_HANDLE;
  Record(kRegistry, "close");
  return native::ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Processes

void Desktop::EndProcess() {
  std::vector<Handle> left;
  for (const auto& [h, w] : windows_) left.push_back(h);
  for (Handle h : left) windows_.erase(h);
  zorder_.clear();
  active_ = 0;
  capture_.Forget(capture_.Holder());
  queue_.Clear();
  icons_.clear();  // the shell drops a dead process's icon
  openKeys_.clear();
  actions_.clear();
  sink_ = nullptr;
}

Outcome RunProgram(Desktop& desktop) {
  Outcome out;
  desktop.Note(kProcess, "process start");
  try {
    out.exitCode = program::RunProcess(desktop);
    desktop.Note(kProcess, "process exit " + std::to_string(out.exitCode));
  } catch (const ProcessEnded& e) {
    out.ended = true;
    out.why = e.why;
  }
  desktop.EndProcess();
  return out;
}

}  // namespace sim
