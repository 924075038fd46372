// gtk-mover: what a plain GTK 3 program costs doing what the native program does while it runs. Eight
// GTK_WINDOW_POPUP windows of 122 x 82, each holding a label, moved with gtk_window_move every 50 ms from one
// g_timeout; GTK paints them as it paints any window. bench/native-cost.sh measures the program against it.
//
//   gtk-mover [run|box|idle]
//       run   the eight windows move (default)
//       box   the same, with a GtkMessageDialog (Yes/No) open, shown modal, the ticks going on behind it
//       idle  the eight windows hidden, a GtkMessageDialog (OK) open, no timer at all
// Prints "ready" once the last of its windows is mapped; runs until killed.

#include <gtk/gtk.h>

#include <cstdio>

#include "mover_paths.h"

namespace {

using moverpaths::kWindows;

struct Movers {
  GtkWidget* windows[kWindows] = {};
  moverpaths::Mover paths[kWindows];
  int screenW = 0;
  int screenH = 0;
};

gboolean OnTick(gpointer data) {
  auto* m = static_cast<Movers*>(data);
  for (int i = 0; i < kWindows; ++i) {
    moverpaths::Step(m->paths[i], m->screenW, m->screenH);
    gtk_window_move(GTK_WINDOW(m->windows[i]), m->paths[i].x, m->paths[i].y);
  }
  return G_SOURCE_CONTINUE;
}

gboolean OnReady(GtkWidget*, GdkEvent*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  moverpaths::State state = moverpaths::State::Run;
  if (argc > 2 || (argc == 2 && !moverpaths::ParseState(argv[1], state))) {
    std::fprintf(stderr, "usage: gtk-mover [run|box|idle]\n");
    return 2;
  }
  GdkRectangle geometry{};
  GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default());
  if (monitor == nullptr) monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
  if (monitor == nullptr) {
    std::fprintf(stderr, "gtk-mover: no monitor\n");
    return 1;
  }
  gdk_monitor_get_geometry(monitor, &geometry);

  static Movers movers;
  movers.screenW = geometry.width;
  movers.screenH = geometry.height;
  for (int i = 0; i < kWindows; ++i) {
    movers.paths[i] = moverpaths::Start(i, movers.screenW, movers.screenH);
    GtkWidget* w = gtk_window_new(GTK_WINDOW_POPUP);
    char name[] = "gtk mover 0";
    name[10] = static_cast<char>('1' + i);
    gtk_window_set_title(GTK_WINDOW(w), name);
    gtk_window_set_default_size(GTK_WINDOW(w), moverpaths::kWidth, moverpaths::kHeight);
    gtk_container_add(GTK_CONTAINER(w), gtk_label_new("終了"));
    gtk_window_move(GTK_WINDOW(w), movers.paths[i].x, movers.paths[i].y);
    movers.windows[i] = w;
  }
  // "ready" once the last window to be shown is on the screen.
  auto readyOn = [](GtkWidget* w) {
    gtk_widget_add_events(w, GDK_STRUCTURE_MASK);
    g_signal_connect(w, "map-event", G_CALLBACK(&OnReady), nullptr);
  };
  if (state == moverpaths::State::Run) readyOn(movers.windows[kWindows - 1]);
  if (state != moverpaths::State::Idle) {
    for (GtkWidget* w : movers.windows) gtk_widget_show_all(w);
    g_timeout_add(moverpaths::kTickMs, &OnTick, &movers);
  }
  if (state != moverpaths::State::Run) {
    const bool question = state == moverpaths::State::Box;
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                            question ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s",
                                            question ? "リタイアしますか？" : "おめでとう！");
    gtk_window_set_title(GTK_WINDOW(box), "gtk mover box");
    gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
    readyOn(box);
    // Shown and left to the main loop, as the program's boxes are (no loop of the dialog's own).
    gtk_widget_show_all(box);
  }
  gtk_main();
  return 0;
}
