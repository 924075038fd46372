// Shared helpers for host tests on the simulated desktop.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/native/sim/sim_desktop.h"
#include "app/program.h"
#include "app/toolkit/toolkit.h"
#include "windows/roaming.h"

namespace testkit {

// Expected-versus-actual for an ordered trace, both in full, so a failure shows where they part.
inline ::testing::AssertionResult SameTrace(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  std::ostringstream os;
  const std::size_t n = std::max(expected.size(), actual.size());
  os << "trace differs\n   # | expected                                   | actual\n";
  for (std::size_t i = 0; i < n; ++i) {
    const std::string e = i < expected.size() ? expected[i] : "(none)";
    const std::string a = i < actual.size() ? actual[i] : "(none)";
    os << (e == a ? "     " : "  >> ") << i << " | " << e << " | " << a << "\n";
  }
  return ::testing::AssertionFailure() << os.str();
}

// The lines of `lines` that start with one of `prefixes`, in order.
inline std::vector<std::string> Only(const std::vector<std::string>& lines, std::initializer_list<std::string> prefixes) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    for (const std::string& p : prefixes)
      if (l.rfind(p, 0) == 0) {
        out.push_back(l);
        break;
      }
  return out;
}

// The centre of a roaming window's quit label, in the window's client coordinates.
inline native::Point LabelCentre(const TRoamingForm& f) {
  const native::Rect r = f.Label1->FormRect();
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Every fixture that runs a whole loop or process on the desktop stands on this one. A run that never
// ends (a fault that keeps it going) meets the deadline in virtual time, well under a second of real
// time, instead of spinning until ctest's timeout: the test then fails, whatever it checks itself, and
// prints the transcript's last lines under the test's own expected-versus-actual.
class DesktopTest : public ::testing::Test {
 protected:
  // Longer than any scenario of these tests runs (the longest is ended at 30 s of virtual time).
  static constexpr std::uint64_t kDeadlineMs = 120000;
  static constexpr std::size_t kTailLines = 25;

  DesktopTest() { desk.SetDeadline(kDeadlineMs); }

  void TearDown() override {
    for (const sim::Entry& e : desk.Transcript()) {
      if (e.text == "process ended from outside: out of time") {
        ADD_FAILURE() << "the run never ended: it met its deadline at " << e.time << " ms of virtual time";
        break;
      }
    }
    if (HasFailure()) {
      const auto& t = desk.Transcript();
      std::ostringstream os;
      os << "the transcript's last lines (virtual ms: entry):\n";
      for (std::size_t i = t.size() > kTailLines ? t.size() - kTailLines : 0; i < t.size(); ++i)
        os << "  " << t[i].time << ": " << t[i].text << "\n";
      std::cout << os.str();
    }
  }

  sim::Desktop desk;
};

// A toolkit of its own on the desktop, for tests of the toolkit without the game.
class ToolkitHost {
 public:
  explicit ToolkitHost(sim::Desktop& d) : app_(d) {
    Application = &app_;
    Screen = &screen_;
    app_.Initialize();
    app_.SetTitle("Test Title");
  }
  ~ToolkitHost() {
    app_.DoneApplication();
    Application = nullptr;
    Screen = nullptr;
  }
  ToolkitHost(const ToolkitHost&) = delete;
  ToolkitHost& operator=(const ToolkitHost&) = delete;
  TApplication& app() { return app_; }

 private:
  TApplication app_;
  TScreen screen_;
};

}  // namespace testkit
