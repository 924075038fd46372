/*
 * Drives the toolkit's core over a given backend through three situations: a close whose handler
 * raises, a main loop ended from inside a handler that another thread reaches, and a whole program
 * whose window building fails part-way. The first two keep a Toolkit on the stack, which installs
 * the Application and Screen globals and clears them on the way out, so two of them must not
 * overlap. The third hands program::RunProcess a forwarding platform that throws from MeasureText.
 * What closes, sends or wakes comes in as a function from the caller.
 */
#include "app/native/win32/win32_conformance_core.h"

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>

#include "app/program.h"
#include "app/toolkit/toolkit.h"

namespace conformance {
namespace {

// The toolkit's application and screen over a platform, as the program's entry sets them up, taken down
// again (the clean-up of a process's end, then no application) when it goes.
struct Toolkit {
  // Members go in reverse order, `screen` before `app`, and both only after the destructor's body
  // has run.
  TApplication app;
  TScreen screen;
  Toolkit(native::Platform& platform, std::string_view title) : app(platform) {
    // Set before Initialize, because code run from here on, such as TClosingForm::Dispatch,
    // reaches the application through the global.
    Application = &app;
    Screen = &screen;
    app.Initialize();
    app.SetTitle(title);
  }
  ~Toolkit() {
    // Done while both globals still point at live objects: cleared first, a handler that uses
    // Application during the clean-up would go through null.
    app.DoneApplication();
    Application = nullptr;
    Screen = nullptr;
  }
  Toolkit(const Toolkit&) = delete;
  Toolkit& operator=(const Toolkit&) = delete;
};

// A small borderless form that closes itself while still inside a message handler, so the loop's
// end is asked for from a nested call.
class TClosingForm : public TForm {
 public:
  explicit TClosingForm(TComponent* owner) : TForm(owner) {
    BorderStyle = TBorderStyle::bsNone;
    SetClientSize(40, 30);
  }
  // Counts entries into the WM_USER + 5 branch, raised before the first pump so that a nested
  // arrival is counted too.
  int calls = 0;
  void Dispatch(TMessage& m) override {
    if (m.Msg != native::WM_USER + 5) {
      TForm::Dispatch(m);
      return;
    }
    ++calls;
    Application->ProcessMessages();
    Close();
    // Pumps with the close already made but the handler not yet returned, so what the close queued
    // can be taken here instead of by Run's own loop.
    Application->ProcessMessages();
    m.Handled = true;
  }
};

}  // namespace

void CloseWithRaisingHandler(native::Platform& platform, bool inGate,
                             const std::function<void(native::Handle form)>& closeIt) {
  Toolkit toolkit(platform, "Core");
  TForm* form = nullptr;
  toolkit.app.CreateForm(form);
  // Both handlers are installed, but the flag lets just one raise: with inGate true OnCloseQuery
  // throws, with false the gate passes silently and OnClose throws.
  form->OnCloseQuery = [inGate](TObject*, bool&) {
    if (inGate) throw Exception("Boom");
  };
  form->OnClose = [inGate](TObject*, TCloseAction&) {
    if (!inGate) throw Exception("Boom");
  };
  closeIt(form->Handle());
}

LoopOutcome RunLoopEndedBySentClose(native::Platform& platform, const std::function<void(native::Handle)>& send,
                                    const std::function<void(native::Handle)>& wake) {
  LoopOutcome out;
  Toolkit toolkit(platform, "Conformance loop");
  TClosingForm* form = nullptr;
  toolkit.app.CreateForm(form);
  // Both handles are read on this thread before the others start, so the sender and the watchdog
  // carry plain values and never touch the toolkit's objects.
  const native::Handle formHandle = form->Handle();
  const native::Handle appHandle = toolkit.app.Handle();

  std::atomic<bool> over{false};
  std::atomic<bool> bitten{false};
  // Not atomic: the sender writes it, and this thread reads it only after joining the sender,
  // which orders the two.
  std::chrono::steady_clock::time_point sentAt{};
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sentAt = std::chrono::steady_clock::now();
    send(formHandle);
  });
  std::thread watchdog([&] {
    // 330 steps of at least 10 ms make about 3.3 s; less the sender's 300 ms, the loop has some
    // three seconds from the send to end by itself.
    for (int i = 0; i < 330 && !over; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!over) {
      bitten = true;
      wake(appHandle);
    }
  });
  toolkit.app.Run();
  // Lets the watchdog leave at its next 10 ms step. Both threads must be joined before they and
  // the locals they capture by reference go out of scope.
  over = true;
  sender.join();
  watchdog.join();
  // The clock is read after both joins, so the figure also holds the watchdog's last step and
  // whatever time `send` still needed to return.
  out.msFromSendToEnd =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sentAt).count();
  // Read while `toolkit` is alive; it relies on the closed form still existing after Run.
  out.handlerCalls = form->calls;
  out.endedByWatchdog = bitten;
  return out;
}

