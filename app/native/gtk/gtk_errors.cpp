// Errors: no C++ exception may unwind into GTK's or GLib's frames (they are C). Every message handed to a window
// of ours goes through Call; what the core's own guard could not report is shown here in a box, and dispatch
// goes on, as the Windows program's last resort does.
//
// Implements: the backend's guard around the sink (messages here, paints in gtk_paint.cpp, the session's query
// in gtk_session.cpp).
// Cannot: nothing the conformance cases ask ("errors: ..." pass on this backend).

#include <exception>
#include <string>

#include "app/native/gtk/gtk_internal.h"

namespace gtkbackend::impl {

// A message handed to a window of ours; nothing may unwind into GTK's frames.
bool Platform::Call(const native::Msg& m) {
  if (sink_ == nullptr) return false;
  try {
    std::intptr_t result = 0;
    return sink_->HandleMessage(m, &result);
  } catch (...) {
    LastResort(m.hwnd);
    return true;  // a failed close must not fall through to a destroy
  }
}

// What the core's guard could not report is shown as plainly as possible, and dispatch goes on. Called from
// inside a handler of the error (it rethrows it to read it).
void Platform::LastResort(Handle h) noexcept {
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

}  // namespace gtkbackend::impl
