// A tick outside the finale allocates nothing. This binary replaces the global allocation
// functions with counting ones, so it holds nothing else.
#include <cstdlib>
#include <new>

#include "motion/tick.h"
#include "testkit.h"

namespace {

bool g_counting = false;
std::size_t g_allocations = 0;

void* Allocate(std::size_t n) {
  if (g_counting) ++g_allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t n, std::align_val_t al) {
  if (g_counting) ++g_allocations;
  const auto a = static_cast<std::size_t>(al);
  const std::size_t size = n == 0 ? a : (n + a - 1) / a * a;  // aligned_alloc wants a multiple
  if (void* p = std::aligned_alloc(a, size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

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
  app.CreateForm(Form1);
  app.CreateForm(Form2);
  app.CreateForm(Form3);
  app.CreateForm(Form4);
  app.CreateForm(Form5);
  app.CreateForm(Form6);
  app.CreateForm(Form7);
  app.CreateForm(Form8);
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

  Form1 = nullptr;
  Form2 = nullptr;
  Form3 = nullptr;
  Form4 = nullptr;
  Form5 = nullptr;
  Form6 = nullptr;
  Form7 = nullptr;
  Form8 = nullptr;
}

}  // namespace
