// The native interface's conformance cases (app/native/conformance) over the GTK 3 backend on X11, with what
// only this backend can do, done the way a user and the X server do it:
// - input: real pointer input through XTest (the X server routes it to the window under the pointer);
// - a user answering a box: a second thread sees the dialog appear on the X server (our process's mapped
//   dialog window), reads its caption and owner there (_NET_WM_NAME, WM_TRANSIENT_FOR), reads the message
//   and where the button is from the dialog itself on the program's thread (as GetDlgItemText is a message
//   handled by the box's thread on Windows), then clicks the button with XTest;
// - a message sent from outside: on this backend the only sent message is the notification icon's callback,
//   which the backend hands to the icon's window inside the call that takes messages. So a send here is an
//   icon registered for that window and message, and a real click on it where the tray shows it: the press
//   comes too, then the release the case names. X has no send that waits for the receiver (see the cases'
//   table);
// - a message posted from another thread: handed to the program's thread through GLib's main context (the
//   way a thread talks to a GTK program), posted there;
// - the colour scheme: the user's GTK style, changed for the session as a user's gtk.css changes it;
// - the registry: the per-user file, written by another writer of that file;
// - the screen: read from the X server (window geometry, pixels of the root window).
// Then two checks of this backend's own ways, printed as the cases are: a roaming window's picture, kept on the
// X server, held pixel for pixel to the backend's canvas rendered in memory; the cursor's position, asked of the
// server only once the pointer moved, after real motion and after a warp.
// Run under a private Xvfb with a tray (tests/native/gtk_conformance.sh). Prints "ok   - ...",
// "FAIL - ...: ..." or "n/a  - ...: why" per case and a summary; exit code 1 on any failure.

#include <gtk/gtk.h>

#include <glib/gstdio.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/native/conformance/conformance.h"
#include "app/native/gtk/gtk_internal.h"
#include "app/native/gtk/gtk_platform.h"
#include "app/native/regfile/reg_file.h"
#include "app/native/platform.h"
#include "wk_resources.h"

// Xlib last: its macros (None, Status, True...) stay out of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace {

using conformance::BoxSeen;
using conformance::From;
using native::Handle;
using Clock = std::chrono::steady_clock;

// --- the X server, from our own connections ----------------------------------------------------------------

Display* gGdkDisplay = nullptr;
XErrorHandler gPreviousHandler = nullptr;

// Our own connections look at windows that may go at any moment (a box closing under a look): such a miss
// is no fault. GDK's connection keeps GDK's handler.
int OnXError(Display* d, XErrorEvent* e) {
  if (d != gGdkDisplay) return 0;
  return gPreviousHandler != nullptr ? gPreviousHandler(d, e) : 0;
}

class XConnection {
 public:
  XConnection() : d_(XOpenDisplay(nullptr)) {}
  ~XConnection() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
  Display* get() const { return d_; }

 private:
  Display* d_;
};

std::string Utf8Property(Display* d, ::Window w, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string s;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 4096, False, XInternAtom(d, "UTF8_STRING", False), &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 8) s.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  return s;
}

// The 32-bit items of a property (CARDINAL, ATOM, WINDOW...), as Xlib hands them: in longs.
std::vector<unsigned long> LongsProperty(Display* d, ::Window w, const char* name, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> v;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 64, False, type, &actual, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    if (format == 32) {
      const auto* items = reinterpret_cast<const unsigned long*>(data);
      v.assign(items, items + count);
    }
    XFree(data);
  }
  return v;
}

bool Viewable(Display* d, ::Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(d, w, &a) != 0 && a.map_state == IsViewable;
}

std::vector<::Window> Children(Display* d, ::Window w) {
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* kids = nullptr;
  unsigned int n = 0;
  std::vector<::Window> v;
  if (XQueryTree(d, w, &root, &parent, &kids, &n) != 0 && kids != nullptr) {
    v.assign(kids, kids + n);
    XFree(kids);
  }
  return v;
}

