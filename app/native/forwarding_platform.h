// A native interface that hands every call to another one, for test doubles: a double derives from it and
// overrides only the calls it changes (a failure planted in one call, a count kept of another).
#pragma once

#include "app/native/platform.h"

namespace native {

// Passes arguments, output pointers and results through unchanged, so window, icon and registry
// handles are the inner platform's own and it alone holds their state. A double's override sees
// the calls made on the double, while calls the inner platform makes on itself go past it.
// Overrides therefore wrap the outside of the interface, and calls that share state, such as
// opening and closing a key, have to be replaced together if one of them stops forwarding.
class ForwardingPlatform : public Platform {
 public:
  explicit ForwardingPlatform(Platform& inner) : inner_(inner) {}

  // The sink itself is handed on, not a wrapper around it, so what the inner platform reports
  // through it does not pass through this object.
  void SetSink(Sink* sink) override { inner_.SetSink(sink); }

  Handle CreateWindow(const WindowDesc& desc) override { return inner_.CreateWindow(desc); }
  void DestroyWindow(Handle h) override { inner_.DestroyWindow(h); }
  void ShowWindow(Handle h, bool show) override { inner_.ShowWindow(h, show); }
  void SetWindowPos(Handle h, const WindowPos& pos) override { inner_.SetWindowPos(h, pos); }
  void SetWindowText(Handle h, std::string_view utf8) override { inner_.SetWindowText(h, utf8); }
  std::string GetWindowText(Handle h, std::size_t maxChars) override { return inner_.GetWindowText(h, maxChars); }
  void EnableWindow(Handle h, bool enable) override { inner_.EnableWindow(h, enable); }
  bool IsWindowEnabled(Handle h) override { return inner_.IsWindowEnabled(h); }
  bool IsWindowVisible(Handle h) override { return inner_.IsWindowVisible(h); }
  Handle GetActiveWindow() override { return inner_.GetActiveWindow(); }
  void SetActiveWindow(Handle h) override { inner_.SetActiveWindow(h); }
  void InvalidateWindow(Handle h) override { inner_.InvalidateWindow(h); }
  void SetCapture(Handle h) override { inner_.SetCapture(h); }
  void ReleaseCapture() override { inner_.ReleaseCapture(); }

  void PostMessage(Handle h, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
    inner_.PostMessage(h, message, wParam, lParam);
  }
  void PostQuitMessage(int exitCode) override { inner_.PostQuitMessage(exitCode); }
  // The inner call fills `msg` in place, so an override that wants to change or count a message
  // does so after forwarding, when the result is true.
  bool PeekMessage(Msg& msg) override { return inner_.PeekMessage(msg); }
  void WaitMessage() override { inner_.WaitMessage(); }
  void DispatchMessage(const Msg& msg) override { inner_.DispatchMessage(msg); }

  bool SetTimer(Handle h, std::uintptr_t id, std::uint32_t intervalMs) override { return inner_.SetTimer(h, id, intervalMs); }
  void KillTimer(Handle h, std::uintptr_t id) override { inner_.KillTimer(h, id); }

  // Blocks for as long as the inner box does. The GTK backend's box runs its modal loop on itself,
  // so a double's WaitMessage is not called while that box is open.
  int MessageBox(Handle owner, std::string_view text, std::string_view caption, std::uint32_t flags) override {
    return inner_.MessageBox(owner, text, caption, flags);
  }

  int GetSystemMetrics(int index) override { return inner_.GetSystemMetrics(index); }
  Color GetSysColor(int index) override { return inner_.GetSysColor(index); }
  Point GetCursorPos() override { return inner_.GetCursorPos(); }
  std::uint32_t GetTickCount() override { return inner_.GetTickCount(); }
  void Sleep(std::uint32_t ms) override { inner_.Sleep(ms); }
  Size MeasureText(std::string_view utf8, const FontDesc& font) override { return inner_.MeasureText(utf8, font); }

  Handle LoadMainIcon() override { return inner_.LoadMainIcon(); }
  bool ShellNotifyIcon(std::uint32_t op, const NotifyIconData& data) override { return inner_.ShellNotifyIcon(op, data); }

  // A key handle written to `result` belongs to the inner platform; an override that invents one
  // must also answer the query, set and close calls made with it.
  long RegOpenKeyEx(Handle root, std::string_view subKey, std::uint32_t access, Handle* result) override {
    return inner_.RegOpenKeyEx(root, subKey, access, result);
  }
  long RegCreateKeyEx(Handle root, std::string_view subKey, std::uint32_t options, std::uint32_t access,
                      Handle* result) override {
    return inner_.RegCreateKeyEx(root, subKey, options, access, result);
  }
  long RegQueryValueEx(Handle key, std::string_view name, std::uint32_t* type, std::uint8_t* data,
                       std::uint32_t* size) override {
    return inner_.RegQueryValueEx(key, name, type, data, size);
  }
  long RegSetValueEx(Handle key, std::string_view name, std::uint32_t type, const std::uint8_t* data,
                     std::uint32_t size) override {
    return inner_.RegSetValueEx(key, name, type, data, size);
  }
  long RegCloseKey(Handle key) override { return inner_.RegCloseKey(key); }

 protected:
  // Lets an override reach the real call: calling its own method by plain name would recurse
  // without end.
  Platform& Inner() { return inner_; }

 private:
  // Not owned: the inner platform must outlive this object, and the reference cannot be pointed at
  // another one later.
  Platform& inner_;
};

}  // namespace native
