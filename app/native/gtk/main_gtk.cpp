// The Linux entry: GTK on its X11 backend, the per-user registry file, one whole process of the program.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "app/native/gtk/gtk_platform.h"
#include "app/native/gtk/gtk_session.h"
#include "app/native/regfile/reg_file.h"
#include "app/program.h"
#include "wk_project_version.h"

namespace {

// The program reports its own errors; this is only for what escapes it.
void ReportEscaped(const char* what) noexcept {
  std::fprintf(stderr, "whirligo-kablooey: %s.\n", what);
}

constexpr int kContinue = -1;

// The Linux conventions: --help and --version print and end the process before any display is opened.
// GTK's own options (--display, ...) are parsed in the same pass and reach GTK. Every other argument is
// ignored, as the Windows program ignores its command line; an unknown option is named on standard error,
// since it is more likely a typing slip than a wish, but the game starts all the same. Only a known option
// given wrongly (--display without its value) ends the process (exit 2).
int HandleOptions(int* argc, char*** argv) {
  gboolean version = FALSE;
  const GOptionEntry entries[] = {
      {"version", 'V', G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &version, "Print the version and exit", nullptr},
      {nullptr, 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  GOptionContext* context = g_option_context_new(nullptr);
  g_option_context_set_summary(
      context,
      "A desktop joke: eight small windows fly across the screen. Click a window's quit label three times to\n"
      "hide it; hide all eight to win, or retire through the icon in the notification area.");
  g_option_context_set_description(
      context,
      "The run record is $XDG_CONFIG_HOME/whirligo-kablooey/user.reg (by default\n"
      "~/.config/whirligo-kablooey/user.reg); delete it to start afresh.\n"
      "See whirligo-kablooey(6).\n");
  g_option_context_add_main_entries(context, entries, nullptr);
  // FALSE: parsing opens no display; gtk_init_check opens it afterwards, with the options given here.
  g_option_context_add_group(context, gtk_get_option_group(FALSE));
  // Left in argv for the loop below; gtk_init_check passes over them too.
  g_option_context_set_ignore_unknown_options(context, TRUE);
  GError* error = nullptr;
  const bool parsed = g_option_context_parse(context, argc, argv, &error);  // --help prints and exits 0
  g_option_context_free(context);
  if (!parsed) {
    std::fprintf(stderr, "whirligo-kablooey: %s\nTry 'whirligo-kablooey --help' for the options.\n",
                 error != nullptr ? error->message : "cannot read the command line");
    g_clear_error(&error);
    return 2;
  }
  if (version) {
    std::printf("whirligo-kablooey %s\n", WK_PROJECT_VERSION);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // What parsing left: the program's name, then what nobody knows. A lone "-" or what follows "--" is a
  // plain argument.
  bool options = true;
  for (int i = 1; i < *argc; ++i) {
    const std::string_view arg = (*argv)[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "whirligo-kablooey: ignoring the unknown option %s\n", (*argv)[i]);
    }
  }
  return kContinue;
}

}  // namespace

int main(int argc, char** argv) {
  // Only X11 lets a program put its windows at exact places on the screen, which the motion rules
  // need; on a Wayland session the program runs through XWayland.
  setenv("GDK_BACKEND", "x11", 1);
  g_set_prgname("whirligo-kablooey");
  g_set_application_name("Whirligo KABLOOEY");
  if (const int code = HandleOptions(&argc, &argv); code != kContinue) return code;
  if (!gtk_init_check(&argc, &argv)) {
    // The display named by --display when given, else $DISPLAY's.
    const char* name = gdk_get_display_arg_name();
    if (name == nullptr) name = std::getenv("DISPLAY");
    std::fprintf(stderr, "whirligo-kablooey: cannot open the X display (%s)\n",
                 name != nullptr && name[0] != '\0' ? name : "DISPLAY is not set");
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
