// The queue and the timers: app/native/queue_rules.h's rules over GLib's main context. GDK events become
// messages only inside PeekMessage (never blocking) and WaitMessage (one poll until an event comes or the next
// tick is due); nothing else turns the main context. A peek right after a poll trusts that poll's answer for a
// moment (kFreshMs) instead of asking the kernel again.
//
// Implements: PostMessage, PostQuitMessage, PeekMessage (sent, posted, quit, input, paint, tick), WaitMessage,
// DispatchMessage (a close left unhandled destroys), SetTimer (10 ms floor; replaces a running timer), KillTimer.
// Cannot: a send from another thread or process that waits for the result (see gtk_platform.cpp); ticks are as
// punctual as GLib's wake-up, not Windows' clock ticks.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "app/native/gtk/gtk_internal.h"

// Xlib last: its macros (None, Status, True...) stay out of the headers above.
#include <gdk/gdkx.h>
// For _XSend: a flush that does not read.
#include <X11/Xlibint.h>

namespace gtkbackend::impl {

namespace {

// How long what a poll found stays the answer: a program that takes messages again right after a poll (the
// tick's own peek after the wait that woke it, the pump after the moves) does not ask the kernel again.
// Input that comes meanwhile is taken by the next look, at the latest by the wait.
constexpr std::int64_t kFreshMs = 2;
// How long a wait may trust the descriptors GLib last asked for instead of asking its sources again.
constexpr std::int64_t kTrustMs = 250;

}  // namespace

// Only this thread takes messages, and it does not wait while it posts: nothing to wake.
void Platform::PostMessage(Handle h, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  queue_.Post({h, message, wParam, lParam});
}

void Platform::PostQuitMessage(int) { queue_.PostQuit(); }

bool Platform::PeekMessage(native::Msg& msg) {
  TakeEvents();
  if (queue_.TakeQueued(msg) != native::rules::Source::Nothing) return true;
  // Invalid windows are painted when nothing else waits, as WM_PAINT comes: what was set up before a Sleep
  // is on the screen during it.
  PaintInvalid();
  return queue_.TakeTick(msg);
}

// Returns once something can be taken; a sent message is handled meanwhile and does not end the
// wait by itself. A box's answer ends it too, so that the box's loop sees it.
void Platform::WaitMessage() {
  for (;;) {
    TakeEvents();
    if (queue_.Retrievable()) return;
    if (std::exchange(boxAnswered_, false)) return;
    PaintInvalid();
    // One poll, until an event comes or the next tick is due. (What was asked of the X server goes out
    // first: GDK's source flushes as GLib prepares it, WaitOnLastLook flushes itself.)
    int timeout = -1;
    if (const std::optional<std::int64_t> due = queue_.NextDue(native::rules::Queue::Waiting::Skip))
      timeout = static_cast<int>(std::clamp<std::int64_t>(*due - NowMs(), 0, 1 << 30));
    if (!WaitOnLastLook(timeout)) Turn(timeout);
  }
}

// A wait up to the next tick right after a look that found nothing polls the descriptors that look asked
// for, without asking GLib's sources again (GDK's asks the X connection twice more each time): nothing can
// have come since but on those descriptors, bar work queued meanwhile by calls of ours outside a turn,
// which the next full look (kTrustMs at the latest, at once after any call that queues GTK work) takes.
// False when a full turn must wait instead.
bool Platform::WaitOnLastLook(int timeoutMs) {
  if (timeoutMs < 0 || EventsMayWait()) return false;
  const std::int64_t now = NowMs();
  if (now - lookedMs_ >= kTrustMs) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  // Sent without reading back (XFlush reads the connection twice more).
  LockDisplay(x);
  _XSend(x, nullptr, 0);
  UnlockDisplay(x);
  const int timeout = static_cast<int>(std::min<std::int64_t>(timeoutMs, glibDueMs_ - now));
  for (GPollFD& f : pollFds_) f.revents = 0;
  const int ready = g_poll(pollFds_.data(), polled_, timeout);
  // Something there: the next look turns GLib, which takes it.
  polledMs_ = ready == 0 ? NowMs() : -1;
  return true;
}

void Platform::DispatchMessage(const native::Msg& msg) {
  if (Find(msg.hwnd) == nullptr) return;
  const bool handled = Call(msg);
  if (native::rules::DefaultDestroys(msg, handled)) DestroyWindow(msg.hwnd);
}

bool Platform::SetTimer(Handle h, std::uintptr_t id, std::uint32_t intervalMs) {
  return queue_.SetTimer(h, id, intervalMs, NowMs(), kTimerLimit);
}

void Platform::KillTimer(Handle h, std::uintptr_t id) { queue_.KillTimer(h, id); }

// Sends the moves made since the last look, lets GLib deliver what is there without blocking (bounded: a
// source that is always ready must not keep the peek from returning), then handles what the shell sent
// meanwhile.
void Platform::TakeEvents() {
  SendMoves();
  if (EventsMayWait()) {
    for (int i = 0; i < 64 && Turn(0); ++i) {
    }
  }
  DeliverSent();
  queue_.UpdateTimers(NowMs());
}

// Whether a look at GLib's sources can find anything: never looked, the last poll no longer fresh, a GLib
// timeout or idle due, or events a round trip of ours read past (in Xlib's queue, no longer on the socket).
bool Platform::EventsMayWait() {
  const std::int64_t now = NowMs();
  if (polledMs_ < 0 || now - polledMs_ >= kFreshMs || now >= glibDueMs_) return true;
  return XEventsQueued(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), QueuedAlready) > 0;
}

// One turn of GLib's main context with a poll of our own: it blocks up to `timeoutMs` (-1: until something
// comes) or until a GLib source is due, whichever is first, then dispatches what is ready. True when
// something was. As g_main_context_iteration, without the timeout source a wait with a deadline would need.
bool Platform::Turn(int timeoutMs) {
  GMainContext* context = g_main_context_default();
  if (!g_main_context_acquire(context)) return false;  // another thread turns it: never in this program
  gint priority = 0;
  g_main_context_prepare(context, &priority);
  gint glibTimeout = -1;
  gint n = 0;
  for (;;) {
    n = g_main_context_query(context, priority, &glibTimeout, pollFds_.data(), static_cast<gint>(pollFds_.size()));
    if (n <= static_cast<gint>(pollFds_.size())) break;
    pollFds_.resize(static_cast<std::size_t>(n));
  }
  int timeout = timeoutMs;
  if (glibTimeout >= 0 && (timeout < 0 || glibTimeout < timeout)) timeout = glibTimeout;
  const std::int64_t before = NowMs();
  g_main_context_get_poll_func(context)(pollFds_.data(), static_cast<guint>(n), timeout);
  polledMs_ = NowMs();
  lookedMs_ = polledMs_;
  polled_ = static_cast<guint>(n);
  glibDueMs_ = glibTimeout < 0 ? INT64_MAX : before + glibTimeout;
  const bool ready = g_main_context_check(context, priority, pollFds_.data(), n);
  if (ready) {
    g_main_context_dispatch(context);
    glibDueMs_ = polledMs_;  // what ran may have made more work: the next look asks again
  }
  g_main_context_release(context);
  return ready;
}

void Platform::DeliverSent() {
  while (const std::optional<native::Msg> m = queue_.TakeSent()) {
    if (Find(m->hwnd) == nullptr) continue;
    Call(*m);
  }
}

// A message the system sends (not posts) to a window: handled at once.
bool Platform::Send(Handle h, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  if (Find(h) == nullptr) return false;
  return Call({h, message, wParam, lParam});
}

}  // namespace gtkbackend::impl
