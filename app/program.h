// The program entry and one whole process, over any platform.
#pragma once

#include "app/native/platform.h"

class TApplication;

namespace program {

// The entry: title, the eight windows in order, run. All arguments are ignored; the result is 0.
int WinMain(void* hInstance, void* hPrevInstance, char* lpCmdLine, int nCmdShow);

// One process from start to exit on `platform`: the process-wide objects are made fresh, the
// entry runs, and the exit clean-up hides and destroys what is left. Returns the exit code.
int RunProcess(native::Platform& platform);

// Creates the eight windows, Form1 to Form8 in this order, through the application's form creation.
void CreateRoster(TApplication& app);

// Forgets the eight windows (they are gone with their process).
void ClearRoster();

}  // namespace program
