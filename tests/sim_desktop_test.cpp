// The simulated desktop's own clock: the order in which scripted actions run.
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

}  // namespace
