// The toolkit core's part of the backend's conformance cases. Its own translation unit: the core's
// names (HWND among them) and <windows.h> cannot meet in one.
#pragma once

#include <functional>

#include "app/native/platform.h"

namespace conformance {

// Builds an application with one form on `platform` whose close gate (inGate) or OnClose raises,
// calls `closeIt` with the form's window, then takes everything down again. The platform's sink is
// the application's meanwhile and none afterwards.
void CloseWithRaisingHandler(native::Platform& platform, bool inGate,
                             const std::function<void(native::Handle form)>& closeIt);

struct LoopOutcome {
  int handlerCalls = 0;
  long long msFromSendToEnd = -1;  // from the send until the main loop returned
  bool endedByWatchdog = false;    // the loop was still waiting after three seconds
};

// Runs the toolkit's application with one main form whose handler of WM_USER + 5 does what the retire
// does: pump, close the main form (the quit request), pump again. `send(form)` is called on another
// thread once the loop runs; `wake(app)` is the watchdog's way to end a loop left waiting.
LoopOutcome RunLoopEndedBySentClose(native::Platform& platform, const std::function<void(native::Handle)>& send,
                                    const std::function<void(native::Handle)>& wake);

enum class BuildFailure { OutOfMemory, OtherStandardError };

// Runs one whole process of the program on `platform`, except that the fourth window cannot be built:
// measuring its label's text raises that error. Returns the exit code.
int RunProgramFailingAtWindow4(native::Platform& platform, BuildFailure failure);

}  // namespace conformance
