// The simulated desktop's own clock: the order in which scripted actions run, and idle stretches
// passed in one step when a test asks for it (the fuzz target does).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/native/sim/sim_desktop.h"

namespace {

TEST(SimClockTest, ActionsRunByTimeThenInTheOrderGivenAndOneAddedForNowRunsAfterThoseDue) {
  sim::Desktop desk;
  std::vector<std::string> order;
  desk.At(100, [&] { order.push_back("b@100"); });
  desk.At(50, [&] {
    order.push_back("a@50");
    desk.At(0, [&] { order.push_back("added@50"); });  // in the past: runs now, after those already due
  });
  desk.At(100, [&] { order.push_back("c@100"); });
  desk.At(50, [&] { order.push_back("d@50"); });
  desk.At(70, [&] { order.push_back("e@70"); });
  desk.Sleep(200);
  EXPECT_EQ(order, (std::vector<std::string>{"a@50", "d@50", "added@50", "e@70", "b@100", "c@100"}));
}

struct IdleCase {
  const char* name;
  int limit;                           // timer messages after an action before the clock skips (0: never)
  std::vector<std::uint64_t> actions;  // times of scripted actions (each does nothing)
  std::vector<std::uint64_t> ticks;    // times the 50 ms timer's messages are taken, up to the deadline 330
};

class SimIdleTest : public ::testing::TestWithParam<IdleCase> {};

TEST_P(SimIdleTest, TimerMessagesTakenUntilTheDeadline) {
  const IdleCase& c = GetParam();
  sim::Desktop desk;
  desk.SetIdleTickLimit(c.limit);
  desk.SetDeadline(330);
  for (std::uint64_t t : c.actions) desk.At(t, [] {});
  ASSERT_TRUE(desk.SetTimer(0x100, 1, 50));
  std::vector<std::uint64_t> ticks;
  try {
    for (;;) {
      desk.WaitMessage();
      native::Msg m;
      while (desk.PeekMessage(m))
        if (m.message == native::WM_TIMER) ticks.push_back(desk.Now());
    }
  } catch (const sim::ProcessEnded& e) {
    EXPECT_EQ(e.why, "out of time");
  }
  EXPECT_EQ(ticks, c.ticks);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SimIdleTest,
    ::testing::Values(
        IdleCase{"NoLimitEveryTick", 0, {}, {50, 100, 150, 200, 250, 300}},
        // Two ticks, then on to the deadline, where the timer fires once for all it missed.
        IdleCase{"NothingScriptedSkipsToTheDeadline", 2, {}, {50, 100, 330}},
        // An action starts a new count: two more ticks, then the skip.
        IdleCase{"AnActionStartsTheCountAgain", 2, {200}, {50, 100, 200, 250, 330}},
        // The skip never passes an action: with one every 40 ms nothing is skipped.
        IdleCase{"DenseActionsSkipNothing", 1, {40, 80, 120, 160, 200, 240, 280, 320}, {50, 100, 150, 200, 250, 300}}),
    [](const ::testing::TestParamInfo<IdleCase>& i) { return std::string(i.param.name); });

}  // namespace
