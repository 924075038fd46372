#include "app/program.h"

#include <exception>

#include "app/toolkit/toolkit.h"
#include "motion/tick.h"
#include "windows/roaming.h"

namespace program {

void CreateRoster(TApplication& app) {
  app.CreateForm(Form1);
  app.CreateForm(Form2);
  app.CreateForm(Form3);
  app.CreateForm(Form4);
  app.CreateForm(Form5);
  app.CreateForm(Form6);
  app.CreateForm(Form7);
  app.CreateForm(Form8);
}

int WinMain(void*, void*, char*, int) {
  try {
    Application->Initialize();
    Application->SetTitle("Whirligo KABLOOEY");
    CreateRoster(*Application);
    Application->Run();
  } catch (const Exception& e) {
    Application->ShowException(e);
  } catch (const std::exception&) {
    // Any other error (no memory, a library's own) gets the report the per-message guard gives it,
    // here, while the windows and the application window that owns the box still exist.
    Application->HandleException();
  }
  return 0;
}

namespace {
// The process-wide references die with the process, however it ends.
struct ProcessGlobals {
  ProcessGlobals(TApplication& app, TScreen& screen) {
    Application = &app;
    Screen = &screen;
  }
  ~ProcessGlobals() {
    if (Application) Application->DoneApplication();
    ClearRoster();
    Application = nullptr;
    Screen = nullptr;
  }
  ProcessGlobals(const ProcessGlobals&) = delete;
  ProcessGlobals& operator=(const ProcessGlobals&) = delete;
};
}  // namespace

void ClearRoster() {
  Form1 = nullptr;
  Form2 = nullptr;
  Form3 = nullptr;
  Form4 = nullptr;
  Form5 = nullptr;
  Form6 = nullptr;
  Form7 = nullptr;
  Form8 = nullptr;
}

int RunProcess(native::Platform& platform) {
  TApplication app(platform);
  TScreen screen;
  ProcessGlobals globals(app, screen);
  ResetMotionStateForNewProcess();
  // Process exit runs in ProcessGlobals: the windows go, the last created first, no handler runs.
  return WinMain(nullptr, nullptr, nullptr, 0);
}

}  // namespace program
