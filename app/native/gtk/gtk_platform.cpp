// The native Linux backend: the native interface over GTK 3 on X11, cairo and Pango. Every rule about order
// and nesting is the core's; the few rules Windows keeps for a program (the queue's order, the timers, a sent
// message handled inside the call that takes messages, a box's own loop) are app/native/queue_rules.h, shared
// with the simulated desktop. GLib's main context is only where events come from.
//
// Implements:
//   [x] windows: the roaming windows and the splash as override-redirect X windows (placed exactly, never
//       framed), the application window as the one managed window with the taskbar entry   gtk_window.cpp
//   [x] stacking: stay-on-top windows kept in front, a box's frame kept above our ordinary windows
//                                                                                            gtk_stacking.cpp
//   [x] the queue: posted, quit, input, paint, tick; sent messages inside peek and wait;
//       timers with the 10 ms floor, a running timer replaced by SetTimer                    gtk_queue.cpp
//   [x] mouse input: left and right presses, releases and double-clicks from GDK events      gtk_input.cpp
//   [x] painting: fills, 4-bit pictures, one-line text in whole pixels; WM_PAINT's timing    gtk_paint.cpp
//   [x] boxes: GtkMessageDialog driven by the core's loop, Windows' labels and keys          gtk_box.cpp
//   [x] the notification icon: a StatusNotifierItem where a watcher hosts it, else an XEmbed tray icon, else
//       our own window in the corner; it follows the desktop as these come and go     gtk_icon.cpp, gtk_sni.cpp
//   [x] the registry: the per-user text file of app/native/regfile                           gtk_registry.cpp
//   [x] the session's end: WM_QUERYENDSESSION / WM_ENDSESSION from the session manager        gtk_session.cpp
//   [x] errors escaping a handler: shown in a box, dispatch goes on                          gtk_errors.cpp
//   [x] facts: screen size, cursor (asked again only once it moved), tick count, Sleep         this file
// Cannot (the conformance cases' `cannot` rows for "gtk", app/native/conformance/conformance.cpp):
//   [ ] a send whose sender waits for the handler (SendMessage): X events are one-way; the one message taken
//       sent is the icon's click (kGtkNoWaitingSend: "sent: SendMessage ..." and "main loop: a close sent
//       with SendMessage ...")
//   [ ] a fresh Wine prefix's colour scheme: the colours are the user's GTK theme's ("colours: a fresh
//       prefix's button face, shadow and highlight")
// Not offered (the program uses none): keys for our own windows (only a box reads keys), WM_MOUSEMOVE,
// NIM_MODIFY, a capture that reaches beyond the X server's own grab of a pressed button.

#include "app/native/gtk/gtk_platform.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/native/gtk/gtk_internal.h"

// Xlib last: its macros (None, Status, True...) stay out of the headers above.
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