namespace {

// The backend as it is, except that measuring a text fails while the fourth window is being built.
class FailingAtWindow4 final : public native::Platform {
 public:
  // Keeps a reference only, so `inner` must outlive this object.
  FailingAtWindow4(native::Platform& inner, BuildFailure failure) : p_(inner), failure_(failure) {}

  // The sink goes to the inner platform itself, so messages and paints reach it directly and do
  // not pass through this wrapper.
  void SetSink(native::Sink* sink) override { p_.SetSink(sink); }
  native::Handle CreateWindow(const native::WindowDesc& d) override { return p_.CreateWindow(d); }
  void DestroyWindow(native::Handle h) override { p_.DestroyWindow(h); }
  void ShowWindow(native::Handle h, bool show) override { p_.ShowWindow(h, show); }
  void SetWindowPos(native::Handle h, const native::WindowPos& pos) override { p_.SetWindowPos(h, pos); }
  void SetWindowText(native::Handle h, std::string_view t) override { p_.SetWindowText(h, t); }
  std::string GetWindowText(native::Handle h, std::size_t n) override { return p_.GetWindowText(h, n); }
  void EnableWindow(native::Handle h, bool e) override { p_.EnableWindow(h, e); }
  bool IsWindowEnabled(native::Handle h) override { return p_.IsWindowEnabled(h); }
  bool IsWindowVisible(native::Handle h) override { return p_.IsWindowVisible(h); }
  native::Handle GetActiveWindow() override { return p_.GetActiveWindow(); }
  void SetActiveWindow(native::Handle h) override { p_.SetActiveWindow(h); }
  void InvalidateWindow(native::Handle h) override { p_.InvalidateWindow(h); }
  void SetCapture(native::Handle h) override { p_.SetCapture(h); }
  void ReleaseCapture() override { p_.ReleaseCapture(); }
  void PostMessage(native::Handle h, std::uint32_t m, std::uintptr_t w, std::intptr_t l) override { p_.PostMessage(h, m, w, l); }
  void PostQuitMessage(int code) override { p_.PostQuitMessage(code); }
  bool PeekMessage(native::Msg& m) override { return p_.PeekMessage(m); }
  void WaitMessage() override { p_.WaitMessage(); }
  void DispatchMessage(const native::Msg& m) override { p_.DispatchMessage(m); }
  bool SetTimer(native::Handle h, std::uintptr_t id, std::uint32_t ms) override { return p_.SetTimer(h, id, ms); }
  void KillTimer(native::Handle h, std::uintptr_t id) override { p_.KillTimer(h, id); }
  int MessageBox(native::Handle o, std::string_view t, std::string_view c, std::uint32_t f) override {
    return p_.MessageBox(o, t, c, f);
  }
  int GetSystemMetrics(int i) override { return p_.GetSystemMetrics(i); }
  native::Color GetSysColor(int i) override { return p_.GetSysColor(i); }
  native::Point GetCursorPos() override { return p_.GetCursorPos(); }
  std::uint32_t GetTickCount() override { return p_.GetTickCount(); }
  void Sleep(std::uint32_t ms) override { p_.Sleep(ms); }
  native::Size MeasureText(std::string_view t, const native::FontDesc& f) override {
    // Tests the number of forms now listed, not a call count: while it is exactly four, every
    // measurement fails; with three or five it is forwarded. The null check covers calls made
    // while no application is installed.
    if (Application && Application->Forms().size() == 4) {
      if (failure_ == BuildFailure::OutOfMemory) throw std::bad_alloc();
      throw std::runtime_error("No font");
    }
    return p_.MeasureText(t, f);
  }
  native::Handle LoadMainIcon() override { return p_.LoadMainIcon(); }
  bool ShellNotifyIcon(std::uint32_t op, const native::NotifyIconData& d) override { return p_.ShellNotifyIcon(op, d); }
  long RegOpenKeyEx(native::Handle r, std::string_view k, std::uint32_t a, native::Handle* out) override {
    return p_.RegOpenKeyEx(r, k, a, out);
  }
  long RegCreateKeyEx(native::Handle r, std::string_view k, std::uint32_t o, std::uint32_t a, native::Handle* out) override {
    return p_.RegCreateKeyEx(r, k, o, a, out);
  }
  long RegQueryValueEx(native::Handle k, std::string_view n, std::uint32_t* t, std::uint8_t* d, std::uint32_t* s) override {
    return p_.RegQueryValueEx(k, n, t, d, s);
  }
  long RegSetValueEx(native::Handle k, std::string_view n, std::uint32_t t, const std::uint8_t* d, std::uint32_t s) override {
    return p_.RegSetValueEx(k, n, t, d, s);
  }
  long RegCloseKey(native::Handle k) override { return p_.RegCloseKey(k); }

 private:
  native::Platform& p_;
  BuildFailure failure_;
};

}  // namespace

int RunProgramFailingAtWindow4(native::Platform& platform, BuildFailure failure) {
  // Lives on this stack frame for the whole run, since the program holds it as its platform;
  // `platform` stays the caller's.
  FailingAtWindow4 failing(platform, failure);
  return program::RunProcess(failing);
}

}  // namespace conformance
