// The notification icon as a StatusNotifierItem, with GLib's own D-Bus: the icon's side of the protocol that
// KDE Plasma, Xfce, Cinnamon, MATE, LXQt, GNOME's AppIndicator extension and the Wayland bars host.
//
// The icon watches the bus name org.kde.StatusNotifierWatcher. While it has an owner that says a host is
// registered, the icon is an item: the object /StatusNotifierItem (org.kde.StatusNotifierItem) under a bus name
// of its own, registered with the watcher. The host draws it from IconPixmap and calls Activate (left click),
// ContextMenu or SecondaryActivate (the other one) on it; each reaches the icon's window as the press and release
// our XEmbed icon reports. When the watcher goes, the item goes with it (object unexported, name released) and
// gtk_icon.cpp puts the icon in the next best place; when it comes back, the icon registers again.

#include <cstdio>
#include <string>
#include <unistd.h>

#include "app/native/gtk/gtk_internal.h"
#include "app/toolkit/text.h"
#include "wk_resources.h"

namespace gtkbackend::impl {
namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";

constexpr const char* kItemXml =
    "<node>"
    " <interface name='org.kde.StatusNotifierItem'>"
    "  <property name='Category' type='s' access='read'/>"
    "  <property name='Id' type='s' access='read'/>"
    "  <property name='Title' type='s' access='read'/>"
    "  <property name='Status' type='s' access='read'/>"
    "  <property name='WindowId' type='i' access='read'/>"
    "  <property name='IconName' type='s' access='read'/>"
    "  <property name='IconPixmap' type='a(iiay)' access='read'/>"
    "  <property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "  <property name='ItemIsMenu' type='b' access='read'/>"
    "  <method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "  <method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "  <method name='SecondaryActivate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "  <method name='Scroll'><arg name='delta' type='i' direction='in'/><arg name='orientation' type='s' direction='in'/></method>"
    "  <signal name='NewTitle'/>"
    "  <signal name='NewIcon'/>"
    "  <signal name='NewToolTip'/>"
    "  <signal name='NewStatus'><arg name='status' type='s'/></signal>"
    " </interface>"
    "</node>";

GDBusInterfaceInfo* ItemInterface() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  return node != nullptr ? node->interfaces[0] : nullptr;
}

// Callbacks name the icon by its serial: it may have gone by the time they come.
struct Ref {
  Platform* platform;
  unsigned serial;
  TrayIcon* Icon() const { return platform->IconBySerial(serial); }
};

gpointer NewRef(TrayIcon* t) { return new Ref{t->platform, t->serial}; }
void FreeRef(gpointer data) { delete static_cast<Ref*>(data); }

// An answer to a call cancelled because its icon went: the icon is not to be touched (nor, at the end, the
// platform).
bool Cancelled(const GError* e) { return e != nullptr && g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

GVariant* Pixmaps() {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (const sni::Pixmap& p : sni::IconPixmaps(res::kIconPixels, res::kIconSize)) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", p.width, p.height, bytes);
  }
  return g_variant_builder_end(&b);
}

GVariant* ItemProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                       gpointer data) {
  const TrayIcon* t = static_cast<Ref*>(data)->Icon();
  const std::string tip = t != nullptr ? text::ToUtf8(t->data.szTip) : std::string();
  const std::string property = name;
  if (property == "Category") return g_variant_new_string("ApplicationStatus");
  if (property == "Id") return g_variant_new_string(g_get_prgname() != nullptr ? g_get_prgname() : "");
  if (property == "Title") {
    const char* app = g_get_application_name();
    return g_variant_new_string(app != nullptr ? app : tip.c_str());
  }
  if (property == "Status") return g_variant_new_string("Active");
  if (property == "WindowId") return g_variant_new_int32(0);
  if (property == "IconName") return g_variant_new_string("");
  if (property == "IconPixmap") return Pixmaps();
  if (property == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), tip.c_str(), "");
  if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

void ItemMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                GDBusMethodInvocation* invocation, gpointer data) {
  // The host is answered at once; the click is handled in the program's next peek or wait, as a tray's is.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  TrayIcon* t = static_cast<Ref*>(data)->Icon();
  if (t == nullptr) return;
  if (const auto messages = sni::ClickMessages(method)) t->platform->IconClick(t, messages->first, messages->second);
}

const GDBusInterfaceVTable kItemVTable = {&ItemMethod, &ItemProperty, nullptr, {}};

void OnHostAnswer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Ref> ref(static_cast<Ref*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (Cancelled(error)) {
    g_error_free(error);
    return;
  }
  TrayIcon* t = ref->Icon();
  bool host = false;
  if (reply != nullptr) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    host = value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    if (value != nullptr) g_variant_unref(value);
    g_variant_unref(reply);
  }
  if (error != nullptr) g_error_free(error);
  if (t == nullptr) return;
  t->facts.host = t->facts.host || host;
  t->facts.busAnswered = true;
  t->platform->PlaceIcon(t);
}

void AskForHost(TrayIcon* t) {
  g_dbus_connection_call(t->bus, t->watcherOwner.c_str(), kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, t->calls, &OnHostAnswer, NewRef(t));
}

void OnHostRegistered(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
  TrayIcon* t = static_cast<Ref*>(data)->Icon();
  if (t == nullptr) return;
  t->facts.host = true;
  if (t->facts.busAnswered) t->platform->PlaceIcon(t);
}

void OnWatcherAppeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
  TrayIcon* t = static_cast<Ref*>(data)->Icon();
  if (t == nullptr) return;
  if (t->bus != bus) {
    if (t->bus != nullptr) g_object_unref(t->bus);
    t->bus = G_DBUS_CONNECTION(g_object_ref(bus));
  }
  if (t->hostSignal != 0) g_dbus_connection_signal_unsubscribe(bus, t->hostSignal);
  t->watcherOwner = owner;
  t->facts.watcher = true;
  t->facts.host = false;
  t->itemRefused = false;
  t->hostSignal = g_dbus_connection_signal_subscribe(bus, owner, kWatcher, "StatusNotifierHostRegistered", kWatcherPath,
                                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &OnHostRegistered, NewRef(t), &FreeRef);
  // Until the watcher says whether a host is there the icon stays where it is (at the start: nowhere).
  AskForHost(t);
}

void OnWatcherVanished(GDBusConnection* bus, const gchar*, gpointer data) {
  TrayIcon* t = static_cast<Ref*>(data)->Icon();
  if (t == nullptr) return;
  if (t->hostSignal != 0 && bus != nullptr) g_dbus_connection_signal_unsubscribe(bus, t->hostSignal);
  t->hostSignal = 0;
  t->watcherOwner.clear();
  t->facts.watcher = false;
  t->facts.host = false;
  t->facts.busAnswered = true;  // also where there is no session bus at all
  t->platform->PlaceIcon(t);
}

void OnRegistered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Ref> ref(static_cast<Ref*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) g_variant_unref(reply);
  if (Cancelled(error)) {
    g_error_free(error);
    return;
  }
  TrayIcon* t = ref->Icon();
  if (error != nullptr) {
    std::fprintf(stderr, "whirligo-kablooey: the notification area's watcher refused the icon: %s\n", error->message);
    g_error_free(error);
    if (t == nullptr) return;
    // Not an item, then: the next best place.
    t->itemRefused = true;
    t->facts.host = false;
    t->platform->PlaceIcon(t);
  }
}

void OnItemNameAcquired(GDBusConnection* bus, const gchar* name, gpointer data) {
  TrayIcon* t = static_cast<Ref*>(data)->Icon();
  if (t == nullptr || t->watcherOwner.empty()) return;
  g_dbus_connection_call(bus, t->watcherOwner.c_str(), kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", name), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, t->calls, &OnRegistered,
                         NewRef(t));
}

void OnItemNameLost(GDBusConnection*, const gchar* name, gpointer data) {
  TrayIcon* t = static_cast<Ref*>(data)->Icon();
  if (t == nullptr || t->itemOwn == 0) return;
  std::fprintf(stderr, "whirligo-kablooey: the bus name %s for the notification icon was not given\n", name);
  t->itemRefused = true;
  t->facts.host = false;
  t->platform->PlaceIcon(t);
}

}  // namespace

void Platform::WatchForHost(TrayIcon* t) {
  t->calls = g_cancellable_new();
  t->watch = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, &OnWatcherAppeared,
                              &OnWatcherVanished, NewRef(t), &FreeRef);
}

void Platform::StopWatching(TrayIcon* t) {
  if (t->calls != nullptr) {
    g_cancellable_cancel(t->calls);
    g_object_unref(t->calls);
    t->calls = nullptr;
  }
  if (t->watch != 0) g_bus_unwatch_name(t->watch), t->watch = 0;
  if (t->bus != nullptr) {
    if (t->hostSignal != 0) g_dbus_connection_signal_unsubscribe(t->bus, t->hostSignal);
    t->hostSignal = 0;
    g_object_unref(t->bus);
    t->bus = nullptr;
  }
}

// The object first, then the name: once the name is ours the watcher is told, and may ask at once.
void Platform::StartItem(TrayIcon* t) {
  if (t->itemOwn != 0 || t->bus == nullptr || t->itemRefused) return;
  GError* error = nullptr;
  t->itemObject = g_dbus_connection_register_object(t->bus, kItemPath, ItemInterface(), &kItemVTable, NewRef(t),
                                                    &FreeRef, &error);
  if (t->itemObject == 0) {
    // Another icon of ours holds the path: this one goes to the next best place.
    std::fprintf(stderr, "whirligo-kablooey: the notification icon cannot be offered on the bus: %s\n",
                 error != nullptr ? error->message : "?");
    if (error != nullptr) g_error_free(error);
    t->itemRefused = true;
    t->facts.host = false;
    PlaceIcon(t);
    return;
  }
  t->itemName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(t->serial);
  t->itemOwn = g_bus_own_name_on_connection(t->bus, t->itemName.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                            &OnItemNameAcquired, &OnItemNameLost, NewRef(t), &FreeRef);
}

// The name released and the object gone: the watcher drops the item and the host stops drawing it. Flushed, so
// that this happens now and not whenever the connection next writes.
void Platform::StopItem(TrayIcon* t) {
  if (t->itemOwn == 0 && t->itemObject == 0) return;
  if (t->itemOwn != 0) g_bus_unown_name(t->itemOwn), t->itemOwn = 0;
  if (t->itemObject != 0 && t->bus != nullptr) g_dbus_connection_unregister_object(t->bus, t->itemObject);
  t->itemObject = 0;
  if (t->bus != nullptr) g_dbus_connection_flush_sync(t->bus, nullptr, nullptr);
}

}  // namespace gtkbackend::impl
