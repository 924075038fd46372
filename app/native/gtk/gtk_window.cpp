// Windows: made, shown, moved, named, enabled, activated; the mouse capture; what the X server knows them by.
//
// Implements: CreateWindow, DestroyWindow, ShowWindow (never activating), SetWindowPos (move, raise within the
// band, activate), SetWindowText/GetWindowText, EnableWindow (cancel-mode first), IsWindowEnabled/Visible,
// Get/SetActiveWindow, InvalidateWindow, SetCapture/ReleaseCapture.
// Cannot: activation is the program's own bookkeeping (override-redirect windows take no focus from a window
// manager); the capture is the backend's record, not an X pointer grab, so input the X server does not route
// to a window (outside its pressed button's own grab) never reaches the holder.

#include <algorithm>

#include "app/native/gtk/gtk_internal.h"
#include "app/toolkit/text.h"

// Xlib last: its macros (None, Status, True...) stay out of the headers above.
#include <gdk/gdkx.h>

namespace gtkbackend::impl {
namespace {

// X positions are 16-bit: a far-off window stays far off instead of wrapping back onto the screen.
int XCoord(int v) { return std::clamp(v, -32768, 32767); }

}  // namespace

Window* Platform::Find(Handle h) {
  auto it = windows_.find(h);
  return it == windows_.end() ? nullptr : &it->second;
}

Handle Platform::CreateWindow(const native::WindowDesc& d) {
  const Handle h = nextHandle_;
  nextHandle_ += 4;
  Window w;
  w.handle = h;
  w.kind = d.kind;
  w.owner = d.owner;
  w.caption = std::string(d.caption);
  w.topmost = d.topmost;
  if (d.kind == native::WindowKind::Application) {
    // The one managed window: it carries the taskbar entry and owns the boxes. A pixel at the
    // screen centre, undecorated, standing for the zero-size window of the Windows program.
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), w.caption.c_str());
    gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
    gtk_widget_set_size_request(win, 1, 1);
    gtk_window_set_default_size(GTK_WINDOW(win), 1, 1);
    gtk_window_move(GTK_WINDOW(win), ScreenSize().cx / 2, ScreenSize().cy / 2);
    if (GdkPixbuf* icon = IconPixbuf(LoadMainIcon(), 1)) gtk_window_set_icon(GTK_WINDOW(win), icon);
    g_signal_connect(win, "delete-event", G_CALLBACK(&Platform::OnAppDelete), this);
    w.widget = win;
    w.bounds = {};
  } else {
    w.bounds = d.bounds;
    GdkWindowAttr attr{};
    attr.title = const_cast<gchar*>(w.caption.c_str());
    attr.event_mask = GDK_EXPOSURE_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_STRUCTURE_MASK;
    attr.x = XCoord(d.bounds.left);
    attr.y = XCoord(d.bounds.top);
    attr.width = std::max(d.bounds.Width(), 1);
    attr.height = std::max(d.bounds.Height(), 1);
    attr.wclass = GDK_INPUT_OUTPUT;
    attr.window_type = GDK_WINDOW_TEMP;  // override-redirect: placed exactly, never framed
    w.gdk = gdk_window_new(nullptr, &attr, GDK_WA_X | GDK_WA_Y | GDK_WA_TITLE);
    byGdk_[w.gdk] = h;
  }
  windows_.emplace(h, std::move(w));
  return h;
}

void Platform::DestroyWindow(Handle h) {
  auto it = windows_.find(h);
  if (it == windows_.end()) return;
  Window w = std::move(it->second);
  windows_.erase(it);
  if (w.gdk != nullptr) {
    byGdk_.erase(w.gdk);
    gdk_window_destroy(w.gdk);
  }
  if (w.widget != nullptr) gtk_widget_destroy(w.widget);
  if (active_ == h) active_ = 0;
  capture_.Forget(h);
  queue_.Purge(h);
}

