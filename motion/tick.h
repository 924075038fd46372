// The tick driver's pieces that live outside TForm1: the process's motion state and the
// platform's motion inputs.
#pragma once

#include "motion/motion_rules.h"

// The one motion state of this process.
TMotionState& MotionState();
// A fresh process starts with the initial values (the simulated desktop runs many processes).
void ResetMotionStateForNewProcess();

// The motion inputs as the platform gives them, each asked when a rule reads it.
class TPlatformMotionInputs final : public TMotionInputs {
 public:
  int ScreenWidth() const override;
  int ScreenHeight() const override;
  TMotionPoint CursorPos() const override;
  std::uint32_t TickCount() const override;
};