// A dialog of this process on the screen (a top-level window of ours with the dialog type), or 0.
::Window OurDialog(Display* d, ::Window skip) {
  const Atom dialog = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  for (::Window w : Children(d, DefaultRootWindow(d))) {
    if (w == skip || !Viewable(d, w)) continue;
    const std::vector<unsigned long> pid = LongsProperty(d, w, "_NET_WM_PID", XA_CARDINAL);
    if (pid.empty() || pid[0] != static_cast<unsigned long>(getpid())) continue;
    const std::vector<unsigned long> types = LongsProperty(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    if (std::find(types.begin(), types.end(), dialog) != types.end()) return w;
  }
  return 0;
}

// A window on the screen by its name (WM_NAME or _NET_WM_NAME), anywhere in the tree (a tray's icons are
// its children); its centre on the screen, and the window itself when asked.
bool FindNamed(Display* d, ::Window under, const std::string& name, int* x, int* y, ::Window* found = nullptr) {
  for (::Window w : Children(d, under)) {
    if (!Viewable(d, w)) continue;
    std::string wmName = Utf8Property(d, w, "_NET_WM_NAME");
    if (wmName.empty()) {
      char* raw = nullptr;
      if (XFetchName(d, w, &raw) != 0 && raw != nullptr) {
        wmName = raw;
        XFree(raw);
      }
    }
    if (wmName == name) {
      XWindowAttributes a{};
      ::Window child = 0;
      if (XGetWindowAttributes(d, w, &a) != 0 &&
          XTranslateCoordinates(d, w, DefaultRootWindow(d), a.width / 2, a.height / 2, x, y, &child) != 0) {
        if (found != nullptr) *found = w;
        return true;
      }
    }
    if (FindNamed(d, w, name, x, y, found)) return true;
  }
  return false;
}

// Real input: the pointer moves there, and the button goes down and up, through the X server.
void XClick(Display* d, int x, int y, unsigned int button) {
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(d, button, True, CurrentTime);
  XTestFakeButtonEvent(d, button, False, CurrentTime);
  XSync(d, False);
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Where the desktop is to show the notification icon in this run (WK_ICON_PLACE, set by gtk_conformance.sh):
// "item" (a StatusNotifierWatcher with a host on the session bus), "xembed" (a tray), "corner" (neither).
std::string ExpectedIconPlace() {
  const char* place = std::getenv("WK_ICON_PLACE");
  return place != nullptr ? place : "xembed";
}

// The host's side of a StatusNotifierItem, on a connection of its own to the session bus (another program, as
// a panel is): the items the watcher lists, found by their tip, and clicked as a host clicks them.
class ItemHost {
 public:
  ItemHost() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address != nullptr) {
      bus_ = g_dbus_connection_new_for_address_sync(
          address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      g_free(address);
    }
  }
  ~ItemHost() {
    if (bus_ != nullptr) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
  }
  ItemHost(const ItemHost&) = delete;
  ItemHost& operator=(const ItemHost&) = delete;

  // The bus name of the registered item whose tool tip's title is `tip` ("" when none).
  std::string Find(const std::string& tip) {
    for (const std::string& service : Registered()) {
      if (service.empty() || service[0] == '/') continue;
      GVariant* v = Get(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip");
      if (v == nullptr) continue;
      const gchar* title = nullptr;
      if (g_variant_is_of_type(v, G_VARIANT_TYPE("(sa(iiay)ss)"))) g_variant_get_child(v, 2, "&s", &title);
      const bool match = title != nullptr && tip == title;
      g_variant_unref(v);
      if (match) return service;
    }
    return {};
  }
  // Whatever the watcher lists now.
  std::vector<std::string> Registered() {
    std::vector<std::string> all;
    GVariant* v = Get("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                      "RegisteredStatusNotifierItems");
    if (v == nullptr) return all;
    GVariantIter it;
    g_variant_iter_init(&it, v);
    const gchar* s = nullptr;
    while (g_variant_iter_next(&it, "&s", &s)) all.emplace_back(s);
    g_variant_unref(v);
    return all;
  }
  bool Click(const std::string& service, const char* method) {
    if (bus_ == nullptr) return false;
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus_, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                              method, g_variant_new("(ii)", 0, 0), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                              nullptr, &error);
    if (r != nullptr) g_variant_unref(r);
    if (error != nullptr) {
      std::fprintf(stderr, "gtk-conformance: %s on the item failed: %s\n", method, error->message);
      g_error_free(error);
      return false;
    }
    return true;
  }

 private:
  GVariant* Get(const std::string& name, const char* path, const char* iface, const char* property) {
    if (bus_ == nullptr) return nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus_, name.c_str(), path, "org.freedesktop.DBus.Properties", "Get",
                                              g_variant_new("(ss)", iface, property), G_VARIANT_TYPE("(v)"),
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r == nullptr) return nullptr;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    g_variant_unref(r);
    return v;
  }
  GDBusConnection* bus_ = nullptr;
};

// Where the icon with this tip is now: "item", "xembed" (an X window inside another top level: a tray's),
// "corner" (a top-level window of its own), "twice: ..." when more than one shows it, "" when none does.
std::string IconPlaceNow(Display* d, ItemHost& host, const std::string& tip, int* x, int* y) {
  std::vector<std::string> places;
  if (!host.Find(tip).empty()) places.emplace_back("item");
  ::Window w = 0;
  if (FindNamed(d, DefaultRootWindow(d), tip, x, y, &w)) {
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* kids = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, w, &root, &parent, &kids, &n) != 0) {
      if (kids != nullptr) XFree(kids);
      places.emplace_back(parent == root ? "corner" : "xembed");
    }
  }
  if (places.empty()) return {};
  if (places.size() == 1) return places[0];
  std::string all = "twice:";
  for (const std::string& p : places) all += " " + p;
  return all;
}

