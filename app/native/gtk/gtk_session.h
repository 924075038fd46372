// The desktop's session manager and the program: the log-off and shutdown query answered by the close
// gate, as Windows answers it with WM_QUERYENDSESSION.
//
// GTK 3.24 speaks to the session manager only through GtkApplication with register-session (the
// org.gnome.SessionManager client protocol on the session bus, which GNOME, MATE and Cinnamon serve;
// no XSMP in GTK 3). Its query-end signal is where the windows are asked; a refusal is told to the
// manager as an inhibitor of the log-off, which is how GTK lets a program hold it.
#pragma once

#include <memory>

#include "app/native/platform.h"

namespace gtkbackend {

class Session {
 public:
  virtual ~Session() = default;
};

// After gtk_init and MakePlatform. Without a session bus or a session manager it does nothing, and
// the program runs as before.
std::unique_ptr<Session> JoinSession(native::Platform& platform);

}  // namespace gtkbackend
