/*
 * Drives one timer tick: if all eight windows are hidden the finale runs, then each visible window
 * is moved by its own rule and waiting messages are pumped before the timer restarts. Velocities
 * and directions persist between ticks in one shared state, while the inputs object asks for
 * screen size, cursor and tick count on every read.
 */
#include "motion/tick.h"

#include "app/toolkit/toolkit.h"
#include "windows/roaming.h"

namespace {
TMotionState g_motionState;
}

TMotionState& MotionState() { return g_motionState; }
void ResetMotionStateForNewProcess() { g_motionState = TMotionState{}; }

int TPlatformMotionInputs::ScreenWidth() const { return Screen->Width(); }
int TPlatformMotionInputs::ScreenHeight() const { return Screen->Height(); }
TMotionPoint TPlatformMotionInputs::CursorPos() const {
  const native::Point p = sys::GetCursorPos();
  return {p.x, p.y};
}
std::uint32_t TPlatformMotionInputs::TickCount() const { return sys::GetTickCount(); }

void TForm1::Timer1Timer(TObject*) {
  // The timer is off for the whole tick, so no tick ever runs inside another.
  Timer1->SetEnabled(false);

  bool anyVisible = false;
  for (int n = 1; n <= 8 && !anyVisible; ++n) anyVisible = RosterWindow(n)->Visible();
  if (!anyVisible) RunFinale();

  const TPlatformMotionInputs inputs;
  TMotionState& s = g_motionState;
  // A hidden window's rule is skipped, so its velocity stays frozen in the state too.
  if (Form1->Visible()) MoveForm1(*Form1, s, inputs);
  if (Form2->Visible()) MoveForm2(*Form2, s, inputs);
  if (Form3->Visible()) MoveForm3(*Form3, inputs);
  if (Form4->Visible()) MoveForm4(*Form4, inputs);
  if (Form5->Visible()) MoveForm5(*Form5, inputs);
  if (Form6->Visible()) MoveForm6(*Form6, inputs);
  // Windows 7 and 8 follow window 1's count, visible or not.
  if (Form7->Visible()) MoveForm7(*Form7, s, Form1->ClickCount);
  // With a count of 3, window 8 accelerates by 4, and a velocity of 24 into the right edge becomes
  // -4 (24 / 5, negated).
  if (Form8->Visible()) MoveForm8(*Form8, s, inputs, Form1->ClickCount);

  Application->ProcessMessages();
  Timer1->SetEnabled(true);
}
