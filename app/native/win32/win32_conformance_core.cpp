#include "app/native/win32/win32_conformance_core.h"

#include <new>
#include <stdexcept>

#include "app/program.h"
#include "app/toolkit/toolkit.h"

namespace conformance {

void CloseWithRaisingHandler(native::Platform& platform, bool inGate,
                             const std::function<void(native::Handle form)>& closeIt) {
  TApplication app(platform);
  TScreen screen;
  Application = &app;
  Screen = &screen;
  app.Initialize();
  app.SetTitle("Core");
  TForm* form = nullptr;
  app.CreateForm(form);
  form->OnCloseQuery = [inGate](TObject*, bool&) {
    if (inGate) throw Exception("Boom");
  };
  form->OnClose = [inGate](TObject*, TCloseAction&) {
    if (!inGate) throw Exception("Boom");
  };
  closeIt(form->Handle());
  app.DoneApplication();
  Application = nullptr;
  Screen = nullptr;
}

namespace {

// The backend as it is, except that measuring a text fails while the fourth window is being built.
class FailingAtWindow4 final : public native::Platform {
 public:
  FailingAtWindow4(native::Platform& inner, BuildFailure failure) : p_(inner), failure_(failure) {}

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
  FailingAtWindow4 failing(platform, failure);
  return program::RunProcess(failing);
}

}  // namespace conformance
