// The GTK backend's one private header: the platform class and what its files share. Each file implements one
// concern of it (see the list in gtk_platform.cpp); nothing outside app/native/gtk includes this.
//
// Xlib stays out of here (its macros would reach every file): the files that speak to the X server include
// <gdk/gdkx.h> themselves.
#pragma once

#include <gtk/gtk.h>
#include <pango/pango.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/native/platform.h"
#include "app/native/queue_rules.h"
#include "app/native/regfile/reg_file.h"
#include "app/native/sni/sni_item.h"

namespace gtkbackend::impl {

using native::Handle;

// --- painting (gtk_paint.cpp) ----------------------------------------------------------------------------

// Text: one Pango context for measuring and drawing, so that what is measured is what is drawn.
class Fonts {
 public:
  Fonts();
  ~Fonts();
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;
  // A layout for the font, holding `utf8`; kept per font, the text replaced on each use.
  PangoLayout* Layout(std::string_view utf8, const native::FontDesc& d);
  native::Size Measure(std::string_view utf8, const native::FontDesc& d);

 private:
  using Key = std::tuple<std::string, int, std::uint8_t>;
  PangoContext* context_ = nullptr;
  std::map<Key, PangoLayout*> layouts_;
};

// The 4-bit pictures as cairo surfaces, made once per picture.
class Pictures {
 public:
  Pictures() = default;
  ~Pictures();
  Pictures(const Pictures&) = delete;
  Pictures& operator=(const Pictures&) = delete;
  cairo_surface_t* Get(const native::Picture4& pic);

 private:
  std::map<std::pair<const void*, const void*>, cairo_surface_t*> surfaces_;
};

class CairoCanvas final : public native::Canvas {
 public:
  CairoCanvas(cairo_t* cr, Fonts& fonts, Pictures& pictures) : cr_(cr), fonts_(fonts), pictures_(pictures) {}
  void FillRect(const native::Rect& r, native::Color c) override;
  void StretchPicture(const native::Rect& d, const native::Picture4& pic) override;
  void Text(int x, int y, const native::Rect& clip, std::string_view utf8, const native::FontDesc& font,
            native::Color color, native::Color background) override;

 private:
  cairo_t* cr_;
  Fonts& fonts_;
  Pictures& pictures_;
};

// --- windows and icons -----------------------------------------------------------------------------------

struct Window {
  Handle handle = 0;
  native::WindowKind kind = native::WindowKind::Form;
  Handle owner = 0;
  std::string caption;
  native::Rect bounds;
  bool topmost = false;
  bool visible = false;
  bool enabled = true;
  bool dirty = true;
  GdkWindow* gdk = nullptr;     // a form: an override-redirect window of ours
  GtkWidget* widget = nullptr;  // the application window
  // A form's position as last sent to the X server: moves are sent once per window when the program next
  // takes messages (a rule sets left and top apart), and not at all when the window stands where it is.
  int placedX = 0;
  int placedY = 0;
  bool movePending = false;
  // A form's picture, kept on the X server as the window's background so that the server answers exposures
  // itself: two pixmaps, the one shown and the one painted next (a paint never shows half done).
  cairo_surface_t* picture[2] = {nullptr, nullptr};
  int shown = 0;
};

class Platform;

// One notification icon, in the best place the desktop has (app/native/sni): a StatusNotifierItem on the session
// bus, an XEmbed tray icon, or our own window in the corner; only ever one of them at a time.
struct TrayIcon {
  native::NotifyIconData data;
  unsigned serial = 0;            // names it in callbacks that may come after it has gone
  Platform* platform = nullptr;   // the backend that shows it
  sni::Facts facts;
  sni::Place place = sni::Place::Waiting;
  GtkStatusIcon* status = nullptr;  // offered to the XEmbed tray (only while the place is XEmbed or Corner)
  GtkWidget* fallback = nullptr;    // our own window with the icon, where no tray takes it
  guint graceTimer = 0;
  std::int64_t graceDue = 0;        // NowMs() when the grace should end
  // The StatusNotifierItem side (gtk_sni.cpp).
  guint watch = 0;                  // of org.kde.StatusNotifierWatcher
  GDBusConnection* bus = nullptr;   // the session bus the watcher was seen on
  std::string watcherOwner;
  guint hostSignal = 0;             // the watcher's StatusNotifierHostRegistered
  GCancellable* calls = nullptr;    // what is asked of the bus, cancelled when the icon goes
  std::string itemName;             // the bus name the item is registered under
  guint itemOwn = 0;
  guint itemObject = 0;
  bool itemRefused = false;         // the watcher refused it, or it could not be exported: not an item
};

// --- the platform --------------------------------------------------------------------------------------

class Platform final : public native::Platform {
 public:
  explicit Platform(const std::string& registryPath);  // gtk_platform.cpp
  ~Platform() override;
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  void SetSink(native::Sink* sink) override { sink_ = sink; }

