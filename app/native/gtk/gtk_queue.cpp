// The queue and the timers: app/native/queue_rules.h's rules over GLib's main context. GDK events become
// messages only inside PeekMessage (never blocking) and WaitMessage (blocking until an event comes or the next
// tick is due); nothing else iterates the main context.
//
// Implements: PostMessage, PostQuitMessage, PeekMessage (sent, posted, quit, input, paint, tick), WaitMessage,
// DispatchMessage (a close left unhandled destroys), SetTimer (10 ms floor; replaces a running timer), KillTimer.
// Cannot: a send from another thread or process that waits for the result (see gtk_platform.cpp); ticks are as
// punctual as GLib's wake-up, not Windows' clock ticks.

#include <algorithm>
#include <optional>
#include <utility>

#include "app/native/gtk/gtk_internal.h"

namespace gtkbackend::impl {

void Platform::PostMessage(Handle h, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  queue_.Post({h, message, wParam, lParam});
  // A loop parked in the wait must see it.
  g_main_context_wakeup(nullptr);
}

void Platform::PostQuitMessage(int) {
  queue_.PostQuit();
  g_main_context_wakeup(nullptr);
}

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
    gdk_display_flush(gdk_display_get_default());
    // Blocks until an event comes or the next tick is due.
    guint timeout = 0;
    if (const std::optional<std::int64_t> due = queue_.NextDue(native::rules::Queue::Waiting::Skip)) {
      const std::int64_t ms = std::max<std::int64_t>(*due - NowMs(), 0);
      timeout = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(ms + 1), &Platform::OnWakeTimeout, nullptr, nullptr);
    }
    g_main_context_iteration(nullptr, TRUE);
    if (timeout != 0) RemoveTimeout(timeout);
  }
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

// Lets GLib deliver what is there without blocking (bounded: a source that is always ready must not
// keep the peek from returning), then handles what the shell sent meanwhile.
void Platform::TakeEvents() {
  for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  DeliverSent();
  queue_.UpdateTimers(NowMs());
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

gboolean Platform::OnWakeTimeout(gpointer) { return G_SOURCE_REMOVE; }

void Platform::RemoveTimeout(guint id) {
  if (GSource* s = g_main_context_find_source_by_id(nullptr, id)) g_source_destroy(s);
}

}  // namespace gtkbackend::impl
