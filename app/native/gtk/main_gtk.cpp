// The Linux entry: GTK on its X11 backend, the per-user registry file, one whole process of the program.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "app/native/gtk/gtk_platform.h"
#include "app/native/gtk/gtk_session.h"
#include "app/native/regfile/reg_file.h"
#include "app/program.h"

namespace {

// The program reports its own errors; this is only for what escapes it.
void ReportEscaped(const char* what) noexcept {
  std::fprintf(stderr, "whirligo-kablooey: %s.\n", what);
}

}  // namespace

int main(int argc, char** argv) {
  // Only X11 lets a program put its windows at exact places on the screen, which the motion rules
  // need; on a Wayland session the program runs through XWayland.
  setenv("GDK_BACKEND", "x11", 1);
  g_set_prgname("whirligo-kablooey");
  g_set_application_name("Whirligo KABLOOEY");
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "whirligo-kablooey: cannot open the X display (DISPLAY=%s)\n",
                 std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "");
    return 1;
  }
  gtkbackend::AliasWindowsFonts();
  try {
    const std::unique_ptr<native::Platform> platform = gtkbackend::MakePlatform(regfile::DefaultPath());
    // The log-off and shutdown query reaches the windows' close gate, as on Windows.
    const std::unique_ptr<gtkbackend::Session> session = gtkbackend::JoinSession(*platform);
    return program::RunProcess(*platform);
  } catch (const std::exception& e) {
    ReportEscaped(e.what());
  } catch (...) {
    ReportEscaped("Unexpected error");
  }
  return 0;
}
