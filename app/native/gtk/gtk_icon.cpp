// The notification icon: Shell_NotifyIcon in the best place the desktop has (app/native/sni decides): a
// StatusNotifierItem on the session bus where a watcher with a host is there (gtk_sni.cpp), else GtkStatusIcon
// (XEmbed) docked in the desktop's tray, else a small stay-on-top window of our own in the bottom-right corner.
// It follows the desktop: a watcher or tray that comes or goes moves the icon, never showing it twice.
//
// Implements: NIM_ADD (one icon per window and id, for a window of ours), NIM_DELETE; the tip; the main icon as a
// picture (LoadMainIcon); the icon's presses and releases, left and right, reaching its window as the callback
// message, sent (handled inside whichever call takes messages), as the shell sends it; a host's Activate,
// SecondaryActivate or ContextMenu on the item as the same press and release.
// Cannot: NIM_MODIFY (the program never changes its icon); the icon's click as a send that waits
// (kGtkNoWaitingSend in the conformance cases): it is handled in the program's next peek or wait.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "app/native/gtk/gtk_internal.h"
#include "app/toolkit/text.h"
#include "wk_resources.h"

// Xlib last: its macros stay out of the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace gtkbackend::impl {
namespace {

constexpr int kIconScale = 2;  // the fallback window shows the 16-pixel icon at twice its size
constexpr guint kTrayGraceMs = 1500;  // how long a tray (or the session bus) has to take the icon
constexpr std::int64_t kLateMs = 250;  // a grace timer this late found the program not listening

}  // namespace

