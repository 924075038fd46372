// The native Linux backend. Every rule about order and nesting is the core's; this file keeps the few
// rules Windows keeps for a program (the queue's order, the timers, a sent message handled inside the
// call that takes messages, a box's own loop) and draws with cairo and Pango.
//
// - The queue: posted messages, the quit request, input, then a due tick, as Windows hands them out.
//   GDK events are only turned into messages here; GLib's main context is iterated inside
//   PeekMessage (never blocking) and WaitMessage (blocking until the next tick is due), nowhere else.
// - Windows: the roaming windows and the splash are override-redirect X windows (GDK "temp" windows)
//   that no window manager moves, frames or restacks; the application window is the one managed
//   window, with the taskbar entry. Invalid windows are painted when nothing else waits (as WM_PAINT
//   is), so what was set up before a Sleep is on screen during it.
// - Boxes: GtkMessageDialog, driven by the core's loop through Peek/Wait/Dispatch (never
//   gtk_dialog_run, whose loop would leave our queue alone).
// - The icon: GtkStatusIcon (XEmbed); where no tray takes it, a small stay-on-top window of our own.
// - The registry: a text file per user (reg_file.h).

#include "app/native/gtk/gtk_platform.h"

#include <fontconfig/fontconfig.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/native/regfile/reg_file.h"
#include "app/toolkit/text.h"
#include "wk_resources.h"

namespace gtkbackend {
namespace {

using native::Handle;

constexpr int kIconScale = 2;  // the fallback window shows the 16-pixel icon at twice its size
constexpr guint kTrayGraceMs = 1500;  // how long a tray has to take the icon before the fallback shows

double Red(native::Color c) { return (c & 0xFF) / 255.0; }
double Green(native::Color c) { return ((c >> 8) & 0xFF) / 255.0; }
double Blue(native::Color c) { return ((c >> 16) & 0xFF) / 255.0; }

native::Color FromRgba(const GdkRGBA& c) {
  auto byte = [](double v) { return static_cast<native::Color>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); };
  return byte(c.red) | (byte(c.green) << 8) | (byte(c.blue) << 16);
}

// X positions are 16-bit: a far-off window stays far off instead of wrapping back onto the screen.
int XCoord(int v) { return std::clamp(v, -32768, 32767); }

// ---------------------------------------------------------------------------------------------
// Text: one Pango context for measuring and drawing, so that what is measured is what is drawn.

class Fonts {
 public:
  Fonts() {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    context_ = pango_font_map_create_context(map);
    pango_cairo_context_set_resolution(context_, 96.0);
    // Single-colour glyphs, as the Windows program draws its small Japanese labels: no smoothing
    // mixes the label's colour with the background behind it.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_FULL);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(context_, options);
    cairo_font_options_destroy(options);
  }
  ~Fonts() {
    for (auto& [key, layout] : layouts_) g_object_unref(layout);
    g_object_unref(context_);
  }
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;

  // A layout for the font, holding `utf8`; kept per font, the text replaced on each use.
  PangoLayout* Layout(std::string_view utf8, const native::FontDesc& d) {
    Key key{std::string(d.name), d.height, d.style};
    auto it = layouts_.find(key);
    if (it == layouts_.end()) {
      PangoLayout* layout = pango_layout_new(context_);
      PangoFontDescription* fd = pango_font_description_new();
      pango_font_description_set_family(fd, std::string(d.name).c_str());
      // A negative height is the character height in pixels (as LOGFONT has it), which is Pango's
      // absolute size; the program uses no positive (cell) heights, taken the same way here.
      const int px = d.height < 0 ? -d.height : (d.height > 0 ? d.height : 12);
      pango_font_description_set_absolute_size(fd, static_cast<double>(px) * PANGO_SCALE);
      if (d.style & static_cast<std::uint8_t>(native::FontStyle::Bold)) pango_font_description_set_weight(fd, PANGO_WEIGHT_BOLD);
      if (d.style & static_cast<std::uint8_t>(native::FontStyle::Italic)) pango_font_description_set_style(fd, PANGO_STYLE_ITALIC);
      pango_layout_set_font_description(layout, fd);
      pango_font_description_free(fd);
      PangoAttrList* attrs = pango_attr_list_new();
      if (d.style & static_cast<std::uint8_t>(native::FontStyle::Underline))
        pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
      if (d.style & static_cast<std::uint8_t>(native::FontStyle::StrikeOut))
        pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
      pango_layout_set_attributes(layout, attrs);
      pango_attr_list_unref(attrs);
      it = layouts_.emplace(std::move(key), layout).first;
    }
    pango_layout_set_text(it->second, utf8.data(), static_cast<int>(utf8.size()));
    return it->second;
  }

  native::Size Measure(std::string_view utf8, const native::FontDesc& d) {
    int w = 0;
    int h = 0;
    // An empty text is one line high, as Pango's logical extents give it.
    pango_layout_get_pixel_size(Layout(utf8, d), &w, &h);
    return {w, h};
  }

 private:
  using Key = std::tuple<std::string, int, std::uint8_t>;
  PangoContext* context_ = nullptr;
  std::map<Key, PangoLayout*> layouts_;
};

// The 4-bit pictures as cairo surfaces, made once per picture.
class Pictures {
 public:
  Pictures() = default;
  Pictures(const Pictures&) = delete;
  Pictures& operator=(const Pictures&) = delete;
  ~Pictures() {
    for (auto& [key, s] : surfaces_) cairo_surface_destroy(s);
  }
  cairo_surface_t* Get(const native::Picture4& pic) {
    const auto key = std::make_pair(static_cast<const void*>(pic.bits.data()), static_cast<const void*>(pic.palette.data()));
    auto it = surfaces_.find(key);
    if (it != surfaces_.end()) return it->second;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, pic.width, pic.height);
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < pic.height; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
      for (int x = 0; x < pic.width; ++x) {
        const native::Color c = pic.palette[static_cast<std::size_t>(pic.Index(x, y))];
        row[x] = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
      }
    }
    cairo_surface_mark_dirty(s);
    surfaces_.emplace(key, s);
    return s;
  }

 private:
  std::map<std::pair<const void*, const void*>, cairo_surface_t*> surfaces_;
};

