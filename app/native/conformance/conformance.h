// One definition of what the core relies on from the native interface, as cases that run on every
// backend: the simulated desktop (host tests), the Win32 backend (under Wine or on Windows), and any
// later one. The cases speak to native::Platform only; a small adapter per backend does what the
// interface cannot: deliver real input, answer a box as a user would, change the user's colour scheme,
// send or post from another thread or process, read the screen.
//
// Expected message orders are tables compared with a recorded log; a failure prints both. A backend
// that cannot do a case is named in the case's table row with the reason, and the case is reported
// as such ("n/a"), never silently left out.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/native/platform.h"

namespace conformance {

using native::Handle;

// What the user's answer to a box saw of it.
struct BoxSeen {
  bool seen = false;
  std::string text;
  std::string caption;
  Handle owner = 0;
};

// How a message comes from outside the program's thread.
enum class From : std::uint8_t {
  Post,          // PostMessage from another thread (a robot, another program)
  SendNotify,    // a send that does not wait for the handler (the shell's icon callback under Wine)
  SendBlocking,  // a send whose sender waits for the handler's result
};

class Adapter {
 public:
  virtual ~Adapter() = default;
  // The backend's name as the cases' table rows name it: "sim", "win32-wine", "win32-windows", ...
  virtual std::string Name() const = 0;
  virtual native::Platform& Platform() = 0;

  // Real input: the pointer moves to `screen` and the left button goes down and up there, through
  // whatever routes input on this desktop (the window under the pointer gets it, or none).
  virtual void Click(native::Point screen) = 0;
  // Real input: a key typed, down and up, to whichever window has the keyboard focus (a box that is open has
  // it). `key` is a letter 'a'..'z' or '\r' for Return. Called on the cases' thread, from a handler; returns
  // once the program's next peek can take the key (a backend that hands keys to its boxes itself: once the
  // next peek hands it over).
  virtual void TypeKey(char key) = 0;
  // The next box is answered with `answer` once it has been open `afterMs`, by a user reading it.
  virtual void AnswerNextBox(int answer, std::uint32_t afterMs) = 0;
  // What that user saw (after the box has closed; waits for the answering side to finish).
  virtual BoxSeen LastBox() = 0;
  // The user's colour scheme, as the control panel changes it for the session.
  virtual void SetSysColor(int index, native::Color c) = 0;
  // A message from outside, `afterMs` from now, unless `cancel` is set by then.
  virtual void FromOutside(From how, Handle h, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                           std::uint32_t afterMs, std::shared_ptr<std::atomic<bool>> cancel = nullptr) = 0;
  // Waits until everything scheduled from outside has happened or been cancelled.
  virtual void Settle() = 0;
  // A value stored by another program (wide, as reg.exe or any W function stores it), and a key tree removed.
  virtual void RegPutForeignString(const std::string& path, const std::string& name, const std::string& value) = 0;
  // A number stored by another program as a REG_DWORD (the key is there already).
  virtual void RegPutForeignDword(const std::string& path, const std::string& name, std::uint32_t value) = 0;
  virtual void RegRemoveTree(const std::string& path) = 0;
  // What can be seen from outside: a window's outer rectangle, whether it exists, a screen pixel.
  virtual native::Rect WindowRect(Handle h) = 0;
  virtual bool IsWindow(Handle h) = 0;
  virtual native::Color PixelAt(native::Point screen) = 0;
  // Whether the calling thread is the one the cases run on (sent messages must be handled there).
  virtual bool OnCasesThread() = 0;
};

// Runs every case on `adapter`, printing "ok   - ", "FAIL - " (with expected and actual), "n/a  - " (with
// the reason) or "todo - " (a known fault of this backend, with the failure) per case and a summary line.
// Returns the number of failed cases (known faults not counted).
// `only`: when given, just the cases whose name holds it (a backend that runs some cases again in another
// setting, e.g. with its icon in another place).
int RunAll(Adapter& adapter, std::string_view only = {});

}  // namespace conformance
