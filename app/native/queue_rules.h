// The rules a Windows thread's message queue keeps for a program, written once for the backends that keep a
// queue of their own: the simulated desktop (virtual clock) and the GTK backend (GLib's monotonic clock). The
// Win32 backend has the real queue and uses none of this.
//
// Only decisions live here: which message is taken next, when a timer is due, what a destroyed window leaves
// behind, who holds the mouse capture and what losing it tells, how a modal loop ends, how a registry value is
// handed out. Where the messages come from (scripted input, GDK events) and how a backend waits stays with it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "app/native/platform.h"

namespace native::rules {

// --- timers -------------------------------------------------------------------------------------------

// USER_TIMER_MINIMUM: a request below it, zero included, runs at this interval.
inline constexpr std::uint32_t kMinTimerIntervalMs = 10;

inline std::uint32_t TimerInterval(std::uint32_t requestedMs) { return std::max(requestedMs, kMinTimerIntervalMs); }

struct Timer {
  Handle hwnd = 0;
  std::uintptr_t id = 0;
  std::uint32_t interval = 0;
  std::int64_t due = 0;  // ms on the backend's clock
  bool pending = false;  // a WM_TIMER waits to be taken
};

// Where a taken message came from, for a backend that records it.
enum class Source : std::uint8_t { Nothing, Posted, Quit, Input, Timer };

// --- the queue ----------------------------------------------------------------------------------------

class Queue {
 public:
  // Messages sent from outside (another thread, the shell) are never queued as such: the backend hands each
  // to its window inside whichever call is taking messages, before anything is retrieved.
  void Send(const Msg& m) { sent_.push_back(m); }
  // Taken off before it runs, since its handler may take messages too.
  std::optional<Msg> TakeSent() {
    if (sent_.empty()) return std::nullopt;
    const Msg m = sent_.front();
    sent_.pop_front();
    return m;
  }

  void Post(const Msg& m) { posted_.push_back(m); }
  // PostQuitMessage sets a flag rather than queueing: a quit is taken once, however often it was asked for.
  void PostQuit() { quit_ = true; }
  void Input(const Msg& m) { input_.push_back(m); }

  // SetTimer on a timer that runs (same window and id) replaces it: its waiting tick goes, and the next comes
  // one full interval from now. False when the process has `limit` timers already.
  bool SetTimer(Handle h, std::uintptr_t id, std::uint32_t requestedMs, std::int64_t now, std::size_t limit) {
    KillTimer(h, id);
    if (timers_.size() >= limit) return false;
    const std::uint32_t interval = TimerInterval(requestedMs);
    timers_.push_back({h, id, interval, now + interval, false});
    return true;
  }
  bool HasTimer(Handle h, std::uintptr_t id) const {
    return std::any_of(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.hwnd == h && t.id == id; });
  }
  // Stops it at once, a waiting tick included. False when there was none.
  bool KillTimer(Handle h, std::uintptr_t id) {
    const auto before = timers_.size();
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.hwnd == h && t.id == id; }),
                  timers_.end());
    return timers_.size() != before;
  }
  // A timer due by `now` has a tick waiting. Periodic from its start, and at most one tick waits: ticks not
  // taken in time are not added up.
  void UpdateTimers(std::int64_t now) {
    for (Timer& t : timers_) {
      if (t.due <= now) {
        t.pending = true;
        const std::int64_t missed = (now - t.due) / t.interval + 1;
        t.due += missed * t.interval;
      }
    }
  }
  enum class Waiting : std::uint8_t { Skip, Include };
  // When the next timer falls due (after UpdateTimers); a timer whose tick already waits counts only when asked.
  std::optional<std::int64_t> NextDue(Waiting waiting) const {
    std::optional<std::int64_t> next;
    for (const Timer& t : timers_)
      if (!t.pending || waiting == Waiting::Include) next = next ? std::min(*next, t.due) : t.due;
    return next;
  }

  // Whether a peek would take something now (after UpdateTimers).
  bool Retrievable() const {
    return !posted_.empty() || quit_ || !input_.empty() ||
           std::any_of(timers_.begin(), timers_.end(), [](const Timer& t) { return t.pending; });
  }

  // Retrieval order: posted messages, then a pending quit, then input. A backend that paints when nothing
  // else waits does so between these and the ticks, as WM_PAINT comes before WM_TIMER.
  Source TakeQueued(Msg& msg) {
    if (!posted_.empty()) {
      msg = posted_.front();
      posted_.pop_front();
      return Source::Posted;
    }
    if (quit_) {
      quit_ = false;
      msg = {0, WM_QUIT, 0, 0};
      return Source::Quit;
    }
    if (!input_.empty()) {
      msg = input_.front();
      input_.pop_front();
      return Source::Input;
    }
    return Source::Nothing;
  }
  // Last: a waiting tick, the timers in the order they were set.
  bool TakeTick(Msg& msg) {
    for (Timer& t : timers_) {
      if (t.pending) {
        t.pending = false;
        msg = {t.hwnd, WM_TIMER, t.id, 0};
        return true;
      }
    }
    return false;
  }
  Source Take(Msg& msg) {
    const Source s = TakeQueued(msg);
    if (s != Source::Nothing) return s;
    return TakeTick(msg) ? Source::Timer : Source::Nothing;
  }

  // A destroyed window's timers stop, and whatever was queued or sent to it goes nowhere.
  void Purge(Handle h) {
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [h](const Timer& t) { return t.hwnd == h; }), timers_.end());
    auto gone = [h](const Msg& m) { return m.hwnd == h; };
    posted_.erase(std::remove_if(posted_.begin(), posted_.end(), gone), posted_.end());
    input_.erase(std::remove_if(input_.begin(), input_.end(), gone), input_.end());
    sent_.erase(std::remove_if(sent_.begin(), sent_.end(), gone), sent_.end());
  }

  // The process is gone: nothing of its queue stays.
  void Clear() {
    posted_.clear();
    input_.clear();
    sent_.clear();
    quit_ = false;
    timers_.clear();
  }

 private:
  std::deque<Msg> posted_;
  std::deque<Msg> input_;
  std::deque<Msg> sent_;
  bool quit_ = false;
  std::vector<Timer> timers_;
};

