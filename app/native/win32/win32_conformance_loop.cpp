/*
 * Runs the toolkit's main loop until a message sent from a second thread makes the main form close
 * itself, and measures how long that took. A third thread wakes the loop if it does not end. The
 * globals are installed before Initialize and cleared only after DoneApplication, by hand, on the
 * normal way out.
 */
#include "app/native/win32/win32_conformance_loop.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "app/toolkit/toolkit.h"

namespace conformance {
namespace {

class TClosingForm : public TForm {
 public:
  explicit TClosingForm(TComponent* owner) : TForm(owner) {
    BorderStyle = TBorderStyle::bsNone;
    SetClientSize(40, 30);
  }
  int calls = 0;
  void Dispatch(TMessage& m) override {
    // Other messages keep the form's usual handling; this one never reaches TForm.
    if (m.Msg != native::WM_USER + 5) {
      TForm::Dispatch(m);
      return;
    }
    ++calls;
    Application->ProcessMessages();
    Close();
    Application->ProcessMessages();
    m.Handled = true;
  }
};

long long MsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

LoopOutcome RunLoopEndedBySentClose(native::Platform& platform, const std::function<void(native::Handle)>& send,
                                    const std::function<void(native::Handle)>& wake) {
  LoopOutcome out;
  TApplication app(platform);
  TScreen screen;
  Application = &app;
  Screen = &screen;
  app.Initialize();
  app.SetTitle("Conformance loop");
  TClosingForm* form = nullptr;
  app.CreateForm(form);
  const native::Handle formHandle = form->Handle();
  const native::Handle appHandle = app.Handle();

  std::atomic<bool> over{false};
  std::atomic<bool> bitten{false};
  // Plain, not atomic: joining the sender orders its write before the read below.
  std::chrono::steady_clock::time_point sentAt{};
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sentAt = std::chrono::steady_clock::now();
    send(formHandle);
  });
  std::thread watchdog([&] {
    // At least 3.3 s in all, about three seconds beyond the sender's 300 ms.
    for (int i = 0; i < 330 && !over; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!over) {
      bitten = true;
      wake(appHandle);
    }
  });
  app.Run();
  over = true;
  sender.join();
  watchdog.join();
  out.msFromSendToEnd = MsSince(sentAt);
  // Read before DoneApplication, while the form is still expected to exist.
  out.handlerCalls = form->calls;
  out.endedByWatchdog = bitten;
  app.DoneApplication();
  Application = nullptr;
  Screen = nullptr;
  return out;
}

}  // namespace conformance