  // gtk_window.cpp
  Handle CreateWindow(const native::WindowDesc& d) override;
  void DestroyWindow(Handle h) override;
  void ShowWindow(Handle h, bool show) override;
  void SetWindowPos(Handle h, const native::WindowPos& p) override;
  void SetWindowText(Handle h, std::string_view utf8) override;
  std::string GetWindowText(Handle h, std::size_t maxChars) override;
  void EnableWindow(Handle h, bool enable) override;
  bool IsWindowEnabled(Handle h) override;
  bool IsWindowVisible(Handle h) override;
  Handle GetActiveWindow() override { return active_; }
  void SetActiveWindow(Handle h) override;
  void InvalidateWindow(Handle h) override;
  void SetCapture(Handle h) override;
  void ReleaseCapture() override;
  unsigned long XWindow(Handle h);
  Handle OfXWindow(unsigned long xid);

  // gtk_queue.cpp
  void PostMessage(Handle h, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
  void PostQuitMessage(int exitCode) override;
  bool PeekMessage(native::Msg& msg) override;
  void WaitMessage() override;
  void DispatchMessage(const native::Msg& msg) override;
  bool SetTimer(Handle h, std::uintptr_t id, std::uint32_t intervalMs) override;
  void KillTimer(Handle h, std::uintptr_t id) override;

  // gtk_box.cpp
  int MessageBox(Handle owner, std::string_view textUtf8, std::string_view caption, std::uint32_t flags) override;

  // gtk_platform.cpp: facts of the system
  int GetSystemMetrics(int index) override;
  native::Point GetCursorPos() override;
  std::uint32_t GetTickCount() override;
  void Sleep(std::uint32_t ms) override;

  // gtk_paint.cpp
  native::Color GetSysColor(int index) override;
  native::Size MeasureText(std::string_view utf8, const native::FontDesc& font) override { return fonts_.Measure(utf8, font); }

  // gtk_icon.cpp
  Handle LoadMainIcon() override { return kMainIcon; }
  bool ShellNotifyIcon(std::uint32_t op, const native::NotifyIconData& d) override;

  // gtk_registry.cpp
  long RegOpenKeyEx(Handle root, std::string_view subKey, std::uint32_t access, Handle* result) override;
  long RegCreateKeyEx(Handle root, std::string_view subKey, std::uint32_t options, std::uint32_t access,
                      Handle* result) override;
  long RegQueryValueEx(Handle key, std::string_view name, std::uint32_t* type, std::uint8_t* data,
                       std::uint32_t* size) override;
  long RegSetValueEx(Handle key, std::string_view name, std::uint32_t type, const std::uint8_t* data,
                     std::uint32_t size) override;
  long RegCloseKey(Handle key) override;

  // gtk_session.cpp
  bool QueryEndSession();
  void EndSession(bool ending);

 private:
  static constexpr Handle kMainIcon = 0x10C0;
  static constexpr std::size_t kTimerLimit = 10000;  // per process, as Windows allows

  struct BoxState {
    Platform* platform = nullptr;
    bool yesNo = false;
    int closeAnswer = 0;  // what closing the box from its frame or with Escape answers (0: not possible)
    int answer = 0;
  };

  struct OpenKey {
    std::string path;
    std::uint32_t access = 0;
  };

  struct LastPress {
    Handle window = 0;
    guint button = 0;
    guint32 time = 0;
    int x = 0;
    int y = 0;
  };

  // gtk_window.cpp
  Window* Find(Handle h);
  // gtk_platform.cpp
  static std::int64_t NowMs() { return g_get_monotonic_time() / 1000; }
  native::Size ScreenSize();
  void WatchPointer();
  static GdkFilterReturn OnRawEvent(GdkXEvent* xevent, GdkEvent*, gpointer self);

  // gtk_queue.cpp
  void TakeEvents();
  void DeliverSent();
  bool Send(Handle h, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
  auto SendNow() {
    return [this](Handle h, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
      return Send(h, message, wParam, lParam);
    };
  }
  bool Turn(int timeoutMs);
  bool WaitOnLastLook(int timeoutMs);
  // Work for GTK queued by a call of ours outside a turn: the next look asks GLib's sources.
  void AskGlibNext() { glibDueMs_ = 0; }
  bool EventsMayWait();
  bool SendMoves();
  void RepaintUnder(const native::Rect& gone);

  // gtk_errors.cpp
  bool Call(const native::Msg& m);
  void LastResort(Handle h) noexcept;

  // gtk_input.cpp
  static void OnEvent(GdkEvent* event, gpointer self);
  void Event(GdkEvent* event);
  void Press(Handle h, const GdkEventButton& b);
  void Input(Handle h, std::uint32_t message, const GdkEventButton& b);
  static gboolean OnAppDelete(GtkWidget* widget, GdkEvent*, gpointer self);

  // gtk_paint.cpp
  void PaintInvalid();
  void PaintWindow(Handle h);
  static void DropPicture(Window& w);

  // gtk_stacking.cpp
  void KeepStayOnTopInFront();
  void KeepBoxInFront(GtkWidget* dialog);

  // gtk_box.cpp
  static void AddIconImage(GtkMessageDialog* dialog, GtkMessageType type);
  static void OnBoxResponse(GtkDialog*, gint response, gpointer data);
  static gboolean OnBoxKey(GtkWidget*, GdkEventKey* key, gpointer data);
  static gboolean OnBoxMapped(GtkWidget* dialog, GdkEvent*, gpointer self);
  static gboolean OnBoxFocused(GtkWidget* dialog, GdkEvent*, gpointer self);

  // gtk_icon.cpp
 public:
  GdkPixbuf* IconPixbuf(Handle icon, int scale);
  TrayIcon* IconBySerial(unsigned serial);
  void PlaceIcon(TrayIcon* t);  // after any change of the facts: the icon goes to the best place there is
  void IconClick(TrayIcon* t, std::uint32_t press, std::uint32_t release);

 private:
  void AddIcon(const native::NotifyIconData& d);
  void RemoveIcon(std::vector<std::unique_ptr<TrayIcon>>::iterator it);
  TrayIcon* IconOf(gpointer object);
  void IconButton(TrayIcon* t, const GdkEventButton* b);
  static gboolean OnIconButton(GObject* object, GdkEventButton* b, gpointer self);
  static void OnIconEmbedded(GObject* object, GParamSpec*, gpointer self);
  void StartGrace(TrayIcon* t);
  static gboolean OnGraceOver(gpointer data);
  void OfferXEmbed(TrayIcon* t);
  void WithdrawXEmbed(TrayIcon* t);
  void ShowFallback(TrayIcon* t);
  static gboolean OnFallbackDraw(GtkWidget* widget, cairo_t* cr, gpointer self);
  bool TrayManagerPresent();

  // gtk_sni.cpp
  void WatchForHost(TrayIcon* t);
  void StopWatching(TrayIcon* t);
  void StartItem(TrayIcon* t);
  void StopItem(TrayIcon* t);

  // gtk_registry.cpp
  long Opened(long rc, std::string_view subKey, std::uint32_t access, Handle* result);
  void Report(long rc);

  native::Sink* sink_ = nullptr;
  Handle nextHandle_ = 0x100;
  std::map<Handle, Window> windows_;
  std::unordered_map<GdkWindow*, Handle> byGdk_;
  Handle active_ = 0;
  native::rules::Capture capture_;
  // Posted, input, timers, and what the shell or the taskbar sent (handled inside the next peek or wait).
  native::rules::Queue queue_;
  bool boxAnswered_ = false;
  int openBoxes_ = 0;
  LastPress lastPress_;
  gint dblTime_ = 400;
  gint dblDistance_ = 5;
  Fonts fonts_;
  Pictures pictures_;
  GtkWidget* styleWidget_ = nullptr;
  std::map<int, GdkPixbuf*> iconPixbufs_;
  std::vector<std::unique_ptr<TrayIcon>> icons_;
  unsigned nextIconSerial_ = 1;
  regfile::Store registry_;
  std::map<Handle, OpenKey> keys_;
  Handle nextKey_ = 0x5000;
  bool reportedDamage_ = false;
  // GLib's main context, turned by hand (gtk_queue.cpp): its descriptors as last asked, when it has work due
  // next, and when they were last polled.
  std::vector<GPollFD> pollFds_;
  guint polled_ = 0;                // how many of pollFds_ the last look asked for
  std::int64_t glibDueMs_ = 0;
  std::int64_t polledMs_ = -1;      // the last poll of those descriptors that found nothing (-1: look again)
  std::int64_t lookedMs_ = -1;      // the last full turn's poll
  bool movesPending_ = false;
  // The pointer as last asked of the X server, asked again once it has moved (raw motion on the root window)
  // or the answer is old (a warp moves it without raw motion).
  int xiOpcode_ = -1;
  bool watchingPointer_ = false;
  bool pointerMoved_ = true;
  native::Point pointer_;
  std::int64_t pointerAskedMs_ = 0;
};

}  // namespace gtkbackend::impl
