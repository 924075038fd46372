// The native Linux backend: the native interface over GTK 3 on X11, cairo and Pango.
//
// GLib's main context is only where events come from; the queue, the timers and every loop are the
// core's, through PeekMessage / WaitMessage / DispatchMessage, exactly as on Windows.
#pragma once

#include <memory>
#include <string>

#include "app/native/platform.h"

namespace gtkbackend {

// After gtk_init. `registryPath` is the per-user registry file (regfile::DefaultPath() normally).
std::unique_ptr<native::Platform> MakePlatform(const std::string& registryPath);

// The session's end as Windows asks and tells it, for the desktop's session manager (gtk_session.h):
// WM_QUERYENDSESSION to every window of the program (made by MakePlatform) until one refuses (false);
// WM_ENDSESSION to every window, `ending` saying whether the session ends after all.
bool QueryEndSession(native::Platform& platform);
void EndSession(native::Platform& platform, bool ending);

// Makes fontconfig take the program's Windows face names ("ＭＳ Ｐゴシック", ...) for the Japanese
// fonts Debian has (IPA P Gothic). Before the first text is measured or drawn.
void AliasWindowsFonts();

// What the X server knows a window of ours by (0: none, or not on the server yet), and back (0: not
// ours). For tools that look at the program from outside, as a user or another X client sees it.
unsigned long XWindowOf(native::Platform& platform, native::Handle h);
native::Handle WindowOfX(native::Platform& platform, unsigned long xid);

}  // namespace gtkbackend
