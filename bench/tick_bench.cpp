// The cost of one tick with all eight windows visible on the simulated desktop, how many heap
// allocations ticks make, and how often a tick asks for the screen size. The global allocation
// functions are replaced by counting ones.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "app/native/sim/sim_desktop.h"
#include "app/program.h"
#include "app/toolkit/toolkit.h"
#include "motion/tick.h"
#include "windows/roaming.h"

#include "alloc_counter.h"


namespace {

// The program's windows on a desktop of their own, all eight shown and Timer1 on, as the
// start-up sequence leaves them (which itself stays out: it only sleeps and shows boxes).
class Game {
 public:
  Game() {
    Application = &app_;
    Screen = &screen_;
    app_.Initialize();
    ResetMotionStateForNewProcess();
    program::CreateRoster(app_);
    Form1->OnShow = nullptr;
    for (int n = 1; n <= 8; ++n) RosterWindow(n)->Show();
    desk_.SetCursorPos({700, 100});
    Form1->Timer1->SetEnabled(true);
  }
  ~Game() {
    app_.DoneApplication();
    program::ClearRoster();
    Application = nullptr;
    Screen = nullptr;
  }
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  // One tick as the running program gets it: the main loop waits for the timer (the virtual
  // clock jumps 50 ms) and dispatches it.
  void TickThroughLoop() {
    const std::uint64_t fired = desk_.TimerFires();
    while (desk_.TimerFires() == fired) app_.HandleMessage();
  }
  // How often the screen size has been asked (each a GetSystemMetrics call on the real system).
  std::uint64_t ScreenQueries() const { return desk_.MetricsCalls(); }

 private:
  sim::Desktop desk_;
  TApplication app_{desk_};
  TScreen screen_;
};

struct Counting {
  Counting() {
    g_allocations = 0;
    g_counting = true;
  }
  ~Counting() { g_counting = false; }
  Counting(const Counting&) = delete;
  Counting& operator=(const Counting&) = delete;
};

// The handler alone, called directly: the driver's five steps, the eight rules, the moves on the
// desktop and an empty pump.
void BM_TickDirect(benchmark::State& state) {
  Game game;
  std::size_t allocations = 0;
  const std::uint64_t queries = game.ScreenQueries();
  {
    Counting counting;
    for (auto _ : state) Form1->Timer1Timer(Form1->Timer1);
    allocations = g_allocations;
  }
  state.counters["allocs_per_tick"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  state.counters["screen_queries_per_tick"] =
      benchmark::Counter(static_cast<double>(game.ScreenQueries() - queries), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TickDirect);

// A whole tick through the main loop: waiting, taking the timer message, the error guard, the
// handler.
void BM_TickThroughLoop(benchmark::State& state) {
  Game game;
  std::size_t allocations = 0;
  const std::uint64_t queries = game.ScreenQueries();
  {
    Counting counting;
    for (auto _ : state) game.TickThroughLoop();
    allocations = g_allocations;
  }
  state.counters["allocs_per_tick"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  state.counters["screen_queries_per_tick"] =
      benchmark::Counter(static_cast<double>(game.ScreenQueries() - queries), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TickThroughLoop);

// 100 000 ticks through the main loop, none of them the finale: the allocations counted in all.
void BM_Allocations100kTicks(benchmark::State& state) {
  constexpr int kTicks = 100000;
  std::size_t allocations = 0;
  for (auto _ : state) {
    Game game;
    Counting counting;
    for (int i = 0; i < kTicks; ++i) game.TickThroughLoop();
    allocations = g_allocations;
  }
  state.counters["ticks"] = kTicks;
  state.counters["allocations"] = static_cast<double>(allocations);
  state.counters["ns_per_tick"] = benchmark::Counter(static_cast<double>(kTicks),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_Allocations100kTicks)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
