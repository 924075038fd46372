// Input: GDK's events for our windows turned into the messages Windows would queue. Everything else GDK hands
// to GTK as usual (the application window, boxes, the icon's widgets).
//
// Implements: WM_LBUTTONDOWN/UP, WM_RBUTTONDOWN/UP and the double-clicks (told apart here, with the user's
// double-click time and distance, as Windows does: GDK's own double-press events are ignored); the taskbar's close of the application window (sent, as WM_CLOSE is).
// Cannot: WM_MOUSEMOVE and keys for our windows (the program asks for neither). A window hidden between a press
// and its release never gets the release, which Windows gives the window holding the capture: the X server
// ends the press's grab as the window is unmapped, and sends nothing more for it. The core recovers (the next
// press elsewhere takes the capture, and the lost holder cancels its press).

#include <cstdlib>

#include "app/native/gtk/gtk_internal.h"

namespace gtkbackend::impl {

void Platform::OnEvent(GdkEvent* event, gpointer self) { static_cast<Platform*>(self)->Event(event); }

void Platform::Event(GdkEvent* event) {
  auto it = event->any.window != nullptr ? byGdk_.find(event->any.window) : byGdk_.end();
  if (it == byGdk_.end()) {
    gtk_main_do_event(event);
    return;
  }
  const Handle h = it->second;
  switch (event->type) {
    case GDK_BUTTON_PRESS:
      Press(h, event->button);
      break;
    case GDK_BUTTON_RELEASE:
      if (event->button.button == 1 || event->button.button == 3)
        Input(h, event->button.button == 1 ? native::WM_LBUTTONUP : native::WM_RBUTTONUP, event->button);
      break;
    default:
      // GDK's own double- and triple-press events: the double-click is told apart below, as Windows does.
      // Exposures: the X server repaints our windows from their background (gtk_paint.cpp).
      break;
  }
}

// The second press of a double-click (same window and button, within the double-click time and
// distance, the first press not itself the end of one) comes as a double-click instead of a press.
void Platform::Press(Handle h, const GdkEventButton& b) {
  if (b.button != 1 && b.button != 3) return;
  const bool dbl = lastPress_.window == h && lastPress_.button == b.button &&
                   b.time - lastPress_.time <= static_cast<guint32>(dblTime_) &&
                   std::abs(static_cast<int>(b.x_root) - lastPress_.x) <= dblDistance_ &&
                   std::abs(static_cast<int>(b.y_root) - lastPress_.y) <= dblDistance_;
  if (dbl) {
    lastPress_ = {};
  } else {
    lastPress_ = {h, b.button, b.time, static_cast<int>(b.x_root), static_cast<int>(b.y_root)};
  }
  const std::uint32_t message = b.button == 1 ? (dbl ? native::WM_LBUTTONDBLCLK : native::WM_LBUTTONDOWN)
                                              : (dbl ? native::WM_RBUTTONDBLCLK : native::WM_RBUTTONDOWN);
  Input(h, message, b);
}

void Platform::Input(Handle h, std::uint32_t message, const GdkEventButton& b) {
  const Window* w = Find(h);
  if (!native::rules::MouseInputReaches(w != nullptr, w != nullptr && w->visible, w != nullptr && w->enabled,
                                        capture_.Holder() == h))
    return;
  queue_.Input({h, message, 0, native::MakeMouseLParam(static_cast<int>(b.x), static_cast<int>(b.y))});
}

gboolean Platform::OnAppDelete(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto* p = static_cast<Platform*>(self);
  // A close asked from the taskbar: sent to the application window as on Windows.
  for (const auto& [h, w] : p->windows_) {
    if (w.widget == widget) {
      p->queue_.Send({h, native::WM_CLOSE, 0, 0});
      break;
    }
  }
  return TRUE;  // the window stays until the program destroys it
}

}  // namespace gtkbackend::impl