// Whether the keyboard focus is in a dialog of this process (on the dialog's window or one inside it).
bool FocusInOurDialog(Display* d) {
  const ::Window dialog = OurDialog(d, 0);
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  if (dialog == 0 || focus == 0) return false;
  const ::Window root = DefaultRootWindow(d);
  for (::Window w = focus; w != 0 && w != root;) {
    if (w == dialog) return true;
    ::Window r = 0;
    ::Window parent = 0;
    ::Window* kids = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, w, &r, &parent, &kids, &n) == 0) return false;
    if (kids != nullptr) XFree(kids);
    w = parent;
  }
  return false;
}

// A pixel of the screen as a colour.
native::Color ColourOf(unsigned long px, const Visual* v) {
  auto channel = [px](unsigned long mask) {
    if (mask == 0) return 0u;
    unsigned long m = mask;
    int shift = 0;
    while ((m & 1u) == 0) m >>= 1, ++shift;
    return static_cast<unsigned>(((px & mask) >> shift) * 255 / m);
  };
  return channel(v->red_mask) | (channel(v->green_mask) << 8) | (channel(v->blue_mask) << 16);
}

// --- the program's thread, reached from another one -----------------------------------------------------------

// Runs `fn` on the program's thread, inside whatever call is iterating GLib's main context there (the peek,
// the wait). The count lets the adapter run what is still waiting before it goes.
class ProgramThread {
 public:
  void Run(std::function<void()> fn) {
    ++outstanding_;
    auto* job = new Job{std::move(fn), this};
    g_idle_add_full(G_PRIORITY_DEFAULT, &ProgramThread::OnIdle, job, nullptr);
  }
  // On the program's thread: lets every job handed over so far run.
  void Drain() {
    for (int i = 0; i < 1000 && outstanding_ > 0; ++i) g_main_context_iteration(nullptr, FALSE);
  }

 private:
  struct Job {
    std::function<void()> fn;
    ProgramThread* owner;
  };
  static gboolean OnIdle(gpointer data) {
    std::unique_ptr<Job> job(static_cast<Job*>(data));
    job->fn();
    --job->owner->outstanding_;
    return G_SOURCE_REMOVE;
  }
  std::atomic<int> outstanding_{0};
};

// --- a user answering a box ------------------------------------------------------------------------------------

// What the dialog shows, read on the program's thread, and its owner as the program knows it.
struct DialogLook {
  bool found = false;
  std::string text;
  Handle owner = 0;
  int x = 0;  // the answer's button, centre on the screen
  int y = 0;
};

DialogLook LookAt(unsigned long xid, int answer) {
  DialogLook look;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (!GTK_IS_MESSAGE_DIALOG(w) || !gtk_widget_get_realized(w) || gdk_x11_window_get_xid(gtk_widget_get_window(w)) != xid)
      continue;
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(w));
    GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* k = labels; k != nullptr; k = k->next) {
      if (!GTK_IS_LABEL(k->data) || !gtk_widget_get_visible(GTK_WIDGET(k->data))) continue;
      if (!look.text.empty()) look.text += "\n";
      look.text += gtk_label_get_text(GTK_LABEL(k->data));
    }
    g_list_free(labels);
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(w), answer);
    GtkAllocation a{};
    if (button != nullptr) gtk_widget_get_allocation(button, &a);
    if (button != nullptr && gtk_widget_get_mapped(button) && a.width > 1 && a.height > 1) {
      int ox = 0;
      int oy = 0;
      gdk_window_get_origin(gtk_widget_get_window(button), &ox, &oy);
      look.x = ox + a.x + a.width / 2;
      look.y = oy + a.y + a.height / 2;
      look.found = true;
    }
  }
  g_list_free(all);
  return look;
}

