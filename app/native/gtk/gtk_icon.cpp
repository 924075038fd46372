// The notification icon: Shell_NotifyIcon over GtkStatusIcon (XEmbed), docked in the desktop's tray; where no
// tray takes it within a grace time, a small stay-on-top window of our own in the bottom-right corner.
//
// Implements: NIM_ADD (one icon per window and id, for a window of ours), NIM_DELETE; the tip; the main icon as a
// picture (LoadMainIcon); the icon's presses and releases, left and right, reaching its window as the callback
// message, sent (handled inside whichever call takes messages), as the shell sends it.
// Cannot: NIM_MODIFY (the program never changes its icon); the icon's click as a send that waits
// (kGtkNoWaitingSend in the conformance cases): it is handled in the program's next peek or wait.

#include <algorithm>
#include <memory>
#include <string>

#include "app/native/gtk/gtk_internal.h"
#include "app/toolkit/text.h"
#include "wk_resources.h"

namespace gtkbackend::impl {
namespace {

constexpr int kIconScale = 2;  // the fallback window shows the 16-pixel icon at twice its size
constexpr guint kTrayGraceMs = 1500;  // how long a tray has to take the icon before the fallback shows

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

void Platform::AddIcon(const native::NotifyIconData& d) {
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

void Platform::RemoveIcon(std::vector<std::unique_ptr<TrayIcon>>::iterator it) {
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

TrayIcon* Platform::IconOf(gpointer object) {
  auto* t = static_cast<TrayIcon*>(g_object_get_data(G_OBJECT(object), "wk-icon"));
  for (const auto& i : icons_)
    if (i.get() == t) return t;
  return nullptr;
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

gboolean Platform::OnIconButton(GObject* object, GdkEventButton* b, gpointer self) {
  auto* p = static_cast<Platform*>(self);
  p->IconButton(p->IconOf(object), b);
  return TRUE;
}

void Platform::OnIconEmbedded(GObject* object, GParamSpec*, gpointer self) {
  auto* p = static_cast<Platform*>(self);
  if (TrayIcon* t = p->IconOf(object)) p->ArmFallback(t);
}

// Docked in a tray: no window of our own. Not docked (none there, or the tray went away): after a
// grace time for a tray to take it, our own window in the bottom-right corner of the screen.
void Platform::ArmFallback(TrayIcon* t) {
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

gboolean Platform::OnGraceOver(gpointer data) {
  auto* t = static_cast<TrayIcon*>(data);
  t->graceTimer = 0;
  t->platform->ShowFallback(t);
  return G_SOURCE_REMOVE;
}

void Platform::ShowFallback(TrayIcon* t) {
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
