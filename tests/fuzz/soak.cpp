// Soak of the motion timer on the simulated desktop, built with UBSan (-fno-sanitize-recover=all,
// so the first undefined behaviour ends the run with a report).
//
// The eight windows fly for ten million ticks (or the count given as the first argument) while an
// outside hand clicks their labels at random: half of the clicks go to window 1, whose click count
// is the pull of windows 7 and 8, so their velocities grow without bound and wrap. A hidden window
// is shown again before it is clicked, so the counts keep rising past 3, and one window is always
// up (the finale never runs). Two stretches start window 1's count where the arithmetic is
// tightest: just below 2^31 (it wraps to negative counts) and at -100 (it passes -2, where window
// 8's divisor is 0, and -1, where the pull is 0). The cursor, which window 8 chases, jumps now and
// then, and the system tick count starts an hour before its 32-bit wrap.
//
// Printed: ticks per second, resident memory, heap in use and allocations at start, middle and
// end. Exit code 1 when the heap in use grows between the middle and the end.
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <string>

#include "alloc_counter.h"
#include "app/native/sim/sim_desktop.h"
#include "app/program.h"
#include "app/toolkit/toolkit.h"
#include "motion/tick.h"
#include "windows/roaming.h"

namespace {

constexpr std::uint64_t kDefaultTicks = 10'000'000;
constexpr std::size_t kHeapSlack = 64 * 1024;  // bytes the heap may grow from middle to end

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

struct Snapshot {
  std::uint64_t ticks = 0;
  long rssKb = 0;
  std::size_t heapBytes = 0;
  std::size_t allocations = 0;
  std::chrono::steady_clock::time_point at;
};

Snapshot Take(std::uint64_t ticks) {
  Snapshot s;
  s.ticks = ticks;
  s.rssKb = ResidentKb();
  s.heapBytes = mallinfo2().uordblks;
  s.allocations = g_allocations;
  s.at = std::chrono::steady_clock::now();
  return s;
}

void Print(const char* label, const Snapshot& s, const Snapshot* since) {
  std::printf("%-6s tick %10llu  rss %7ld kB  heap in use %9zu B  allocations %11zu", label,
              static_cast<unsigned long long>(s.ticks), s.rssKb, s.heapBytes, s.allocations);
  if (since && s.ticks > since->ticks) {
    const double secs = std::chrono::duration<double>(s.at - since->at).count();
    const double ticks = static_cast<double>(s.ticks - since->ticks);
    std::printf("  | %.0f ticks/s, %.2f allocations/tick", ticks / secs,
                static_cast<double>(s.allocations - since->allocations) / ticks);
  }
  std::printf("\n");
  std::fflush(stdout);
}

native::Point LabelCentre(const TRoamingForm& w) {
  const native::Rect r = w.Label1->FormRect();
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t total = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : kDefaultTicks;
  if (total < 8) {
    std::fprintf(stderr, "usage: %s [ticks >= 8]\n", argv[0]);
    return 2;
  }
  g_counting = true;

  sim::Desktop desk;
  desk.SetRecordMask(0);  // the transcript would grow with every click; the program is what is measured
  desk.SetScreenSize(1024, 768);
  desk.SetTickCountBase(std::numeric_limits<std::uint32_t>::max() - 3'600'000u);
  desk.boxAnswerer = [](const sim::BoxInfo& b) -> std::optional<sim::BoxReply> {
    std::fprintf(stderr, "soak: unexpected box \"%s\"\n", b.text.c_str());
    std::exit(1);
  };

  TApplication app(desk);
  TScreen screen;
  Application = &app;
  Screen = &screen;
  app.Initialize();
  app.SetTitle("Whirligo KABLOOEY");
  ResetMotionStateForNewProcess();
  program::CreateRoster(app);
  Form1->OnShow = nullptr;  // no start-up sequence: the windows fly from the first tick
  for (int n = 1; n <= 8; ++n) RosterWindow(n)->Show();

  std::mt19937_64 rng(20240601);
  std::uint64_t ticks = 0;
  std::uint64_t clicks1 = 0, clicksOther = 0;
  std::int32_t maxCount1 = 0;
  const std::uint64_t nearWrapAt = total * 4 / 10;
  const std::uint64_t negativeAt = total * 7 / 10;
  const std::uint64_t middle = total / 2;
  Snapshot start, mid;

  Form1->Timer1->SetOnTimer([&](TObject* sender) {
    if (ticks == 0) {
      start = Take(0);
      Print("start", start, nullptr);
    }
    // The outside hand, between two ticks.
    if (ticks == nearWrapAt) Form1->ClickCount = std::numeric_limits<std::int32_t>::max() - 50'000;
    if (ticks == negativeAt) Form1->ClickCount = -100;
    const std::uint64_t r = rng();
    if (r % 4 == 0) {
      const int n = (r >> 8) % 2 == 0 ? 1 : static_cast<int>((r >> 16) % 7) + 2;
      TRoamingForm* w = RosterWindow(n);
      if (!w->Visible()) w->Show();
      desk.Click(w->Handle(), LabelCentre(*w));
      (n == 1 ? clicks1 : clicksOther) += 1;
    }
    if (r % 997 == 1) desk.SetCursorPos({static_cast<int>((r >> 20) % 1200) - 100, static_cast<int>((r >> 40) % 900) - 60});
    bool any = false;
    for (int n = 1; n <= 8; ++n) any = any || RosterWindow(n)->Visible();
    if (!any) RosterWindow(static_cast<int>((r >> 32) % 8) + 1)->Show();

    Form1->Timer1Timer(sender);
    ++ticks;
    if (Form1->ClickCount > maxCount1) maxCount1 = Form1->ClickCount;

    if (ticks == middle) {
      mid = Take(ticks);
      Print("middle", mid, &start);
    }
    if (ticks == total) app.Terminate();
  });
  Form1->Timer1->SetEnabled(true);
  while (!app.Terminated()) app.HandleMessage();

  const Snapshot end = Take(ticks);
  Print("end", end, &mid);
  const double secs = std::chrono::duration<double>(end.at - start.at).count();
  std::printf("soak: %llu ticks in %.1f s (%.0f ticks/s), %llu clicks on window 1, %llu on the others\n",
              static_cast<unsigned long long>(ticks), secs, static_cast<double>(ticks) / secs,
              static_cast<unsigned long long>(clicks1), static_cast<unsigned long long>(clicksOther));
  std::printf("soak: window 1's count now %d (highest %d); velocities of 7: (%d,%d), of 8: (%d,%d)\n", Form1->ClickCount, maxCount1,
              MotionState().Form7VelX, MotionState().Form7VelY, MotionState().Form8VelX, MotionState().Form8VelY);

  program::ClearRoster();
  app.DoneApplication();
  Application = nullptr;
  Screen = nullptr;

  if (end.heapBytes > mid.heapBytes + kHeapSlack) {
    std::printf("soak: FAILED: heap in use grew by %zu bytes from the middle to the end\n", end.heapBytes - mid.heapBytes);
    return 1;
  }
  std::printf("soak: no undefined behaviour; heap in use flat (middle %zu B, end %zu B)\n", mid.heapBytes, end.heapBytes);
  return 0;
}