class CairoCanvas final : public native::Canvas {
 public:
  CairoCanvas(cairo_t* cr, Fonts& fonts, Pictures& pictures) : cr_(cr), fonts_(fonts), pictures_(pictures) {}

  void FillRect(const native::Rect& r, native::Color c) override {
    if (r.Width() <= 0 || r.Height() <= 0) return;
    cairo_set_source_rgb(cr_, Red(c), Green(c), Blue(c));
    cairo_rectangle(cr_, r.left, r.top, r.Width(), r.Height());
    cairo_fill(cr_);
  }

  void StretchPicture(const native::Rect& d, const native::Picture4& pic) override {
    if (pic.width <= 0 || pic.height <= 0 || d.Width() <= 0 || d.Height() <= 0) return;
    cairo_save(cr_);
    cairo_rectangle(cr_, d.left, d.top, d.Width(), d.Height());
    cairo_clip(cr_);
    cairo_translate(cr_, d.left, d.top);
    cairo_scale(cr_, static_cast<double>(d.Width()) / pic.width, static_cast<double>(d.Height()) / pic.height);
    cairo_set_source_surface(cr_, pictures_.Get(pic), 0, 0);
    // Whole pixels only, as StretchBlt without smoothing: the miniature keeps its hard edges.
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
    cairo_paint(cr_);
    cairo_restore(cr_);
  }

  void Text(int x, int y, const native::Rect& clip, std::string_view utf8, const native::FontDesc& font,
            native::Color color, native::Color background) override {
    if (background != kTransparent) FillRect(clip, background);
    cairo_save(cr_);
    cairo_rectangle(cr_, clip.left, clip.top, clip.Width(), clip.Height());
    cairo_clip(cr_);
    cairo_set_source_rgb(cr_, Red(color), Green(color), Blue(color));
    // Lines Pango draws itself (an underline) in whole pixels of the text's colour, as the glyphs are: a
    // smoothed underline came out as a blend of the colour and the background.
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    cairo_move_to(cr_, x, y);
    pango_cairo_show_layout(cr_, fonts_.Layout(utf8, font));
    cairo_restore(cr_);
  }

 private:
  cairo_t* cr_;
  Fonts& fonts_;
  Pictures& pictures_;
};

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
  GdkWindow* gdk = nullptr;    // a form: an override-redirect window of ours
  GtkWidget* widget = nullptr; // the application window
};

struct Timer {
  Handle hwnd = 0;
  std::uintptr_t id = 0;
  std::uint32_t interval = 0;
  std::int64_t due = 0;  // monotonic ms
  bool pending = false;
};

struct TrayIcon {
  native::NotifyIconData data;
  GtkStatusIcon* status = nullptr;
  GtkWidget* fallback = nullptr;  // our own window with the icon, where no tray takes it
  guint graceTimer = 0;
  void* platform = nullptr;  // the backend that shows it
};

class Platform final : public native::Platform {
 public:
  explicit Platform(const std::string& registryPath) : registry_(registryPath) {
    gdk_event_handler_set(&Platform::OnEvent, this, nullptr);
    GtkSettings* settings = gtk_settings_get_default();
    if (settings != nullptr) g_object_get(settings, "gtk-double-click-time", &dblTime_, "gtk-double-click-distance", &dblDistance_, nullptr);
  }

  ~Platform() override {
    while (!icons_.empty()) RemoveIcon(icons_.begin());
    std::vector<Handle> left;
    for (const auto& [h, w] : windows_) left.push_back(h);
    for (Handle h : left) DestroyWindow(h);
    for (auto& [h, pixbuf] : iconPixbufs_) g_object_unref(pixbuf);
    gdk_event_handler_set([](GdkEvent* e, gpointer) { gtk_main_do_event(e); }, nullptr, nullptr);
  }

  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  void SetSink(native::Sink* sink) override { sink_ = sink; }

  // --- windows ----------------------------------------------------------------------------------

