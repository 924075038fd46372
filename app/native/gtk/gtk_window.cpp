// Windows: made, shown, moved, named, enabled, activated; the mouse capture; what the X server knows them by.
//
// Implements: CreateWindow, DestroyWindow, ShowWindow (never activating), SetWindowPos (move, raise within the
// band, activate), SetWindowText/GetWindowText, EnableWindow (cancel-mode first), IsWindowEnabled/Visible,
// Get/SetActiveWindow, InvalidateWindow, SetCapture/ReleaseCapture.
// Cannot: activation is the program's own bookkeeping (override-redirect windows take no focus from a window
// manager); the capture is the backend's record, not an X pointer grab, so input the X server does not route
// to a window (outside its pressed button's own grab) never reaches the holder.

#include <algorithm>
#include <utility>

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
    attr.event_mask = GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK;
    attr.x = XCoord(d.bounds.left);
    attr.y = XCoord(d.bounds.top);
    attr.width = std::max(d.bounds.Width(), 1);
    attr.height = std::max(d.bounds.Height(), 1);
    attr.wclass = GDK_INPUT_OUTPUT;
    attr.window_type = GDK_WINDOW_TEMP;  // override-redirect: placed exactly, never framed
    w.gdk = gdk_window_new(nullptr, &attr, GDK_WA_X | GDK_WA_Y | GDK_WA_TITLE);
    w.placedX = attr.x;
    w.placedY = attr.y;
    // The presses and releases only: the picture is the window's background, so the X server answers
    // exposures itself, and moves are ours, so their echoes (ConfigureNotify) would tell nothing.
    XSelectInput(GDK_WINDOW_XDISPLAY(w.gdk), gdk_x11_window_get_xid(w.gdk), ButtonPressMask | ButtonReleaseMask);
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
    DropPicture(w);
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
    AskGlibNext();
    if (show) {
      gtk_widget_show(w->widget);
    } else {
      gtk_widget_hide(w->widget);
    }
    return;
  }
  SendMoves();
  if (show) {
    // Shown where it is in the stacking order, without activation (SW_SHOWNA); a new X window
    // starts above the ones made before it, as a new window does on Windows.
    gdk_window_show_unraised(w->gdk);
    w->dirty = true;
    if (!w->topmost) KeepStayOnTopInFront();
  } else {
    gdk_window_hide(w->gdk);
    RepaintUnder(w->bounds);
    if (active_ == h) active_ = 0;
  }
}

void Platform::SetWindowPos(Handle h, const native::WindowPos& p) {
  Window* w = Find(h);
  if (w == nullptr) return;
  if (p.move) {
    // A position may be anywhere in 32 bits (the motion rules wrap). The program reads it back from here at
    // once; the X server gets it when the program next takes messages (SendMoves).
    w->bounds = w->bounds.MovedTo(p.x, p.y);
    if (w->gdk != nullptr) {
      w->movePending = true;
      movesPending_ = true;
    }
  }
  if (p.bringToTop) {
    SendMoves();
    if (w->gdk != nullptr) gdk_window_raise(w->gdk);
    if (!w->topmost) KeepStayOnTopInFront();
  }
  if (p.activate) SetActiveWindow(h);
}

// GDK takes the background off its other windows for the moment it unmaps one of ours, so the X server
// leaves what that uncovers unpainted: our windows there are painted again from their pictures.
void Platform::RepaintUnder(const native::Rect& gone) {
  for (const auto& [h, w] : windows_) {
    if (!w.visible || w.gdk == nullptr || w.picture[w.shown] == nullptr) continue;
    const int left = std::max(gone.left, w.bounds.left);
    const int top = std::max(gone.top, w.bounds.top);
    const int right = std::min(gone.right, w.bounds.right);
    const int bottom = std::min(gone.bottom, w.bounds.bottom);
    if (left >= right || top >= bottom) continue;
    XClearArea(GDK_WINDOW_XDISPLAY(w.gdk), gdk_x11_window_get_xid(w.gdk), left - w.bounds.left, top - w.bounds.top,
               static_cast<unsigned>(right - left), static_cast<unsigned>(bottom - top), False);
  }
}

// One plain move per window (no restacking, no activation, XMoveWindow straight: GDK's own move would queue
// work of its own for every move), none for a window back where the server has it.
bool Platform::SendMoves() {
  if (!std::exchange(movesPending_, false)) return false;
  bool sent = false;
  for (auto& [h, w] : windows_) {
    if (!std::exchange(w.movePending, false)) continue;
    const int x = XCoord(w.bounds.left);
    const int y = XCoord(w.bounds.top);
    if (x == w.placedX && y == w.placedY) continue;
    XMoveWindow(GDK_WINDOW_XDISPLAY(w.gdk), gdk_x11_window_get_xid(w.gdk), x, y);
    w.placedX = x;
    w.placedY = y;
    sent = true;
  }
  return sent;
}

void Platform::SetWindowText(Handle h, std::string_view utf8) {
  Window* w = Find(h);
  if (w == nullptr) return;
  w->caption = std::string(utf8);
  if (w->widget != nullptr) {
    gtk_window_set_title(GTK_WINDOW(w->widget), w->caption.c_str());
    AskGlibNext();
  }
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
  // Whoever looks at the window on the X server sees it where the program put it.
  if (SendMoves()) gdk_display_sync(gdk_display_get_default());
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
