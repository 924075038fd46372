// A tick outside the finale allocates nothing. This binary replaces the global allocation
// functions with counting ones, so it holds nothing else.
#include <cstdlib>
#include <new>

#include "app/program.h"
#include "motion/tick.h"
#include "testkit.h"

#include "alloc_counter.h"


namespace {

// Stored through a volatile so the compiler cannot drop the allocation.
void* volatile g_sink = nullptr;

TEST(TickAllocationTest, TheCounterSeesAnAllocation) {
  g_allocations = 0;
  g_counting = true;
  g_sink = ::operator new(64);
  g_counting = false;
  ::operator delete(g_sink);
  EXPECT_EQ(g_allocations, 1u);
}

TEST(TickAllocationTest, ThousandsOfTicksWithEightWindowsAllocateNothing) {
  constexpr int kTicks = 5000;
  sim::Desktop desk;
  testkit::ToolkitHost host{desk};
  TApplication& app = host.app();
  ResetMotionStateForNewProcess();
  program::CreateRoster(app);
  Form1->OnShow = nullptr;  // the start-up sequence stays out
  for (int n = 1; n <= 8; ++n) RosterWindow(n)->Show();
  desk.SetCursorPos({700, 100});

  // Counted from the start of the first tick to the end of the last, the main loop between
  // them included; long enough for windows 3 to 6 to wrap and windows 1, 2, 7 and 8 to rebound.
  int ticks = 0;
  std::size_t counted = 0;
  Form1->Timer1->SetOnTimer([&](TObject* sender) {
    if (++ticks == 1) {
      g_allocations = 0;
      g_counting = true;
    }
    Form1->Timer1Timer(sender);
    if (ticks == kTicks) {
      g_counting = false;
      counted = g_allocations;
      app.Terminate();
    }
  });
  Form1->Timer1->SetEnabled(true);
  while (!app.Terminated()) app.HandleMessage();

  EXPECT_EQ(ticks, kTicks);
  EXPECT_EQ(counted, 0u);
  EXPECT_NE(Form3->Top(), 259) << "window 3 has wrapped, its height taken from the tick count";

  program::ClearRoster();
}

}  // namespace