  Handle CreateWindow(const native::WindowDesc& d) override {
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

  void DestroyWindow(Handle h) override {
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
    if (capture_ == h) capture_ = 0;
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [h](const Timer& t) { return t.hwnd == h; }), timers_.end());
    // Messages still queued for it go nowhere.
    auto gone = [h](const native::Msg& m) { return m.hwnd == h; };
    posted_.erase(std::remove_if(posted_.begin(), posted_.end(), gone), posted_.end());
    input_.erase(std::remove_if(input_.begin(), input_.end(), gone), input_.end());
    sent_.erase(std::remove_if(sent_.begin(), sent_.end(), gone), sent_.end());
  }

  void ShowWindow(Handle h, bool show) override {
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

  void SetWindowPos(Handle h, const native::WindowPos& p) override {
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

  void SetWindowText(Handle h, std::string_view utf8) override {
    Window* w = Find(h);
    if (w == nullptr) return;
    w->caption = std::string(utf8);
    if (w->widget != nullptr) gtk_window_set_title(GTK_WINDOW(w->widget), w->caption.c_str());
    if (w->gdk != nullptr) gdk_window_set_title(w->gdk, w->caption.c_str());
  }

  std::string GetWindowText(Handle h, std::size_t maxChars) override {
    const Window* w = Find(h);
    if (w == nullptr) return {};
    std::u16string u = text::ToUtf16(w->caption);
    if (u.size() > maxChars) u.resize(maxChars);
    return text::ToUtf8(u);
  }

  void EnableWindow(Handle h, bool enable) override {
    Window* w = Find(h);
    if (w == nullptr || w->enabled == enable) return;
    if (!enable) {
      // As Windows does: a window about to be disabled is told to cancel any mode it is in (a press
      // waiting for its release); the default processing of that releases its capture.
      if (!Send(h, native::WM_CANCELMODE, 0, 0) && capture_ == h) ReleaseCapture();
      w = Find(h);
      if (w == nullptr) return;
    }
    w->enabled = enable;
  }

  bool IsWindowEnabled(Handle h) override {
    const Window* w = Find(h);
    return w != nullptr && w->enabled;
  }
  bool IsWindowVisible(Handle h) override {
    const Window* w = Find(h);
    return w != nullptr && w->visible;
  }
  Handle GetActiveWindow() override { return active_; }
  void SetActiveWindow(Handle h) override {
    // Which window of ours is active is the program's own bookkeeping: override-redirect windows take
    // no keyboard focus from a window manager, and none of them reads keys.
    if (Find(h) != nullptr) active_ = h;
  }

  void InvalidateWindow(Handle h) override {
    if (Window* w = Find(h)) w->dirty = true;
  }

  void SetCapture(Handle h) override {
    const Handle previous = capture_;
    capture_ = h;
    if (previous != 0 && previous != h) Send(previous, native::WM_CAPTURECHANGED, 0, static_cast<std::intptr_t>(h));
  }

  void ReleaseCapture() override {
    const Handle previous = capture_;
    capture_ = 0;
    if (previous != 0) Send(previous, native::WM_CAPTURECHANGED, 0, 0);
  }

  // --- the queue ----------------------------------------------------------------------------------

  void PostMessage(Handle h, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
    posted_.push_back({h, message, wParam, lParam});
    // A loop parked in the wait must see it.
    g_main_context_wakeup(nullptr);
  }

  void PostQuitMessage(int) override {
    quitPosted_ = true;
    g_main_context_wakeup(nullptr);
  }

  bool PeekMessage(native::Msg& msg) override {
    TakeEvents();
    if (Take(msg)) return true;
    PaintInvalid();
    return TakeTick(msg);
  }

  // Returns once something can be taken; a sent message is handled meanwhile and does not end the
  // wait by itself. A box's answer ends it too, so that the box's loop sees it.
  void WaitMessage() override {
    for (;;) {
      TakeEvents();
      if (Retrievable()) return;
      if (std::exchange(boxAnswered_, false)) return;
      PaintInvalid();
      gdk_display_flush(gdk_display_get_default());
      // Blocks until an event comes or the next tick is due.
      guint timeout = 0;
      if (const std::optional<std::int64_t> due = NextDue()) {
        const std::int64_t ms = std::max<std::int64_t>(*due - NowMs(), 0);
        timeout = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(ms + 1), &Platform::OnWakeTimeout, nullptr, nullptr);
      }
      g_main_context_iteration(nullptr, TRUE);
      if (timeout != 0) RemoveTimeout(timeout);
    }
  }

  void DispatchMessage(const native::Msg& msg) override {
    if (Find(msg.hwnd) == nullptr) return;
    const bool handled = Call(msg);
    if (!handled && msg.message == native::WM_CLOSE) DestroyWindow(msg.hwnd);  // the default for a close
  }

  // --- timers ---------------------------------------------------------------------------------------

  bool SetTimer(Handle h, std::uintptr_t id, std::uint32_t intervalMs) override {
    KillTimer(h, id);
    if (timers_.size() >= kTimerLimit) return false;
    // The system's minimum interval applies to a smaller request.
    const std::uint32_t interval = std::max<std::uint32_t>(intervalMs, 10);
    timers_.push_back({h, id, interval, NowMs() + interval, false});
    return true;
  }

  void KillTimer(Handle h, std::uintptr_t id) override {
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.hwnd == h && t.id == id; }),
                  timers_.end());
  }

  // --- boxes ------------------------------------------------------------------------------------------

  int MessageBox(Handle owner, std::string_view textUtf8, std::string_view caption, std::uint32_t flags) override {
    const std::uint32_t icon = flags & 0xF0u;
    const GtkMessageType type = icon == native::MB_ICONSTOP          ? GTK_MESSAGE_ERROR
                                : icon == native::MB_ICONQUESTION    ? GTK_MESSAGE_QUESTION
                                : icon == native::MB_ICONEXCLAMATION ? GTK_MESSAGE_WARNING
                                : icon == native::MB_ICONINFORMATION ? GTK_MESSAGE_INFO
                                                                     : GTK_MESSAGE_OTHER;
    Window* ownerWindow = Find(owner);
    GtkWindow* parent = ownerWindow != nullptr && ownerWindow->widget != nullptr ? GTK_WINDOW(ownerWindow->widget) : nullptr;
    // The box is transient for its owner on the X server (so a window manager keeps it above the owner)
    // only when the owner has an X window; a hidden application window may not have one yet.
    if (parent != nullptr) gtk_widget_realize(GTK_WIDGET(parent));
    const std::string body(textUtf8);
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", body.c_str());
    const std::string title(caption);
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // GTK names a message dialog after its kind ("Warning"); assistive technology reads the caption.
    atk_object_set_name(gtk_widget_get_accessible(dialog), title.c_str());
    // Centred on the screen, where the owner (the application window) is.
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    // Its own window group: the box's grab holds only inside it, so the icon still answers (the core
    // decides what a click on it does while a box is open), as the shell's icon does on Windows.
    GtkWindowGroup* group = gtk_window_group_new();
    gtk_window_group_add_window(group, GTK_WINDOW(dialog));
    g_object_unref(group);
    AddIconImage(GTK_MESSAGE_DIALOG(dialog), type);

    const bool yesNo = (flags & 0x0Fu) == native::MB_YESNO;
    const bool okCancel = (flags & 0x0Fu) == native::MB_OKCANCEL;
    // Exact labels, whatever the locale's translation of the stock ones.
    GtkWidget* first = nullptr;
    if (yesNo) {
      first = gtk_dialog_add_button(GTK_DIALOG(dialog), "はい", native::IDYES);
      gtk_dialog_add_button(GTK_DIALOG(dialog), "いいえ", native::IDNO);
    } else {
      first = gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", native::IDOK);
      if (okCancel) gtk_dialog_add_button(GTK_DIALOG(dialog), "キャンセル", native::IDCANCEL);
    }
    gtk_widget_grab_focus(first);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), yesNo ? native::IDYES : native::IDOK);

    BoxState box;
    box.platform = this;
    box.yesNo = yesNo;
    box.closeAnswer = yesNo ? 0 : (okCancel ? native::IDCANCEL : native::IDOK);
    g_signal_connect(dialog, "response", G_CALLBACK(&Platform::OnBoxResponse), &box);
    g_signal_connect(dialog, "key-press-event", G_CALLBACK(&Platform::OnBoxKey), &box);
    g_signal_connect(dialog, "map-event", G_CALLBACK(&Platform::OnBoxMapped), this);
    g_signal_connect(dialog, "focus-in-event", G_CALLBACK(&Platform::OnBoxFocused), this);

    // Modal to its owner: the owner takes no input until it closes.
    const bool ownerWasEnabled = IsWindowEnabled(owner);
    if (ownerWindow != nullptr) ownerWindow->enabled = false;
    ++openBoxes_;
    // As on Windows, the box opening takes the capture (the window holding it is told to cancel its mode,
    // whose default processing releases it) and the activation: no window of ours is active while it is up.
    if (const Handle held = capture_; held != 0 && !Send(held, native::WM_CANCELMODE, 0, 0) && capture_ == held) ReleaseCapture();
    const Handle boxHandle = nextHandle_;
    nextHandle_ += 4;
    active_ = boxHandle;
    gtk_window_present(GTK_WINDOW(dialog));

    int answer = 0;
    for (;;) {
      native::Msg m;
      if (PeekMessage(m)) {
        if (m.message == native::WM_QUIT) {
          // A modal loop hands a quit back to the loop outside and ends.
          quitPosted_ = true;
          break;
        }
        DispatchMessage(m);
        continue;
      }
      if (box.answer != 0) {
        answer = box.answer;
        break;
      }
      WaitMessage();
    }
    box.platform = nullptr;
    gtk_widget_destroy(dialog);
    --openBoxes_;
    KeepStayOnTopInFront();
    if (Window* w = Find(owner)) w->enabled = ownerWasEnabled;
    // Closing, it gives the activation to its owner.
    if (Find(owner) != nullptr) {
      active_ = owner;
    } else if (active_ == boxHandle) {
      active_ = 0;
    }
    gdk_display_flush(gdk_display_get_default());
    return answer;
  }

  // --- facts --------------------------------------------------------------------------------------------

  int GetSystemMetrics(int index) override {
    if (index == native::SM_CXSCREEN) return ScreenSize().cx;
    if (index == native::SM_CYSCREEN) return ScreenSize().cy;
    return 0;
  }

  // The theme's colours as they are now: the window background for the button face, the border
  // colour for the dark bevel edge, the base (entry) colour for the light one; Wine's defaults where
  // the theme names none.
  native::Color GetSysColor(int index) override {
    const char* name = nullptr;
    native::Color fallback = 0;
    switch (index) {
      case native::COLOR_BTNFACE: name = "theme_bg_color", fallback = 0xF5F5F5; break;
      case native::COLOR_BTNSHADOW: name = "borders", fallback = 0xA6A6A6; break;
      case native::COLOR_BTNHIGHLIGHT: name = "theme_base_color", fallback = 0xFFFFFF; break;
      default: return 0;
    }
    if (styleWidget_ == nullptr) {
      styleWidget_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    }
    GdkRGBA rgba{};
    if (gtk_style_context_lookup_color(gtk_widget_get_style_context(styleWidget_), name, &rgba)) return FromRgba(rgba);
    return fallback;
  }

  native::Point GetCursorPos() override {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = gdk_display_get_default_seat(display);
    int x = 0;
    int y = 0;
    if (seat != nullptr) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    return {x, y};
  }

  // Milliseconds of the monotonic clock (since boot, as Windows counts), modulo 2^32.
  std::uint32_t GetTickCount() override { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(NowMs())); }

  void Sleep(std::uint32_t ms) override {
    // What was drawn and moved before reaches the screen first; then nothing happens at all.
    gdk_display_flush(gdk_display_get_default());
    g_usleep(static_cast<gulong>(ms) * 1000);
  }

  native::Size MeasureText(std::string_view utf8, const native::FontDesc& font) override { return fonts_.Measure(utf8, font); }

  // --- the icon -----------------------------------------------------------------------------------------

  Handle LoadMainIcon() override { return kMainIcon; }

  bool ShellNotifyIcon(std::uint32_t op, const native::NotifyIconData& d) override {
    auto it = std::find_if(icons_.begin(), icons_.end(),
                           [&](const std::unique_ptr<TrayIcon>& t) { return t->data.hWnd == d.hWnd && t->data.uID == d.uID; });
    if (op == native::NIM_ADD) {
      if (it != icons_.end() || Find(d.hWnd) == nullptr) return false;
      AddIcon(d);
      return true;
    }
    if (op == native::NIM_DELETE) {
      if (it == icons_.end()) return false;
      RemoveIcon(it);
      return true;
    }
    return false;
  }

  // --- registry: the per-user file --------------------------------------------------------------------

  long RegOpenKeyEx(Handle root, std::string_view subKey, std::uint32_t access, Handle* result) override {
    if (root != native::HKEY_CURRENT_USER) return native::ERROR_FILE_NOT_FOUND;
    const long rc = registry_.Open(subKey, access == native::KEY_ALL_ACCESS);
    return Opened(rc, subKey, access, result);
  }

  long RegCreateKeyEx(Handle root, std::string_view subKey, std::uint32_t, std::uint32_t access, Handle* result) override {
    if (root != native::HKEY_CURRENT_USER) return native::ERROR_ACCESS_DENIED;
    const long rc = registry_.Create(subKey, access == native::KEY_ALL_ACCESS);
    return Opened(rc, subKey, access, result);
  }

  long RegQueryValueEx(Handle key, std::string_view name, std::uint32_t* type, std::uint8_t* data, std::uint32_t* size) override {
    auto open = keys_.find(key);
    if (open == keys_.end()) return 6;  // ERROR_INVALID_HANDLE
    regfile::Value v;
    const long rc = registry_.Query(open->second.path, name, &v);
    Report(rc);
    if (rc != native::ERROR_SUCCESS) return rc;
    // As the ANSI function hands values out: a string in the Japanese code page with its zero.
    const std::vector<std::uint8_t> bytes = v.type == native::REG_SZ ? regfile::AnsiStringData(v.data) : v.data;
    if (type != nullptr) *type = v.type;
    const auto len = static_cast<std::uint32_t>(bytes.size());
    if (size == nullptr) return native::ERROR_SUCCESS;
    if (data != nullptr && len > *size) {
      *size = len;
      return native::ERROR_MORE_DATA;
    }
    if (data != nullptr && len > 0) std::memcpy(data, bytes.data(), len);
    *size = len;
    return native::ERROR_SUCCESS;
  }

  long RegSetValueEx(Handle key, std::string_view name, std::uint32_t type, const std::uint8_t* data, std::uint32_t size) override {
    auto open = keys_.find(key);
    if (open == keys_.end()) return 6;
    if (open->second.access != native::KEY_ALL_ACCESS) return native::ERROR_ACCESS_DENIED;
    regfile::Value v;
    v.type = type;
    v.data = type == native::REG_SZ ? regfile::Utf8FromAnsi(data, size) : std::vector<std::uint8_t>(data, data + size);
    const long rc = registry_.Set(open->second.path, name, v);
    Report(rc);
    return rc;
  }

  long RegCloseKey(Handle key) override { return keys_.erase(key) == 0 ? 6L : static_cast<long>(native::ERROR_SUCCESS); }

  unsigned long XWindow(Handle h) {
    const Window* w = Find(h);
    if (w == nullptr) return 0;
    GdkWindow* gdk = w->gdk != nullptr ? w->gdk : gtk_widget_get_window(w->widget);
    return gdk != nullptr ? gdk_x11_window_get_xid(gdk) : 0;
  }
  Handle OfXWindow(unsigned long xid) {
    for (const auto& [h, w] : windows_)
      if (xid != 0 && XWindow(h) == xid) return h;
    return 0;
  }

  // --- the session's end ------------------------------------------------------------------------------

  // Sent to every window of ours in turn, hidden ones included (Windows asks every top-level window);
  // the first refusal ends the round. A window that does not handle it agrees, as DefWindowProc does.
  bool QueryEndSession() {
    std::vector<Handle> order;
    for (const auto& [h, w] : windows_) order.push_back(h);
    for (Handle h : order) {
      if (Find(h) == nullptr) continue;
      std::intptr_t result = 1;
      bool handled = false;
      if (sink_ != nullptr) {
        try {
          handled = sink_->HandleMessage({h, native::WM_QUERYENDSESSION, 0, 0}, &result);
        } catch (...) {
          LastResort(h);
          return false;  // a window that could not answer has not agreed
        }
      }
      if (handled && result == 0) return false;
    }
    return true;
  }

  void EndSession(bool ending) {
    std::vector<Handle> order;
    for (const auto& [h, w] : windows_) order.push_back(h);
    for (Handle h : order) Send(h, native::WM_ENDSESSION, ending ? 1 : 0, 0);
    gdk_display_flush(gdk_display_get_default());
  }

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

  Window* Find(Handle h) {
    auto it = windows_.find(h);
    return it == windows_.end() ? nullptr : &it->second;
  }

  static std::int64_t NowMs() { return g_get_monotonic_time() / 1000; }

  native::Size ScreenSize() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return {0, 0};
    GdkRectangle r{};
    gdk_monitor_get_geometry(monitor, &r);
    return {r.width, r.height};
  }

  // Lets GLib deliver what is there without blocking (bounded: a source that is always ready must not
  // keep the peek from returning), then handles what the shell sent meanwhile.
  void TakeEvents() {
    for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    DeliverSent();
    UpdateTimers();
  }

  void DeliverSent() {
    while (!sent_.empty()) {
      const native::Msg m = sent_.front();
      sent_.pop_front();
      if (Find(m.hwnd) == nullptr) continue;
      Call(m);
    }
  }

  void UpdateTimers() {
    const std::int64_t now = NowMs();
    for (Timer& t : timers_) {
      if (t.due <= now) {
        t.pending = true;
        // Periodic from its start; a tick not taken in time is not doubled.
        const std::int64_t missed = (now - t.due) / t.interval + 1;
        t.due += missed * t.interval;
      }
    }
  }

  std::optional<std::int64_t> NextDue() const {
    std::optional<std::int64_t> next;
    for (const Timer& t : timers_)
      if (!t.pending) next = next ? std::min(*next, t.due) : t.due;
    return next;
  }

  bool Retrievable() const {
    return !posted_.empty() || quitPosted_ || !input_.empty() ||
           std::any_of(timers_.begin(), timers_.end(), [](const Timer& t) { return t.pending; });
  }

  bool Take(native::Msg& msg) {
    if (!posted_.empty()) {
      msg = posted_.front();
      posted_.pop_front();
      return true;
    }
    if (quitPosted_) {
      quitPosted_ = false;
      msg = {0, native::WM_QUIT, 0, 0};
      return true;
    }
    if (!input_.empty()) {
      msg = input_.front();
      input_.pop_front();
      return true;
    }
    return false;
  }

  bool TakeTick(native::Msg& msg) {
    for (Timer& t : timers_) {
      if (t.pending) {
        t.pending = false;
        msg = {t.hwnd, native::WM_TIMER, t.id, 0};
        return true;
      }
    }
    return false;
  }

  static gboolean OnWakeTimeout(gpointer) { return G_SOURCE_REMOVE; }
  static void RemoveTimeout(guint id) {
    if (GSource* s = g_main_context_find_source_by_id(nullptr, id)) g_source_destroy(s);
  }

  // A message handed to a window of ours; nothing may unwind into GTK's frames.
  bool Call(const native::Msg& m) {
    if (sink_ == nullptr) return false;
    try {
      std::intptr_t result = 0;
      return sink_->HandleMessage(m, &result);
    } catch (...) {
      LastResort(m.hwnd);
      return true;  // a failed close must not fall through to a destroy
    }
  }

  // A message the system sends (not posts) to a window: handled at once.
  bool Send(Handle h, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (Find(h) == nullptr) return false;
    return Call({h, message, wParam, lParam});
  }

  // What the core's guard could not report is shown as plainly as possible, and dispatch goes on.
  void LastResort(Handle h) noexcept {
    try {
      std::string text = "Unexpected error";
      try {
        throw;
      } catch (const std::exception& e) {
        text = e.what();
      } catch (...) {
      }
      text += ".";
      Window* w = Find(h);
      Handle owner = w != nullptr && w->kind == native::WindowKind::Form && w->owner != 0 ? w->owner : h;
      MessageBox(owner, text, GetWindowText(owner, 255), native::MB_OK | native::MB_ICONSTOP);
    } catch (...) {
    }
  }

  // --- events ---------------------------------------------------------------------------------------

  static void OnEvent(GdkEvent* event, gpointer self) { static_cast<Platform*>(self)->Event(event); }

  void Event(GdkEvent* event) {
    auto it = event->any.window != nullptr ? byGdk_.find(event->any.window) : byGdk_.end();
    if (it == byGdk_.end()) {
      gtk_main_do_event(event);
      return;
    }
    const Handle h = it->second;
    switch (event->type) {
      case GDK_EXPOSE:
        PaintWindow(h, event->expose.region);
        break;
      case GDK_BUTTON_PRESS:
        Press(h, event->button);
        break;
      case GDK_BUTTON_RELEASE:
        if (event->button.button == 1 || event->button.button == 3)
          Input(h, event->button.button == 1 ? native::WM_LBUTTONUP : native::WM_RBUTTONUP, event->button);
        break;
      default:
        // GDK's own double- and triple-press events: the double-click is told apart below, as Windows does.
        break;
    }
  }

  // The second press of a double-click (same window and button, within the double-click time and
  // distance, the first press not itself the end of one) comes as a double-click instead of a press.
  void Press(Handle h, const GdkEventButton& b) {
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

  void Input(Handle h, std::uint32_t message, const GdkEventButton& b) {
    const Window* w = Find(h);
    // Input reaches only a window the user can see and use; a release goes where the press captured.
    const bool captured = capture_ == h && (message == native::WM_LBUTTONUP || message == native::WM_RBUTTONUP);
    if (w == nullptr || !w->enabled || (!captured && !w->visible)) return;
    input_.push_back({h, message, 0, native::MakeMouseLParam(static_cast<int>(b.x), static_cast<int>(b.y))});
  }

  static gboolean OnAppDelete(GtkWidget* widget, GdkEvent*, gpointer self) {
    auto* p = static_cast<Platform*>(self);
    // A close asked from the taskbar: sent to the application window as on Windows.
    for (const auto& [h, w] : p->windows_) {
      if (w.widget == widget) {
        p->sent_.push_back({h, native::WM_CLOSE, 0, 0});
        break;
      }
    }
    return TRUE;  // the window stays until the program destroys it
  }

  // --- painting -------------------------------------------------------------------------------------

  void PaintInvalid() {
    bool painted = false;
    for (auto& [h, w] : windows_) {
      if (w.dirty && w.visible && w.gdk != nullptr) {
        PaintWindow(h, nullptr);
        painted = true;
        break;  // the map may change under a paint (an error report); the rest next time
      }
    }
    if (painted) {
      PaintInvalid();
      gdk_display_flush(gdk_display_get_default());
    }
  }

  void PaintWindow(Handle h, const cairo_region_t* region) {
    Window* w = Find(h);
    if (w == nullptr || w->gdk == nullptr) return;
    // A window invalid as a whole is painted whole on an exposure too, as WM_PAINT's update region is the
    // union of both: painting only the exposed patch would validate the rest unpainted (the splash kept
    // its old caption through a Sleep when a window shown over it exposed a patch in the same pump).
    if (w->dirty) region = nullptr;
    w->dirty = false;
    const int width = w->bounds.Width();
    const int height = w->bounds.Height();
    if (width <= 0 || height <= 0) return;
    cairo_region_t* whole = nullptr;
    if (region == nullptr) {
      const cairo_rectangle_int_t r{0, 0, width, height};
      whole = cairo_region_create_rectangle(&r);
      region = whole;
    }
    GdkWindow* gdk = w->gdk;
    // Drawn off screen by GDK and copied in one go: no flicker while the picture and label go down.
    GdkDrawingContext* dc = gdk_window_begin_draw_frame(gdk, region);
    cairo_t* cr = gdk_drawing_context_get_cairo_context(dc);
    CairoCanvas canvas(cr, fonts_, pictures_);
    try {
      canvas.FillRect({0, 0, width, height}, GetSysColor(native::COLOR_BTNFACE));
      if (sink_ != nullptr) sink_->Paint(h, canvas);
    } catch (...) {
      gdk_window_end_draw_frame(gdk, dc);
      if (whole != nullptr) cairo_region_destroy(whole);
      LastResort(h);
      return;
    }
    gdk_window_end_draw_frame(gdk, dc);
    if (whole != nullptr) cairo_region_destroy(whole);
  }

  // Stay-on-top windows of ours go back in front after another window of ours was shown or raised:
  // override-redirect windows have no window manager to keep a band for them.
  void KeepStayOnTopInFront() {
    for (auto& [h, w] : windows_)
      if (w.topmost && w.visible && w.gdk != nullptr) gdk_window_raise(w.gdk);
    for (const auto& icon : icons_)
      if (icon->fallback != nullptr && gtk_widget_get_visible(icon->fallback))
        gdk_window_raise(gtk_widget_get_window(icon->fallback));
  }

  // --- boxes ----------------------------------------------------------------------------------------

  static void AddIconImage(GtkMessageDialog* dialog, GtkMessageType type) {
    const char* icon = nullptr;
    const char* kind = nullptr;
    switch (type) {
      case GTK_MESSAGE_ERROR: icon = "dialog-error", kind = "error"; break;
      case GTK_MESSAGE_QUESTION: icon = "dialog-question", kind = "question"; break;
      case GTK_MESSAGE_WARNING: icon = "dialog-warning", kind = "warning"; break;
      case GTK_MESSAGE_INFO: icon = "dialog-information", kind = "information"; break;
      default: return;
    }
    // GTK 3 message dialogs show no image by themselves any more; the program's boxes have one.
    GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
    // Named for assistive technology, which reads the kind of box from it.
    atk_object_set_name(gtk_widget_get_accessible(image), kind);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_message_dialog_set_image(dialog, image);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_widget_show(image);
  }

  static void OnBoxResponse(GtkDialog*, gint response, gpointer data) {
    auto* box = static_cast<BoxState*>(data);
    if (box->platform == nullptr) return;
    int answer = response;
    if (response == GTK_RESPONSE_DELETE_EVENT) answer = box->closeAnswer;  // the frame's close, or Escape
    if (answer == 0) return;  // a Yes/No box has no way out but its buttons
    box->answer = answer;
    box->platform->boxAnswered_ = true;
  }

  // The keys of a Windows box: Y and N answer a Yes/No box; Escape does nothing there.
  static gboolean OnBoxKey(GtkWidget*, GdkEventKey* key, gpointer data) {
    auto* box = static_cast<BoxState*>(data);
    if (box->platform == nullptr || !box->yesNo) return FALSE;
    const guint k = gdk_keyval_to_lower(key->keyval);
    if (k == GDK_KEY_y || k == GDK_KEY_n) {
      box->answer = k == GDK_KEY_y ? native::IDYES : native::IDNO;
      box->platform->boxAnswered_ = true;
      return TRUE;
    }
    return k == GDK_KEY_Escape;
  }

  // A box takes the keyboard focus as it opens, as on Windows, whatever the user clicked last.
  static gboolean OnBoxMapped(GtkWidget* dialog, GdkEvent*, gpointer self) {
    gdk_window_focus(gtk_widget_get_window(dialog), GDK_CURRENT_TIME);
    static_cast<Platform*>(self)->KeepBoxInFront(dialog);
    static_cast<Platform*>(self)->KeepStayOnTopInFront();
    return FALSE;
  }
  static gboolean OnBoxFocused(GtkWidget* dialog, GdkEvent*, gpointer self) {
    static_cast<Platform*>(self)->KeepBoxInFront(dialog);
    static_cast<Platform*>(self)->KeepStayOnTopInFront();
    return FALSE;
  }

  // On Windows an opening box is the topmost of the ordinary windows, and the roaming windows, which never
  // restack as they move, stay behind it. A window manager stacks the box's frame among the windows it
  // manages, which may leave it below our override-redirect windows, where the user could not reach its
  // buttons: each ordinary window of ours above the frame goes just below it, in the order they stood.
  void KeepBoxInFront(GtkWidget* dialog) {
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

  // --- the icon ----------------------------------------------------------------------------------------

  GdkPixbuf* IconPixbuf(Handle icon, int scale) {
    if (icon != kMainIcon) return nullptr;
    auto it = iconPixbufs_.find(scale);
    if (it != iconPixbufs_.end()) return it->second;
    const int size = res::kIconSize * scale;
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
    guchar* px = gdk_pixbuf_get_pixels(pb);
    const int stride = gdk_pixbuf_get_rowstride(pb);
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const std::uint8_t v = res::kIconPixels[(y / scale) * res::kIconSize + x / scale];
        guchar* p = px + y * stride + x * 4;
        const guchar c = v == res::kIconWhite ? 255 : 0;
        p[0] = c;
        p[1] = c;
        p[2] = c;
        p[3] = v == res::kIconTransparent ? 0 : 255;
      }
    }
    iconPixbufs_.emplace(scale, pb);
    return pb;
  }

  void AddIcon(const native::NotifyIconData& d) {
    auto icon = std::make_unique<TrayIcon>();
    icon->data = d;
    TrayIcon* t = icon.get();
    icons_.push_back(std::move(icon));
    const std::string tip = text::ToUtf8(d.szTip);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    t->status = gtk_status_icon_new_from_pixbuf(IconPixbuf(d.hIcon, 1));
    gtk_status_icon_set_tooltip_text(t->status, tip.c_str());
    gtk_status_icon_set_title(t->status, tip.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_set_data(G_OBJECT(t->status), "wk-icon", t);
    g_signal_connect(t->status, "button-press-event", G_CALLBACK(&Platform::OnIconButton), this);
    g_signal_connect(t->status, "button-release-event", G_CALLBACK(&Platform::OnIconButton), this);
    g_signal_connect(t->status, "notify::embedded", G_CALLBACK(&Platform::OnIconEmbedded), this);
    ArmFallback(t);
  }

  void RemoveIcon(std::vector<std::unique_ptr<TrayIcon>>::iterator it) {
    std::unique_ptr<TrayIcon> t = std::move(*it);
    icons_.erase(it);
    if (t->graceTimer != 0) g_source_remove(t->graceTimer);
    if (t->fallback != nullptr) gtk_widget_destroy(t->fallback);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(t->status, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_handlers_disconnect_by_data(t->status, this);
    g_object_unref(t->status);
  }

  TrayIcon* IconOf(gpointer object) {
    auto* t = static_cast<TrayIcon*>(g_object_get_data(G_OBJECT(object), "wk-icon"));
    for (const auto& i : icons_)
      if (i.get() == t) return t;
    return nullptr;
  }

  // A press or release on the icon reaches the icon's window as its callback message, sent (never
  // queued), as the shell sends it: it is handled inside whatever call is taking messages.
  void IconButton(TrayIcon* t, const GdkEventButton* b) {
    if (t == nullptr || (b->button != 1 && b->button != 3)) return;
    std::uint32_t mouse = 0;
    if (b->type == GDK_BUTTON_PRESS) mouse = b->button == 1 ? native::WM_LBUTTONDOWN : native::WM_RBUTTONDOWN;
    else if (b->type == GDK_BUTTON_RELEASE) mouse = b->button == 1 ? native::WM_LBUTTONUP : native::WM_RBUTTONUP;
    else return;
    sent_.push_back({t->data.hWnd, t->data.uCallbackMessage, t->data.uID, static_cast<std::intptr_t>(mouse)});
  }

  static gboolean OnIconButton(GObject* object, GdkEventButton* b, gpointer self) {
    auto* p = static_cast<Platform*>(self);
    p->IconButton(p->IconOf(object), b);
    return TRUE;
  }

  static void OnIconEmbedded(GObject* object, GParamSpec*, gpointer self) {
    auto* p = static_cast<Platform*>(self);
    if (TrayIcon* t = p->IconOf(object)) p->ArmFallback(t);
  }

  // Docked in a tray: no window of our own. Not docked (none there, or the tray went away): after a
  // grace time for a tray to take it, our own window in the bottom-right corner of the screen.
  void ArmFallback(TrayIcon* t) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const bool embedded = gtk_status_icon_is_embedded(t->status);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (embedded) {
      if (t->graceTimer != 0) g_source_remove(t->graceTimer), t->graceTimer = 0;
      if (t->fallback != nullptr) gtk_widget_hide(t->fallback);
      return;
    }
    if (t->graceTimer != 0 || (t->fallback != nullptr && gtk_widget_get_visible(t->fallback))) return;
    t->platform = this;
    t->graceTimer = g_timeout_add(kTrayGraceMs, &Platform::OnGraceOver, t);
  }

  static gboolean OnGraceOver(gpointer data) {
    auto* t = static_cast<TrayIcon*>(data);
    t->graceTimer = 0;
    static_cast<Platform*>(t->platform)->ShowFallback(t);
    return G_SOURCE_REMOVE;
  }

  void ShowFallback(TrayIcon* t) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (gtk_status_icon_is_embedded(t->status)) return;
    G_GNUC_END_IGNORE_DEPRECATIONS
    const int size = res::kIconSize * kIconScale + 4;
    if (t->fallback == nullptr) {
      GtkWidget* win = gtk_window_new(GTK_WINDOW_POPUP);
      const std::string tip = text::ToUtf8(t->data.szTip);
      gtk_window_set_title(GTK_WINDOW(win), tip.c_str());
      gtk_widget_set_tooltip_text(win, tip.c_str());
      gtk_widget_set_size_request(win, size, size);
      gtk_widget_set_app_paintable(win, TRUE);
      gtk_widget_add_events(win, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
      g_object_set_data(G_OBJECT(win), "wk-icon", t);
      g_signal_connect(win, "draw", G_CALLBACK(&Platform::OnFallbackDraw), this);
      g_signal_connect(win, "button-press-event", G_CALLBACK(&Platform::OnIconButton), this);
      g_signal_connect(win, "button-release-event", G_CALLBACK(&Platform::OnIconButton), this);
      t->fallback = win;
    }
    const native::Size screen = ScreenSize();
    gtk_window_move(GTK_WINDOW(t->fallback), screen.cx - size, screen.cy - size);
    gtk_widget_show(t->fallback);
    gdk_window_raise(gtk_widget_get_window(t->fallback));
  }

  static gboolean OnFallbackDraw(GtkWidget* widget, cairo_t* cr, gpointer self) {
    auto* p = static_cast<Platform*>(self);
    const int size = gtk_widget_get_allocated_width(widget);
    const native::Color face = p->GetSysColor(native::COLOR_BTNFACE);
    const native::Color light = p->GetSysColor(native::COLOR_BTNHIGHLIGHT);
    const native::Color dark = p->GetSysColor(native::COLOR_BTNSHADOW);
    CairoCanvas canvas(cr, p->fonts_, p->pictures_);
    canvas.FillRect({0, 0, size, size}, face);
    canvas.FillRect({0, 0, size - 1, 1}, light);
    canvas.FillRect({0, 0, 1, size - 1}, light);
    canvas.FillRect({0, size - 1, size, size}, dark);
    canvas.FillRect({size - 1, 0, size, size}, dark);
    if (GdkPixbuf* pb = p->IconPixbuf(kMainIcon, kIconScale)) {
      gdk_cairo_set_source_pixbuf(cr, pb, 2, 2);
      cairo_paint(cr);
    }
    return TRUE;
  }

  // --- registry ---------------------------------------------------------------------------------------

  long Opened(long rc, std::string_view subKey, std::uint32_t access, Handle* result) {
    Report(rc);
    if (rc != native::ERROR_SUCCESS) return rc;
    *result = nextKey_++;
    keys_[*result] = {std::string(subKey), access};
    return rc;
  }

  // A damaged file is left alone and the program goes on as if there were no record; the user learns
  // where and why on the standard error, once.
  void Report(long rc) {
    if (rc != regfile::kErrorRegistryCorrupt || reportedDamage_) return;
    reportedDamage_ = true;
    std::fprintf(stderr, "whirligo-kablooey: the run record file is damaged and is left as it is: %s\n",
                 registry_.LastDamage().c_str());
  }

  struct LastPress {
    Handle window = 0;
    guint button = 0;
    guint32 time = 0;
    int x = 0;
    int y = 0;
  };

  native::Sink* sink_ = nullptr;
  Handle nextHandle_ = 0x100;
  std::map<Handle, Window> windows_;
  std::unordered_map<GdkWindow*, Handle> byGdk_;
  Handle active_ = 0;
  Handle capture_ = 0;
  std::deque<native::Msg> posted_;
  std::deque<native::Msg> input_;
  std::deque<native::Msg> sent_;
  bool quitPosted_ = false;
  bool boxAnswered_ = false;
  int openBoxes_ = 0;
  std::vector<Timer> timers_;
  LastPress lastPress_;
  gint dblTime_ = 400;
  gint dblDistance_ = 5;
  Fonts fonts_;
  Pictures pictures_;
  GtkWidget* styleWidget_ = nullptr;
  std::map<int, GdkPixbuf*> iconPixbufs_;
  std::vector<std::unique_ptr<TrayIcon>> icons_;
  regfile::Store registry_;
  std::map<Handle, OpenKey> keys_;
  Handle nextKey_ = 0x5000;
  bool reportedDamage_ = false;
};

}  // namespace

