// The toolkit's main loop on the Win32 backend, ended by a handler that another thread or process
// reaches while the loop waits: kept apart from the conformance cases because the toolkit's names
// and <windows.h> cannot share one translation unit.
#pragma once

#include <cstdint>
#include <functional>

#include "app/native/platform.h"

namespace conformance {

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

}  // namespace conformance