bool Platform::ShellNotifyIcon(std::uint32_t op, const native::NotifyIconData& d) {
  AskGlibNext();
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

GdkPixbuf* Platform::IconPixbuf(Handle icon, int scale) {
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

// Nothing is shown until the session bus has said whether a watcher is there (or the grace time is over):
// offered to an XEmbed tray first, the icon would show twice on a desktop whose tray also hosts items.
void Platform::AddIcon(const native::NotifyIconData& d) {
  auto icon = std::make_unique<TrayIcon>();
  icon->data = d;
  icon->serial = nextIconSerial_++;
  icon->platform = this;
  TrayIcon* t = icon.get();
  icons_.push_back(std::move(icon));
  StartGrace(t);
  WatchForHost(t);
}

void Platform::RemoveIcon(std::vector<std::unique_ptr<TrayIcon>>::iterator it) {
  std::unique_ptr<TrayIcon> t = std::move(*it);
  icons_.erase(it);
  if (t->graceTimer != 0) g_source_remove(t->graceTimer);
  StopItem(t.get());
  StopWatching(t.get());
  if (t->fallback != nullptr) gtk_widget_destroy(t->fallback);
  WithdrawXEmbed(t.get());
}

TrayIcon* Platform::IconOf(gpointer object) {
  auto* t = static_cast<TrayIcon*>(g_object_get_data(G_OBJECT(object), "wk-icon"));
  for (const auto& i : icons_)
    if (i.get() == t) return t;
  return nullptr;
}

TrayIcon* Platform::IconBySerial(unsigned serial) {
  for (const auto& i : icons_)
    if (i->serial == serial) return i.get();
  return nullptr;
}

void Platform::PlaceIcon(TrayIcon* t) {
  t->facts.trayManager = TrayManagerPresent();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  t->facts.docked = t->status != nullptr && gtk_status_icon_is_embedded(t->status);
  G_GNUC_END_IGNORE_DEPRECATIONS
  sni::Facts facts = t->facts;
  facts.host = facts.host && !t->itemRefused;  // a watcher that refused the item: as if nobody hosted it
  const sni::Place want = sni::Choose(facts);
  t->place = want;
  // What leaves goes first, so that the icon is never in two places at once.
  if (want != sni::Place::Item) StopItem(t);
  if (want != sni::Place::Corner && t->fallback != nullptr) gtk_widget_hide(t->fallback);
  switch (want) {
    case sni::Place::Waiting:
      WithdrawXEmbed(t);
      break;
    case sni::Place::Item:
      WithdrawXEmbed(t);
      StartItem(t);
      break;
    case sni::Place::XEmbed:
      OfferXEmbed(t);
      break;
    case sni::Place::Corner:
      // Still offered to the tray: one that comes later takes it, and the corner window goes.
      OfferXEmbed(t);
      ShowFallback(t);
      break;
  }
}

// A press or release on the icon reaches the icon's window as its callback message, sent (never
// queued), as the shell sends it: it is handled inside whatever call is taking messages.
void Platform::IconButton(TrayIcon* t, const GdkEventButton* b) {
  if (t == nullptr || (b->button != 1 && b->button != 3)) return;
  std::uint32_t mouse = 0;
  if (b->type == GDK_BUTTON_PRESS) mouse = b->button == 1 ? native::WM_LBUTTONDOWN : native::WM_RBUTTONDOWN;
  else if (b->type == GDK_BUTTON_RELEASE) mouse = b->button == 1 ? native::WM_LBUTTONUP : native::WM_RBUTTONUP;
  else return;
  queue_.Send({t->data.hWnd, t->data.uCallbackMessage, t->data.uID, static_cast<std::intptr_t>(mouse)});
}

// A host's click on the item: the same press and release, sent the same way.
void Platform::IconClick(TrayIcon* t, std::uint32_t press, std::uint32_t release) {
  queue_.Send({t->data.hWnd, t->data.uCallbackMessage, t->data.uID, static_cast<std::intptr_t>(press)});
  queue_.Send({t->data.hWnd, t->data.uCallbackMessage, t->data.uID, static_cast<std::intptr_t>(release)});
  g_main_context_wakeup(nullptr);
}

gboolean Platform::OnIconButton(GObject* object, GdkEventButton* b, gpointer self) {
  auto* p = static_cast<Platform*>(self);
  p->IconButton(p->IconOf(object), b);
  return TRUE;
}

// Docked: the grace is over for good. Undocked (the tray went away, or has not taken it yet): a fresh grace
// time for a tray to take it, unless there is no tray at all.
void Platform::OnIconEmbedded(GObject* object, GParamSpec*, gpointer self) {
  auto* p = static_cast<Platform*>(self);
  TrayIcon* t = p->IconOf(object);
  if (t == nullptr) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const bool docked = gtk_status_icon_is_embedded(t->status);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (docked) {
    if (t->graceTimer != 0) g_source_remove(t->graceTimer), t->graceTimer = 0;
    t->facts.graceOver = false;
  } else {
    p->StartGrace(t);
  }
  p->PlaceIcon(t);
}

void Platform::StartGrace(TrayIcon* t) {
  if (t->graceTimer != 0) g_source_remove(t->graceTimer);
  t->facts.graceOver = false;
  t->graceDue = NowMs() + kTrayGraceMs;
  t->graceTimer = g_timeout_add(kTrayGraceMs, &Platform::OnGraceOver, t);
}

// The grace is time the program listened in: one that ran out while the program slept (the start-up's pauses
// dispatch nothing, so neither the bus's answer nor the tray's docking could come in) starts again.
gboolean Platform::OnGraceOver(gpointer data) {
  auto* t = static_cast<TrayIcon*>(data);
  t->graceTimer = 0;
  if (NowMs() - t->graceDue > kLateMs) {
    t->platform->StartGrace(t);
    return G_SOURCE_REMOVE;
  }
  t->facts.graceOver = true;
  t->platform->PlaceIcon(t);
  return G_SOURCE_REMOVE;
}

bool Platform::TrayManagerPresent() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  return XGetSelectionOwner(x, gdk_x11_get_xatom_by_name_for_display(display, name.c_str())) != 0;
}

void Platform::OfferXEmbed(TrayIcon* t) {
  if (t->status != nullptr) return;
  const std::string tip = text::ToUtf8(t->data.szTip);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  t->status = gtk_status_icon_new_from_pixbuf(IconPixbuf(t->data.hIcon, 1));
  gtk_status_icon_set_tooltip_text(t->status, tip.c_str());
  gtk_status_icon_set_title(t->status, tip.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_set_data(G_OBJECT(t->status), "wk-icon", t);
  g_signal_connect(t->status, "button-press-event", G_CALLBACK(&Platform::OnIconButton), this);
  g_signal_connect(t->status, "button-release-event", G_CALLBACK(&Platform::OnIconButton), this);
  g_signal_connect(t->status, "notify::embedded", G_CALLBACK(&Platform::OnIconEmbedded), this);
  // A fresh offer: the tray gets its grace time to dock it.
  StartGrace(t);
}

// The XEmbed icon's window goes (the tray undocks it), and the tray hears of it now, not at our next flush.
// Our handlers go first: hiding it undocks it at once, and its "embedded" news must not place the icon again
// from inside this withdrawal.
void Platform::WithdrawXEmbed(TrayIcon* t) {
  GtkStatusIcon* status = std::exchange(t->status, nullptr);
  if (status == nullptr) return;
  g_signal_handlers_disconnect_by_data(status, this);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_visible(status, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(status);
  gdk_display_flush(gdk_display_get_default());
}

void Platform::ShowFallback(TrayIcon* t) {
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
  if (gtk_widget_get_visible(t->fallback)) return;
  const native::Size screen = ScreenSize();
  gtk_window_move(GTK_WINDOW(t->fallback), screen.cx - size, screen.cy - size);
  gtk_widget_show(t->fallback);
  gdk_window_raise(gtk_widget_get_window(t->fallback));
}

gboolean Platform::OnFallbackDraw(GtkWidget* widget, cairo_t* cr, gpointer self) {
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

}  // namespace gtkbackend::impl