// --- input and the mouse capture ---------------------------------------------------------------------

// Whether mouse input for a window reaches it: a window the user can see and use does; the window holding the
// capture does, hidden or not, until it releases it (a press on a window that hides before the release still
// gets its release). A disabled window gets nothing: disabling it took its capture.
inline bool MouseInputReaches(bool exists, bool visible, bool enabled, bool holdsCapture) {
  return exists && enabled && (visible || holdsCapture);
}

// Who holds the mouse capture, and what changing hands tells. `send(h, message, wParam, lParam)` hands a
// message to a window of ours at once and answers whether it handled it.
class Capture {
 public:
  Handle Holder() const { return holder_; }

  // The window losing it is told whom it went to.
  template <class Send>
  void Set(Handle h, Send&& send) {
    const Handle previous = holder_;
    holder_ = h;
    if (previous != 0 && previous != h) send(previous, WM_CAPTURECHANGED, 0, static_cast<std::intptr_t>(h));
  }
  template <class Send>
  void Release(Send&& send) {
    const Handle previous = holder_;
    holder_ = 0;
    if (previous != 0) send(previous, WM_CAPTURECHANGED, 0, 0);
  }
  // WM_CANCELMODE, as a window is disabled or a box opens over the one holding the capture; its default
  // processing (left unhandled) releases the capture the window holds.
  template <class Send>
  void CancelMode(Handle h, Send&& send) {
    if (!send(h, WM_CANCELMODE, 0, 0) && holder_ == h) Release(send);
  }
  // A destroyed window holds nothing, and is told nothing.
  void Forget(Handle h) {
    if (holder_ == h) holder_ = 0;
  }

 private:
  Handle holder_ = 0;
};

// --- default processing -----------------------------------------------------------------------------------

// DefWindowProc's answer to WM_CLOSE: the window is destroyed.
inline bool DefaultDestroys(const Msg& m, bool handled) { return !handled && m.message == WM_CLOSE; }

// DefWindowProc's answer to WM_QUERYENDSESSION is yes; only a handled zero refuses.
inline bool AgreesToEndSession(bool handled, std::intptr_t result) { return !handled || result != 0; }

// --- the modal loop -------------------------------------------------------------------------------------

// A box's own loop: what waits is taken and dispatched first; a quit taken here ends the loop and is left for
// the loop outside (the flag set again); then `answer()` (0: none yet) ends it, or `wait()` blocks for more.
// Returns the answer, or nothing when a quit ended it.
template <class Answer, class Wait>
std::optional<int> RunModalLoop(Platform& p, Queue& q, Answer&& answer, Wait&& wait) {
  for (;;) {
    Msg m;
    if (p.PeekMessage(m)) {
      if (m.message == WM_QUIT) {
        q.PostQuit();
        return std::nullopt;
      }
      p.DispatchMessage(m);
      continue;
    }
    if (const int a = answer(); a != 0) return a;
    wait();
  }
}

// --- the registry ---------------------------------------------------------------------------------------

// RegQueryValueEx's buffers, checked before anything is looked up: a buffer needs its size.
inline long QueryBuffersValid(const std::uint8_t* data, const std::uint32_t* size) {
  return data != nullptr && size == nullptr ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

// RegSetValueEx's data: bytes to store need somewhere to come from.
inline long SetBufferValid(const std::uint8_t* data, std::uint32_t size) {
  return data == nullptr && size != 0 ? ERROR_NOACCESS : ERROR_SUCCESS;
}

// A value handed out as RegQueryValueEx does: without a buffer, only its size; into a buffer too small, nothing
// but the size it needs and ERROR_MORE_DATA; else the bytes and their count.
inline long CopyValueOut(std::span<const std::uint8_t> value, std::uint8_t* data, std::uint32_t* size) {
  if (size == nullptr) return ERROR_SUCCESS;
  const auto len = static_cast<std::uint32_t>(value.size());
  if (data != nullptr && len > *size) {
    *size = len;
    return ERROR_MORE_DATA;
  }
  if (data != nullptr && len > 0) std::memcpy(data, value.data(), len);
  *size = len;
  return ERROR_SUCCESS;
}

}  // namespace native::rules