class BoxUser {
 public:
  BoxUser(int answer, std::uint32_t afterMs, ProgramThread& program, native::Platform& platform)
      : program_(program), platform_(platform), thread_([this, answer, afterMs] { Run(answer, afterMs); }) {}
  ~BoxUser() { Finish(); }
  BoxUser(const BoxUser&) = delete;
  BoxUser& operator=(const BoxUser&) = delete;
  BoxSeen Finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return seen_;
  }

 private:
  void Run(int answer, std::uint32_t afterMs) {
    XConnection x;
    Display* d = x.get();
    if (d == nullptr) return;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    ::Window gone = 0;  // a dialog that was closing as it was looked at
    while (!stop_ && Clock::now() < deadline) {
      const ::Window box = OurDialog(d, gone);
      if (box == 0) {
        SleepMs(10);
        continue;
      }
      const auto pressAt = Clock::now() + std::chrono::milliseconds(afterMs);
      while (!stop_ && Clock::now() < pressAt) SleepMs(10);
      if (stop_) return;
      // Its owner as the X server has it: the window it is transient for.
      ::Window ownerX = 0;
      if (XGetTransientForHint(d, box, &ownerX) == 0) ownerX = 0;
      const std::optional<DialogLook> look = Ask(box, answer, ownerX);
      if (!look) return;
      if (!look->found) {
        gone = box;
        continue;
      }
      BoxSeen s;
      s.text = look->text;
      s.caption = Utf8Property(d, box, "_NET_WM_NAME");
      s.owner = look->owner;
      s.seen = true;
      seen_ = s;
      XClick(d, look->x, look->y, 1);
      return;
    }
  }

  // The dialog read on the program's thread; nothing when told to stop meanwhile.
  std::optional<DialogLook> Ask(::Window box, int answer, ::Window ownerX) {
    struct Reply {
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
      DialogLook look;
    };
    auto reply = std::make_shared<Reply>();
    const unsigned long xid = box;
    const unsigned long owner = ownerX;
    native::Platform* platform = &platform_;
    program_.Run([reply, xid, answer, owner, platform] {
      DialogLook look = LookAt(xid, answer);
      look.owner = gtkbackend::WindowOfX(*platform, owner);
      std::lock_guard<std::mutex> lock(reply->m);
      reply->look = look;
      reply->done = true;
      reply->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(reply->m);
    while (!reply->done) {
      if (stop_) return std::nullopt;
      reply->cv.wait_for(lock, std::chrono::milliseconds(10));
    }
    return reply->look;
  }

  ProgramThread& program_;
  native::Platform& platform_;
  std::atomic<bool> stop_{false};
  BoxSeen seen_;
  std::thread thread_;
};

// --- the adapter -----------------------------------------------------------------------------------------------

std::string RegistryPathOf(const std::string& dir) { return dir + "/user.reg"; }

bool SameKeyOrBelow(const std::string& key, const std::string& top) {
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return s;
  };
  const std::string k = lower(key);
  const std::string t = lower(top);
  return k == t || (k.size() > t.size() && k.compare(0, t.size(), t) == 0 && k[t.size()] == '\\');
}