namespace gtkbackend {
namespace impl {

Platform::Platform(const std::string& registryPath) : registry_(registryPath) {
  gdk_event_handler_set(&Platform::OnEvent, this, nullptr);
  WatchPointer();
  GtkSettings* settings = gtk_settings_get_default();
  if (settings != nullptr) g_object_get(settings, "gtk-double-click-time", &dblTime_, "gtk-double-click-distance", &dblDistance_, nullptr);
}

Platform::~Platform() {
  if (watchingPointer_) gdk_window_remove_filter(nullptr, &Platform::OnRawEvent, this);
  while (!icons_.empty()) RemoveIcon(icons_.begin());
  std::vector<Handle> left;
  for (const auto& [h, w] : windows_) left.push_back(h);
  for (Handle h : left) DestroyWindow(h);
  for (auto& [h, pixbuf] : iconPixbufs_) g_object_unref(pixbuf);
  gdk_event_handler_set([](GdkEvent* e, gpointer) { gtk_main_do_event(e); }, nullptr, nullptr);
}

// --- facts of the system ---------------------------------------------------------------------------------

native::Size Platform::ScreenSize() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return {0, 0};
  GdkRectangle r{};
  gdk_monitor_get_geometry(monitor, &r);
  return {r.width, r.height};
}

int Platform::GetSystemMetrics(int index) {
  if (index == native::SM_CXSCREEN) return ScreenSize().cx;
  if (index == native::SM_CYSCREEN) return ScreenSize().cy;
  return 0;
}

namespace {

// How long the pointer's position, as last asked, is trusted while no raw motion has come: a warp by
// another client moves the pointer without any, and is seen at the latest this late.
constexpr std::int64_t kPointerTrustMs = 500;

}  // namespace

// Raw motion is reported on the root window to every client that asks for it, whoever has the pointer
// grabbed and whatever window it is over. Asked for the master pointers, beside what GDK asks there for
// them (XI 2 selections are per client, window and device: ours would replace GDK's).
void Platform::WatchPointer() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  int event = 0;
  int error = 0;
  if (!XQueryExtension(x, "XInputExtension", &xiOpcode_, &event, &error)) return;
  const ::Window root = DefaultRootWindow(x);
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  int n = 0;
  if (XIEventMask* had = XIGetSelectedEvents(x, root, &n)) {
    for (int i = 0; i < n; ++i)
      if (had[i].deviceid == XIAllMasterDevices)
        std::memcpy(bits, had[i].mask, std::min(static_cast<std::size_t>(had[i].mask_len), sizeof bits));
    XFree(had);
  }
  XISetMask(bits, XI_RawMotion);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  if (XISelectEvents(x, root, &mask, 1) != Success) return;
  gdk_window_add_filter(nullptr, &Platform::OnRawEvent, this);
  watchingPointer_ = true;
}

GdkFilterReturn Platform::OnRawEvent(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  const auto* e = static_cast<const XEvent*>(xevent);
  auto* p = static_cast<Platform*>(self);
  if (e->type != GenericEvent || e->xcookie.extension != p->xiOpcode_ || e->xcookie.evtype != XI_RawMotion)
    return GDK_FILTER_CONTINUE;
  p->pointerMoved_ = true;
  return GDK_FILTER_REMOVE;
}

// The core pointer: as last asked while it has not moved since, else asked of the X server (one round trip,
// nothing allocated; GDK's device query goes through XInput 2 and hands back a button list to free).
native::Point Platform::GetCursorPos() {
  const std::int64_t now = NowMs();
  if (watchingPointer_ && !pointerMoved_ && now - pointerAskedMs_ < kPointerTrustMs) return pointer_;
  pointerMoved_ = false;  // motion from here on is asked again next time
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  ::Window root = 0;
  ::Window child = 0;
  int rootX = 0;
  int rootY = 0;
  int winX = 0;
  int winY = 0;
  unsigned int mask = 0;
  XQueryPointer(x, DefaultRootWindow(x), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
  // Events read off the connection with the reply wait in libxcb's queue, where neither a poll of the socket
  // nor Xlib's own queue shows them: moved to Xlib's, the next peek sees them (gtk_queue.cpp).
  XEventsQueued(x, QueuedAfterReading);
  pointer_ = {rootX, rootY};
  pointerAskedMs_ = now;
  return pointer_;
}

// Milliseconds of the monotonic clock (since boot, as Windows counts), modulo 2^32.
std::uint32_t Platform::GetTickCount() { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(NowMs())); }

void Platform::Sleep(std::uint32_t ms) {
  // What was drawn and moved before reaches the screen first; then nothing happens at all.
  SendMoves();
  gdk_display_flush(gdk_display_get_default());
  g_usleep(static_cast<gulong>(ms) * 1000);
}

}  // namespace impl

std::unique_ptr<native::Platform> MakePlatform(const std::string& registryPath) {
  return std::make_unique<impl::Platform>(registryPath);
}

unsigned long XWindowOf(native::Platform& platform, native::Handle h) {
  auto* p = dynamic_cast<impl::Platform*>(&platform);
  return p != nullptr ? p->XWindow(h) : 0;
}

native::Handle WindowOfX(native::Platform& platform, unsigned long xid) {
  auto* p = dynamic_cast<impl::Platform*>(&platform);
  return p != nullptr ? p->OfXWindow(xid) : 0;
}

}  // namespace gtkbackend
