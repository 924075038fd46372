// The session's end: the desktop's session manager asks whether the session may end and tells when it does;
// the program's windows are asked and told as Windows asks and tells them.
//
// Implements: WM_QUERYENDSESSION to every window of ours (hidden ones too) until one refuses, a refusal held as a
// log-off inhibitor; WM_ENDSESSION to every window when the session ends (then the process ends) or goes on.
// Cannot: a session manager that does not serve org.gnome.SessionManager (GTK 3 speaks no XSMP): there the
// program is neither asked nor told.

#include "app/native/gtk/gtk_session.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <vector>

#include "app/native/gtk/gtk_internal.h"
#include "app/native/gtk/gtk_platform.h"

namespace gtkbackend {

namespace impl {

// Sent to every window of ours in turn, hidden ones included (Windows asks every top-level window);
// the first refusal ends the round. A window that does not handle it agrees, as DefWindowProc does.
bool Platform::QueryEndSession() {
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
    if (!native::rules::AgreesToEndSession(handled, result)) return false;
  }
  return true;
}

void Platform::EndSession(bool ending) {
  std::vector<Handle> order;
  for (const auto& [h, w] : windows_) order.push_back(h);
  for (Handle h : order) Send(h, native::WM_ENDSESSION, ending ? 1 : 0, 0);
  gdk_display_flush(gdk_display_get_default());
}

}  // namespace impl

bool QueryEndSession(native::Platform& platform) { return static_cast<impl::Platform&>(platform).QueryEndSession(); }

void EndSession(native::Platform& platform, bool ending) { static_cast<impl::Platform&>(platform).EndSession(ending); }

namespace {

constexpr char kAppId[] = "com.quillfenworks.WhirligoKablooey";
constexpr char kManager[] = "org.gnome.SessionManager";
constexpr char kClientInterface[] = "org.gnome.SessionManager.ClientPrivate";

class GtkSession final : public Session {
 public:
  explicit GtkSession(native::Platform& platform) : platform_(platform) {
    app_ = gtk_application_new(kAppId, G_APPLICATION_NON_UNIQUE);
    g_object_set(app_, "register-session", TRUE, nullptr);
    g_signal_connect(app_, "query-end", G_CALLBACK(&GtkSession::OnQueryEnd), this);
    GError* error = nullptr;
    // Registers with the session manager (GTK's startup), if the bus has one.
    if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
      g_clear_error(&error);
      return;
    }
    // GTK answers the end itself (it only quits a loop the program does not run): the program's
    // windows are told, and the process ends, as Windows ends it after WM_ENDSESSION. The manager
    // sends these to every client in the same phase, so whichever client path they come on, they
    // tell this process the session's fate.
    bus_ = g_application_get_dbus_connection(G_APPLICATION(app_));
    if (bus_ != nullptr) {
      g_object_ref(bus_);
      subscription_ = g_dbus_connection_signal_subscribe(bus_, kManager, kClientInterface, nullptr, nullptr, nullptr,
                                                         G_DBUS_SIGNAL_FLAGS_NONE, &GtkSession::OnClientSignal, this, nullptr);
    }
  }

  ~GtkSession() override {
    if (endTimer_ != 0) g_source_remove(endTimer_);
    if (bus_ != nullptr) {
      if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
      g_object_unref(bus_);
    }
    Release();
    g_object_unref(app_);
  }

  GtkSession(const GtkSession&) = delete;
  GtkSession& operator=(const GtkSession&) = delete;

 private:
  // The manager asks; GTK answers "yes" right after this returns, so a refusal must be in place now.
  static void OnQueryEnd(GtkApplication*, gpointer self) {
    auto* s = static_cast<GtkSession*>(self);
    s->Release();  // a refusal from an earlier round holds nothing any more: the windows are asked again
    if (!QueryEndSession(s->platform_))
      s->cookie_ = gtk_application_inhibit(s->app_, nullptr, GTK_APPLICATION_INHIBIT_LOGOUT, g_get_application_name());
  }

  static void OnClientSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
                             gpointer self) {
    auto* s = static_cast<GtkSession*>(self);
    if (g_strcmp0(signal, "CancelEndSession") == 0) {
      // Someone refused (perhaps we did): the session goes on, and so does the game.
      s->Release();
      EndSession(s->platform_, false);
    } else if (g_strcmp0(signal, "EndSession") == 0 && s->endTimer_ == 0) {
      // After GTK's own handler has sent the manager its answer (an idle runs after the signal's
      // dispatch), the windows are told and the process ends.
      s->endTimer_ = g_idle_add_full(G_PRIORITY_HIGH_IDLE, &GtkSession::OnEnd, s, nullptr);
    }
  }

  static gboolean OnEnd(gpointer self) {
    auto* s = static_cast<GtkSession*>(self);
    s->endTimer_ = 0;
    EndSession(s->platform_, true);
    g_dbus_connection_flush_sync(s->bus_, nullptr, nullptr);
    // As Windows ends a process whose windows agreed: nothing of the program runs after this.
    std::_Exit(0);
  }

  void Release() {
    if (cookie_ != 0) gtk_application_uninhibit(app_, cookie_);
    cookie_ = 0;
  }

  native::Platform& platform_;
  GtkApplication* app_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  guint cookie_ = 0;
  guint endTimer_ = 0;
};

}  // namespace

std::unique_ptr<Session> JoinSession(native::Platform& platform) { return std::make_unique<GtkSession>(platform); }

}  // namespace gtkbackend