std::unique_ptr<native::Platform> MakePlatform(const std::string& registryPath) {
  return std::make_unique<Platform>(registryPath);
}

unsigned long XWindowOf(native::Platform& platform, native::Handle h) {
  auto* p = dynamic_cast<Platform*>(&platform);
  return p != nullptr ? p->XWindow(h) : 0;
}

native::Handle WindowOfX(native::Platform& platform, unsigned long xid) {
  auto* p = dynamic_cast<Platform*>(&platform);
  return p != nullptr ? p->OfXWindow(xid) : 0;
}

bool QueryEndSession(native::Platform& platform) { return static_cast<Platform&>(platform).QueryEndSession(); }

void EndSession(native::Platform& platform, bool ending) { static_cast<Platform&>(platform).EndSession(ending); }

void AliasWindowsFonts() {
  // Preferred, not replaced: a system that has the real faces keeps them.
  static const char kRules[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <alias binding="same"><family>ＭＳ Ｐゴシック</family><prefer><family>MS PGothic</family><family>IPAPGothic</family><family>IPA Pゴシック</family></prefer></alias>
  <alias binding="same"><family>MS PGothic</family><prefer><family>IPAPGothic</family></prefer></alias>
  <alias binding="same"><family>ＭＳ ゴシック</family><prefer><family>MS Gothic</family><family>IPAGothic</family></prefer></alias>
  <alias binding="same"><family>MS Gothic</family><prefer><family>IPAGothic</family></prefer></alias>
  <alias binding="same"><family>MS Sans Serif</family><prefer><family>Liberation Sans</family><family>DejaVu Sans</family></prefer></alias>
</fontconfig>
)";
  FcConfig* config = FcConfigGetCurrent();
  FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kRules), FcTrue);
}

}  // namespace gtkbackend