class GtkAdapter final : public conformance::Adapter {
 public:
  explicit GtkAdapter(std::string dir)
      : dir_(std::move(dir)), platform_(gtkbackend::MakePlatform(RegistryPathOf(dir_))), cases_(std::this_thread::get_id()) {
    if (Display* d = x_.get()) {
      ::Window child = 0;
      int wx = 0;
      int wy = 0;
      unsigned int mask = 0;
      XQueryPointer(d, DefaultRootWindow(d), &root_, &child, &pointerX_, &pointerY_, &wx, &wy, &mask);
    }
  }
  ~GtkAdapter() override {
    Settle();
    box_.reset();
    program_.Drain();
    if (provider_ != nullptr) {
      gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider_));
      g_object_unref(provider_);
    }
    // The pointer goes back where it was: the next program on this display may follow it.
    if (Display* d = x_.get()) {
      XTestFakeMotionEvent(d, -1, pointerX_, pointerY_, CurrentTime);
      XSync(d, False);
    }
  }
  GtkAdapter(const GtkAdapter&) = delete;
  GtkAdapter& operator=(const GtkAdapter&) = delete;

  bool Ready() const { return x_.get() != nullptr; }
  std::string Name() const override { return "gtk-x11"; }
  native::Platform& Platform() override { return *platform_; }

  // The user clicks what the screen shows once the program's calls have returned (as SendInput after
  // SetWindowPos on Windows): what it asked of the X server is done first.
  void Click(native::Point s) override {
    SyncProgram();
    XClick(x_.get(), s.x, s.y, 1);
  }

  // The user types once the box shows with the keyboard focus, which it takes as it is mapped: that is done on
  // this (the program's) thread as it takes its events, so they are taken here until then. The keys then go
  // through the X server to the focus; after a round trip of the program's own connection they wait there,
  // for the next peek to hand to the box.
  void TypeKey(char key) override {
    Display* d = x_.get();
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!FocusInOurDialog(d) && Clock::now() < deadline) {
      if (!g_main_context_iteration(nullptr, FALSE)) SleepMs(5);
    }
    const KeySym sym = key == '\r' ? XK_Return : XK_a + static_cast<KeySym>(key - 'a');
    const KeyCode code = XKeysymToKeycode(d, sym);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XSync(d, False);
    gdk_display_sync(gdk_display_get_default());
  }

  void AnswerNextBox(int answer, std::uint32_t afterMs) override { box_ = std::make_unique<BoxUser>(answer, afterMs, program_, *platform_); }
  BoxSeen LastBox() override {
    if (!box_) return {};
    const BoxSeen seen = box_->Finish();
    box_.reset();
    return seen;
  }

  // As a user's gtk.css names the theme's colours (the backend reads the colour scheme from there).
  void SetSysColor(int index, native::Color c) override {
    const char* name = index == native::COLOR_BTNFACE        ? "theme_bg_color"
                       : index == native::COLOR_BTNSHADOW    ? "borders"
                       : index == native::COLOR_BTNHIGHLIGHT ? "theme_base_color"
                                                             : nullptr;
    if (name == nullptr) return;
    colours_[name] = c;
    std::string css;
    for (const auto& [n, v] : colours_) {
      char line[80];
      std::snprintf(line, sizeof line, "@define-color %s #%02x%02x%02x;\n", n.c_str(), v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
      css += line;
    }
    GdkScreen* screen = gdk_screen_get_default();
    if (provider_ != nullptr) {
      gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider_));
      g_object_unref(provider_);
    }
    provider_ = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider_, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider_), GTK_STYLE_PROVIDER_PRIORITY_USER);
  }

  void FromOutside(From how, Handle h, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                   std::uint32_t afterMs, std::shared_ptr<std::atomic<bool>> cancel) override {
    const auto at = Clock::now() + std::chrono::milliseconds(afterMs);
    auto cancelled = [cancel] { return cancel && *cancel; };
    if (how == From::Post) {
      native::Platform* p = platform_.get();
      outside_.emplace_back([this, p, at, cancelled, h, message, wParam, lParam] {
        while (Clock::now() < at && !cancelled()) SleepMs(5);
        if (cancelled()) return;
        program_.Run([p, cancelled, h, message, wParam, lParam] {
          if (!cancelled()) p->PostMessage(h, message, wParam, lParam);
        });
      });
      return;
    }
    if (how == From::SendBlocking) {
      std::fprintf(stderr, "gtk-conformance: X has no send that waits for the receiver\n");
      return;
    }
    // The icon's callback: an icon for that window and message, clicked where the desktop shows it.
    const unsigned int button = (lParam == native::WM_RBUTTONUP || lParam == native::WM_RBUTTONDOWN) ? 3 : 1;
    native::NotifyIconData icon;
    icon.hWnd = h;
    icon.uID = static_cast<std::uint32_t>(wParam);
    icon.uFlags = native::NIF_MESSAGE | native::NIF_ICON | native::NIF_TIP;
    icon.uCallbackMessage = message;
    icon.hIcon = platform_->LoadMainIcon();
    const std::string tip = "Conformance " + std::to_string(++icons_);
    icon.szTip = std::u16string(tip.begin(), tip.end());
    if (!platform_->ShellNotifyIcon(native::NIM_ADD, icon)) {
      std::fprintf(stderr, "gtk-conformance: the icon for the send was refused\n");
      return;
    }
    added_.push_back(icon);
    outside_.emplace_back([this, at, cancelled, tip, button] {
      XConnection x;
      Display* d = x.get();
      if (d == nullptr) return;
      ItemHost host;
      while (Clock::now() < at && !cancelled()) SleepMs(5);
      // In its place within moments (a tray docks it, a watcher lists it); a click needs it there. It is
      // clicked only where this desktop is to show it, and only while it shows once: a case whose icon is
      // elsewhere, or in two places, gets no click and fails.
      const std::string want = ExpectedIconPlace();
      const auto deadline = Clock::now() + std::chrono::seconds(5);
      int ix = 0;
      int iy = 0;
      std::string place;
      while (!cancelled() && Clock::now() < deadline && (place = IconPlaceNow(d, host, tip, &ix, &iy)) != want) SleepMs(10);
      if (cancelled()) return;
      if (place != want) {
        std::fprintf(stderr, "gtk-conformance: the icon \"%s\" never showed as %s (last seen: %s)\n", tip.c_str(),
                     want.c_str(), place.empty() ? "nowhere" : place.c_str());
        return;
      }
      lateMs_ = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - at).count());
      if (want == "item") {
        // The host's click: the item's method, called over the bus.
        host.Click(host.Find(tip), button == 1 ? "Activate" : "ContextMenu");
      } else {
        XClick(d, ix, iy, button);
      }
    });
  }
  void Settle() override {
    for (std::thread& t : outside_) t.join();
    outside_.clear();
    program_.Drain();
    for (const native::NotifyIconData& icon : added_) platform_->ShellNotifyIcon(native::NIM_DELETE, icon);
    added_.clear();
    // A figure: a send waits until the tray shows its icon, so a slow tray makes it late.
    if (const int ms = lateMs_.exchange(-1); ms >= 0) std::printf("# the send's click on its icon came %d ms after it was due\n", ms);
  }

  // Another writer of the per-user file (a second process of the program, a user's editor).
  void RegPutForeignString(const std::string& path, const std::string& name, const std::string& value) override {
    regfile::Store other(RegistryPathOf(dir_));
    if (other.Create(path, true) != native::ERROR_SUCCESS) return;
    regfile::Value v;
    v.type = native::REG_SZ;
    v.data.assign(value.begin(), value.end());
    other.Set(path, name, v);
  }
  // A user's editor: the number typed as regedit writes it, in a section of its own at the end of the file
  // (a key listed twice holds the values of both sections).
  void RegPutForeignDword(const std::string& path, const std::string& name, std::uint32_t value) override {
    char line[32];
    std::snprintf(line, sizeof line, "dword:%08x", value);
    std::ofstream(RegistryPathOf(dir_), std::ios::binary | std::ios::app)
        << "\n[HKEY_CURRENT_USER\\" << path << "]\n\"" << name << "\"=" << line << "\n";
  }
  void RegRemoveTree(const std::string& path) override {
    std::ifstream in(RegistryPathOf(dir_), std::ios::binary);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    regfile::ParseResult parsed = regfile::Parse(text.str());
    if (!parsed.doc) return;
    auto& keys = parsed.doc->keys;
    keys.erase(std::remove_if(keys.begin(), keys.end(), [&](const regfile::Key& k) { return SameKeyOrBelow(k.path, path); }),
               keys.end());
    std::ofstream(RegistryPathOf(dir_), std::ios::binary | std::ios::trunc) << regfile::Serialize(*parsed.doc);
  }

  native::Rect WindowRect(Handle h) override {
    SyncProgram();
    Display* d = x_.get();
    const unsigned long xid = gtkbackend::XWindowOf(*platform_, h);
    XWindowAttributes a{};
    int x = 0;
    int y = 0;
    ::Window child = 0;
    if (xid == 0 || XGetWindowAttributes(d, xid, &a) == 0 || XTranslateCoordinates(d, xid, root_, 0, 0, &x, &y, &child) == 0)
      return {};
    return {x, y, x + a.width, y + a.height};
  }
  bool IsWindow(Handle h) override {
    SyncProgram();
    const unsigned long xid = gtkbackend::XWindowOf(*platform_, h);
    XWindowAttributes a{};
    return xid != 0 && XGetWindowAttributes(x_.get(), xid, &a) != 0;
  }
  native::Color PixelAt(native::Point s) override {
    SyncProgram();
    Display* d = x_.get();
    XImage* image = XGetImage(d, root_, s.x, s.y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    const native::Color c = ColourOf(XGetPixel(image, 0, 0), DefaultVisual(d, DefaultScreen(d)));
    XDestroyImage(image);
    return c;
  }
  bool OnCasesThread() override { return std::this_thread::get_id() == cases_; }

  // The pointer moved by real input, or warped by another client (which brings no raw motion); either way
  // the program's connection has seen what the server sent it by then, waiting to be taken.
  void MovePointer(native::Point to, bool warp) {
    Display* d = x_.get();
    if (warp) {
      XWarpPointer(d, 0, root_, 0, 0, 0, 0, to.x, to.y);
    } else {
      XTestFakeMotionEvent(d, -1, to.x, to.y, CurrentTime);
    }
    XSync(d, False);
    gdk_display_sync(gdk_display_get_default());
  }

  // The screen's pixels in a rectangle, row by row (0x00BBGGRR), in one read; empty when it cannot be read.
  std::vector<native::Color> Pixels(const native::Rect& r) {
    SyncProgram();
    Display* d = x_.get();
    std::vector<native::Color> out;
    XImage* image = XGetImage(d, root_, r.left, r.top, static_cast<unsigned>(r.Width()), static_cast<unsigned>(r.Height()),
                              AllPlanes, ZPixmap);
    if (image == nullptr) return out;
    out.reserve(static_cast<std::size_t>(r.Width() * r.Height()));
    const Visual* v = DefaultVisual(d, DefaultScreen(d));
    for (int y = 0; y < r.Height(); ++y)
      for (int x = 0; x < r.Width(); ++x) out.push_back(ColourOf(XGetPixel(image, x, y), v));
    XDestroyImage(image);
    return out;
  }

 private:
  // What the program has asked of the X server is done before we look: its requests and ours travel on
  // different connections, and the server keeps no order between them.
  void SyncProgram() {
    gdk_display_sync(gdk_display_get_default());
    XSync(x_.get(), False);
  }

  std::string dir_;
  std::unique_ptr<native::Platform> platform_;
  std::thread::id cases_;
  XConnection x_;
  ::Window root_ = 0;
  int pointerX_ = 0;
  int pointerY_ = 0;
  ProgramThread program_;
  std::unique_ptr<BoxUser> box_;
  std::vector<std::thread> outside_;
  std::vector<native::NotifyIconData> added_;
  int icons_ = 0;
  std::atomic<int> lateMs_{-1};
  std::map<std::string, native::Color> colours_;
  GtkCssProvider* provider_ = nullptr;
};

