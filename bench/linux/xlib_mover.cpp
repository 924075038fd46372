// xlib-mover: the floor of what the native program does while it runs, in plain Xlib. Eight
// override-redirect 122 x 82 windows whose picture is a pixmap kept on the X server as their background
// (the server answers exposures alone, the client paints nothing after the start), one XMoveWindow each
// every 50 ms, one flush per tick, and between ticks one poll() on the X connection with the timeout to the
// next tick. Nothing is allocated per tick. bench/native-cost.sh measures the program against it.
//
//   xlib-mover [run|box|idle]
//       run   the eight windows move (default)
//       box   the same, with a plain box window of its own open on the screen
//       idle  the eight windows hidden, the box open, no tick at all: it blocks in poll() until an event
// Prints "ready" once its windows (and box) are mapped; runs until killed.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "mover_paths.h"

namespace {

using moverpaths::kHeight;
using moverpaths::kWidth;
using moverpaths::kWindows;

std::int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

unsigned long Rgb(Display* d, unsigned short r, unsigned short g, unsigned short b) {
  XColor c{};
  c.red = static_cast<unsigned short>(r * 257);
  c.green = static_cast<unsigned short>(g * 257);
  c.blue = static_cast<unsigned short>(b * 257);
  c.flags = DoRed | DoGreen | DoBlue;
  return XAllocColor(d, DefaultColormap(d, DefaultScreen(d)), &c) ? c.pixel : BlackPixel(d, DefaultScreen(d));
}

// The windows' picture, drawn once: a grey face, a maroon desktop and a lime label, as the program's windows
// look.
Pixmap MakePicture(Display* d, Window root) {
  const int screen = DefaultScreen(d);
  Pixmap p = XCreatePixmap(d, root, kWidth, kHeight, static_cast<unsigned>(DefaultDepth(d, screen)));
  GC gc = XCreateGC(d, p, 0, nullptr);
  XSetForeground(d, gc, Rgb(d, 0xD4, 0xD0, 0xC8));
  XFillRectangle(d, p, gc, 0, 0, kWidth, kHeight);
  XSetForeground(d, gc, Rgb(d, 0x80, 0x00, 0x00));
  XFillRectangle(d, p, gc, 4, 4, 114, 48);
  XSetForeground(d, gc, Rgb(d, 0x00, 0xFF, 0x00));
  XFillRectangle(d, p, gc, 72, 56, 32, 12);
  XFreeGC(d, gc);
  return p;
}

// Reads whatever events have come and drops them: the windows need no painting and clicks mean nothing here.
void DrainEvents(Display* d) {
  XEvent e;
  while (XEventsQueued(d, QueuedAfterReading) > 0) XNextEvent(d, &e);
}

}  // namespace

int main(int argc, char** argv) {
  moverpaths::State state = moverpaths::State::Run;
  if (argc > 2 || (argc == 2 && !moverpaths::ParseState(argv[1], state))) {
    std::fprintf(stderr, "usage: xlib-mover [run|box|idle]\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "xlib-mover: cannot open the display\n");
    return 1;
  }
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);
  const int screenW = DisplayWidth(d, screen);
  const int screenH = DisplayHeight(d, screen);

  XSetWindowAttributes attr{};
  attr.override_redirect = True;
  attr.background_pixmap = MakePicture(d, root);
  attr.event_mask = ButtonPressMask | ButtonReleaseMask;
  moverpaths::Mover movers[kWindows];
  Window windows[kWindows];
  for (int i = 0; i < kWindows; ++i) {
    movers[i] = moverpaths::Start(i, screenW, screenH);
    windows[i] = XCreateWindow(d, root, movers[i].x, movers[i].y, kWidth, kHeight, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWBackPixmap | CWEventMask, &attr);
    char name[] = "xlib mover 0";
    name[11] = static_cast<char>('1' + i);
    XStoreName(d, windows[i], name);
    if (state != moverpaths::State::Idle) XMapWindow(d, windows[i]);
  }
  if (state != moverpaths::State::Run) {
    XSetWindowAttributes boxAttr{};
    boxAttr.background_pixel = Rgb(d, 0xF0, 0xF0, 0xF0);
    boxAttr.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask;
    const Window box = XCreateWindow(d, root, (screenW - 300) / 2, (screenH - 120) / 2, 300, 120, 0, CopyFromParent,
                                     InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &boxAttr);
    XStoreName(d, box, "xlib mover box");
    XMapWindow(d, box);
  }
  XSync(d, False);
  std::printf("ready\n");
  std::fflush(stdout);

  pollfd fd{ConnectionNumber(d), POLLIN, 0};
  constexpr std::int64_t kTickNs = std::int64_t{moverpaths::kTickMs} * 1000000;
  std::int64_t next = NowNs() + kTickNs;
  for (;;) {
    // Events already read (during a flush) would not wake the poll.
    if (XQLength(d) > 0) DrainEvents(d);
    int timeout = -1;
    if (state != moverpaths::State::Idle) {
      const std::int64_t left = next - NowNs();
      timeout = left <= 0 ? 0 : static_cast<int>((left + 999999) / 1000000);
    }
    const int ready = poll(&fd, 1, timeout);
    if (ready < 0 && errno != EINTR) return 1;
    if (ready > 0) {
      if ((fd.revents & (POLLERR | POLLHUP)) != 0) return 1;  // the server has gone
      DrainEvents(d);
    }
    if (state == moverpaths::State::Idle) continue;
    const std::int64_t now = NowNs();
    if (now < next) continue;
    for (int i = 0; i < kWindows; ++i) {
      moverpaths::Step(movers[i], screenW, screenH);
      XMoveWindow(d, windows[i], movers[i].x, movers[i].y);
    }
    XFlush(d);
    // Periodic from the start; a tick that came late is not doubled.
    next += kTickNs;
    if (next <= now) next = now + kTickNs;
  }
}
