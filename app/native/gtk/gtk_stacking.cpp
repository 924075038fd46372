// Stacking: what the Windows program gets from the system's bands and a window manager does not give
// override-redirect windows. Stay-on-top windows of ours (and the icon's own window) go back in front whenever
// another window of ours was shown or raised; an opening box's frame goes above our ordinary windows.
//
// Implements: the stay-on-top band among our own windows; a box in front of the roaming windows.
// Cannot: a band on the X server itself: another program's window raised later covers our stay-on-top windows
// until one of ours is shown or raised again.

#include <algorithm>
#include <vector>

#include "app/native/gtk/gtk_internal.h"

// Xlib last: its macros (None, Status, True...) stay out of the headers above.
#include <gdk/gdkx.h>

namespace gtkbackend::impl {

// Stay-on-top windows of ours go back in front after another window of ours was shown or raised:
// override-redirect windows have no window manager to keep a band for them.
void Platform::KeepStayOnTopInFront() {
  for (auto& [h, w] : windows_)
    if (w.topmost && w.visible && w.gdk != nullptr) gdk_window_raise(w.gdk);
  for (const auto& icon : icons_)
    if (icon->fallback != nullptr && gtk_widget_get_visible(icon->fallback))
      gdk_window_raise(gtk_widget_get_window(icon->fallback));
}

// On Windows an opening box is the topmost of the ordinary windows, and the roaming windows, which never
// restack as they move, stay behind it. A window manager stacks the box's frame among the windows it
// manages, which may leave it below our override-redirect windows, where the user could not reach its
// buttons: each ordinary window of ours above the frame goes just below it, in the order they stood.
void Platform::KeepBoxInFront(GtkWidget* dialog) {
  GdkWindow* gdk = gtk_widget_get_window(dialog);
  if (gdk == nullptr) return;
  GdkDisplay* display = gdk_window_get_display(gdk);
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const ::Window root = DefaultRootWindow(x);
  gdk_x11_display_error_trap_push(display);
  ::Window frame = gdk_x11_window_get_xid(gdk);
  for (;;) {  // up to the root's child: the window manager's frame, or the box itself
    ::Window r = 0;
    ::Window parent = 0;
    ::Window* kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(x, frame, &r, &parent, &kids, &n)) break;
    if (kids != nullptr) XFree(kids);
    if (parent == root || parent == 0) break;
    frame = parent;
  }
  std::vector<::Window> ordinary;
  for (const auto& [h, w] : windows_)
    if (!w.topmost && w.gdk != nullptr) ordinary.push_back(gdk_x11_window_get_xid(w.gdk));
  ::Window r = 0;
  ::Window parent = 0;
  ::Window* kids = nullptr;
  unsigned int n = 0;
  if (XQueryTree(x, root, &r, &parent, &kids, &n)) {
    bool above = false;  // the root's children come bottom first
    for (unsigned int i = 0; i < n; ++i) {
      if (kids[i] == frame) {
        above = true;
      } else if (above && std::find(ordinary.begin(), ordinary.end(), kids[i]) != ordinary.end()) {
        XWindowChanges change{};
        change.sibling = frame;
        change.stack_mode = Below;
        XConfigureWindow(x, kids[i], CWSibling | CWStackMode, &change);
      }
    }
    if (kids != nullptr) XFree(kids);
  }
  XFlush(x);
  gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace gtkbackend::impl