// One line for a check of the backend's own: ok, or FAIL with what was seen step by step. Returns the
// number of failures (0 or 1).
int Report(const char* name, const std::vector<std::string>& got, const std::vector<std::string>& want) {
  if (got == want) {
    std::printf("ok   - %s\n", name);
    return 0;
  }
  std::string detail;
  for (const std::string& line : got) detail += (detail.empty() ? "" : "; ") + line;
  std::printf("FAIL - %s: %s\n", name, detail.c_str());
  return 1;
}

// --- what only this backend's painting must show ---------------------------------------------------------------

// A roaming window's scene: the bevel, the desktop picture and the quit label in the colour given.
class RoamingScene final : public native::Sink {
 public:
  native::Color label = 0x00FF00;
  bool HandleMessage(const native::Msg&, std::intptr_t*) override { return false; }
  void Paint(Handle, native::Canvas& c) override {
    const native::FontDesc font{"ＭＳ Ｐゴシック", -12, 128, static_cast<std::uint8_t>(native::FontStyle::Underline)};
    c.FillRect({0, 0, 122, 82}, 0xFFFFFF);
    c.FillRect({1, 1, 122, 82}, 0x808080);
    c.FillRect({1, 1, 121, 81}, 0xC0C0C0);
    static const native::Picture4 desktop{
        res::kDesktopWidth, res::kDesktopHeight,
        std::span<const std::uint8_t>(res::kDesktopBits, static_cast<std::size_t>(((res::kDesktopWidth + 7) / 8) * 4 * res::kDesktopHeight)),
        std::span<const native::Color, 16>(res::kPalette16, 16)};
    c.StretchPicture({1, 1, 121, 81}, desktop);
    c.Text(73, 57, {73, 57, 105, 69}, "[終了]", font, label, 0x000080);
  }
};