void Platform::ShowWindow(Handle h, bool show) {
  Window* w = Find(h);
  if (w == nullptr || w->visible == show) return;
  w->visible = show;
  if (w->widget != nullptr) {
    // Showing the application window brings back its taskbar entry; hiding it takes it away.
    if (show) {
      gtk_widget_show(w->widget);
    } else {
      gtk_widget_hide(w->widget);
    }
    return;
  }
  if (show) {
    // Shown where it is in the stacking order, without activation (SW_SHOWNA); a new X window
    // starts above the ones made before it, as a new window does on Windows.
    gdk_window_show_unraised(w->gdk);
    w->dirty = true;
    if (!w->topmost) KeepStayOnTopInFront();
  } else {
    gdk_window_hide(w->gdk);
    if (active_ == h) active_ = 0;
  }
}

void Platform::SetWindowPos(Handle h, const native::WindowPos& p) {
  Window* w = Find(h);
  if (w == nullptr) return;
  if (p.move) {
    // A position may be anywhere in 32 bits (the motion rules wrap).
    w->bounds = w->bounds.MovedTo(p.x, p.y);
    // A plain move: no restacking, no activation.
    if (w->gdk != nullptr) gdk_window_move(w->gdk, XCoord(p.x), XCoord(p.y));
  }
  if (p.bringToTop) {
    if (w->gdk != nullptr) gdk_window_raise(w->gdk);
    if (!w->topmost) KeepStayOnTopInFront();
  }
  if (p.activate) SetActiveWindow(h);
}

void Platform::SetWindowText(Handle h, std::string_view utf8) {
  Window* w = Find(h);
  if (w == nullptr) return;
  w->caption = std::string(utf8);
  if (w->widget != nullptr) gtk_window_set_title(GTK_WINDOW(w->widget), w->caption.c_str());
  if (w->gdk != nullptr) gdk_window_set_title(w->gdk, w->caption.c_str());
}

std::string Platform::GetWindowText(Handle h, std::size_t maxChars) {
  const Window* w = Find(h);
  if (w == nullptr) return {};
  std::u16string u = text::ToUtf16(w->caption);
  if (u.size() > maxChars) u.resize(maxChars);
  return text::ToUtf8(u);
}

void Platform::EnableWindow(Handle h, bool enable) {
  Window* w = Find(h);
  if (w == nullptr || w->enabled == enable) return;
  if (!enable) {
    // A window about to be disabled is told to cancel any mode it is in (a press waiting for its release).
    capture_.CancelMode(h, SendNow());
    w = Find(h);
    if (w == nullptr) return;
  }
  w->enabled = enable;
}

bool Platform::IsWindowEnabled(Handle h) {
  const Window* w = Find(h);
  return w != nullptr && w->enabled;
}

bool Platform::IsWindowVisible(Handle h) {
  const Window* w = Find(h);
  return w != nullptr && w->visible;
}

void Platform::SetActiveWindow(Handle h) {
  // Which window of ours is active is the program's own bookkeeping: override-redirect windows take
  // no keyboard focus from a window manager, and none of them reads keys.
  if (Find(h) != nullptr) active_ = h;
}

void Platform::InvalidateWindow(Handle h) {
  if (Window* w = Find(h)) w->dirty = true;
}

void Platform::SetCapture(Handle h) { capture_.Set(h, SendNow()); }

void Platform::ReleaseCapture() { capture_.Release(SendNow()); }

unsigned long Platform::XWindow(Handle h) {
  const Window* w = Find(h);
  if (w == nullptr) return 0;
  GdkWindow* gdk = w->gdk != nullptr ? w->gdk : gtk_widget_get_window(w->widget);
  return gdk != nullptr ? gdk_x11_window_get_xid(gdk) : 0;
}

Handle Platform::OfXWindow(unsigned long xid) {
  for (const auto& [h, w] : windows_)
    if (xid != 0 && XWindow(h) == xid) return h;
  return 0;
}

}  // namespace gtkbackend::impl