// What the backend's canvas draws into an image in memory: the reference the screen is held to.
std::vector<native::Color> Reference(native::Platform& p, native::Sink& scene, int width, int height) {
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(image);
  gtkbackend::impl::Fonts fonts;
  gtkbackend::impl::Pictures pictures;
  gtkbackend::impl::CairoCanvas canvas(cr, fonts, pictures);
  canvas.FillRect({0, 0, width, height}, p.GetSysColor(native::COLOR_BTNFACE));
  scene.Paint(0, canvas);
  cairo_destroy(cr);
  cairo_surface_flush(image);
  std::vector<native::Color> out;
  const unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) out.push_back(((row[x] >> 16) & 0xFF) | (row[x] & 0xFF00) | ((row[x] & 0xFF) << 16));
  }
  cairo_surface_destroy(image);
  return out;
}

std::string HexColour(native::Color c) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%06X", static_cast<unsigned>(c));
  return text;
}

void PumpFor(native::Platform& p, int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  native::Msg m;
  while (Clock::now() < until) {
    if (p.PeekMessage(m)) {
      if (m.message != native::WM_QUIT) p.DispatchMessage(m);
    } else {
      SleepMs(5);
    }
  }
}

// The window on the screen against the reference, pixel for pixel: pumped until they agree (up to 5 s), then
// "same" or how many differ and the first of them.
std::string Compare(GtkAdapter& a, native::Platform& p, const native::Rect& r, const std::vector<native::Color>& want) {
  std::string last = "not read";
  const auto until = Clock::now() + std::chrono::seconds(5);
  do {
    PumpFor(p, 20);
    const std::vector<native::Color> got = a.Pixels(r);
    if (got.size() != want.size()) {
      last = "the screen could not be read";
      continue;
    }
    int differ = 0;
    std::string first;
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (got[i] == want[i]) continue;
      if (differ++ == 0) {
        const int w = r.Width();
        first = "first at (" + std::to_string(static_cast<int>(i) % w) + "," + std::to_string(static_cast<int>(i) / w) +
                "): screen " + HexColour(got[i]) + ", painted " + HexColour(want[i]);
      }
    }
    if (differ == 0) return "same";
    last = std::to_string(differ) + " pixels differ, " + first;
  } while (Clock::now() < until);
  return last;
}

// The picture a roaming window shows is what its paint draws, pixel for pixel (text included), through
// everything that puts it back on the screen: the first showing, another window covering it and going
// away (the X server repaints the uncovered part), a move, a repaint after its label changed colour, and
// a hide and show. Returns the number of failures (0 or 1), printed as the cases are.
int PaintedPixelForPixel(GtkAdapter& a) {
  native::Platform& p = a.Platform();
  RoamingScene scene;
  p.SetSink(&scene);
  native::WindowDesc d;
  d.caption = "1";
  d.bounds = {200, 150, 322, 232};
  const Handle form = p.CreateWindow(d);
  d.caption = "2";
  d.bounds = {250, 190, 372, 272};
  const Handle cover = p.CreateWindow(d);
  std::vector<std::string> got;
  native::Rect at = {200, 150, 322, 232};
  auto look = [&](const char* step) { got.push_back(std::string(step) + ": " + Compare(a, p, at, Reference(p, scene, 122, 82))); };

  p.ShowWindow(form, true);
  look("shown");
  p.ShowWindow(cover, true);
  p.SetWindowPos(cover, {false, 0, 0, true, false});
  // On the screen over the first before it goes (else there is nothing to uncover).
  got.push_back("the other shown over it: " + Compare(a, p, {250, 190, 372, 272}, Reference(p, scene, 122, 82)));
  p.ShowWindow(cover, false);
  look("covered and uncovered");
  p.SetWindowPos(form, {true, 420, 150, false, false});
  p.SetWindowPos(form, {true, 420, 300, false, false});
  at = {420, 300, 542, 382};
  look("moved");
  scene.label = 0x00FFFF;
  p.InvalidateWindow(form);
  look("label yellow, repainted");
  scene.label = 0xFFFF00;
  p.InvalidateWindow(form);
  p.ShowWindow(form, false);
  PumpFor(p, 50);
  p.ShowWindow(form, true);
  look("label aqua, hidden and shown again");
  // The splash goes this way, over the roaming windows.
  p.SetWindowPos(cover, {true, 470, 340, true, false});
  p.ShowWindow(cover, true);
  got.push_back("the other over it again: " + Compare(a, p, {470, 340, 592, 422}, Reference(p, scene, 122, 82)));
  p.DestroyWindow(cover);
  look("the other destroyed");

  p.DestroyWindow(form);
  PumpFor(p, 20);
  p.SetSink(nullptr);
  const std::vector<std::string> want = {"shown: same",
                                         "the other shown over it: same",
                                         "covered and uncovered: same",
                                         "moved: same",
                                         "label yellow, repainted: same",
                                         "label aqua, hidden and shown again: same",
                                         "the other over it again: same",
                                         "the other destroyed: same"};
  const char* name = "paint: a roaming window on the screen is what its paint draws, pixel for pixel: shown, uncovered by a "
                     "hide and by a destroy, moved, repainted, shown again";
  return Report(name, got, want);
}

// --- the pointer ------------------------------------------------------------------------------------------------

// GetCursorPos is where the pointer is: after real input moved it, once the program has taken what waits
// (the motion is reported to it; the position asked before must not be answered again), and after another
// client warped it, which reports nothing, within a short while. Returns the number of failures (0 or 1).
int CursorFollowsPointer(GtkAdapter& a) {
  native::Platform& p = a.Platform();
  auto text = [](native::Point q) { return std::to_string(q.x) + "," + std::to_string(q.y); };
  auto takeAll = [&p] {
    native::Msg m;
    while (p.PeekMessage(m))
      if (m.message != native::WM_QUIT) p.DispatchMessage(m);
  };
  std::vector<std::string> got;
  for (const native::Point to : {native::Point{101, 202}, native::Point{640, 480}, native::Point{641, 480}}) {
    p.GetCursorPos();  // asked before the move: known, and not moved since
    a.MovePointer(to, false);
    takeAll();
    got.push_back("moved to " + text(to) + ": " + text(p.GetCursorPos()));
  }
  a.MovePointer({300, 200}, true);
  std::string seen;
  const auto until = Clock::now() + std::chrono::seconds(5);
  do {
    takeAll();
    seen = text(p.GetCursorPos());
    if (seen == "300,200") break;
    SleepMs(10);
  } while (Clock::now() < until);
  got.push_back("warped to 300,200: " + seen);
  const std::vector<std::string> want = {"moved to 101,202: 101,202", "moved to 640,480: 640,480", "moved to 641,480: 641,480",
                                         "warped to 300,200: 300,200"};
  const char* name = "cursor: GetCursorPos follows the pointer moved by real input at once, and a warp by another client";
  return Report(name, got, want);
}

}  // namespace

int main(int argc, char** argv) {
  // Our own connections are used from a second thread while GDK's is used on this one.
  XInitThreads();
  setenv("GDK_BACKEND", "x11", 1);
  // --only TEXT: just the cases whose name holds TEXT.
  std::string only;
  if (argc == 3 && std::string(argv[1]) == "--only") {
    only = argv[2];
    argc = 1;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "gtk-conformance: cannot open the X display\n");
    return 1;
  }
  gtkbackend::AliasWindowsFonts();
  gGdkDisplay = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  gPreviousHandler = XSetErrorHandler(&OnXError);
  // The registry file lives in a folder of its own, removed afterwards.
  gchar* dir = g_dir_make_tmp("wk-gtk-conformance-XXXXXX", nullptr);
  if (dir == nullptr) {
    std::fprintf(stderr, "gtk-conformance: no temporary folder\n");
    return 1;
  }
  int failed = 1;
  {
    GtkAdapter adapter(dir);
    if (adapter.Ready()) {
      failed = conformance::RunAll(adapter, only);
      // The backend's own checks belong to the run of every case, not to a run of some (--only).
      if (only.empty()) {
        failed += PaintedPixelForPixel(adapter);
        failed += CursorFollowsPointer(adapter);
      }
    } else {
      std::fprintf(stderr, "gtk-conformance: cannot open a second connection to the X display\n");
    }
  }
  for (const char* f : {"user.reg", "user.reg.lock", "user.reg.new"}) std::remove((std::string(dir) + "/" + f).c_str());
  g_rmdir(dir);
  g_free(dir);
  return failed == 0 ? 0 : 1;
}
