#include "windows/roaming.h"

// The retire control is not built yet.
void TForm1::AddTrayIcon(HWND, std::uint32_t, HWND, const char*) {}
void TForm1::RemoveTrayIcon(HWND, std::uint32_t) {}
void TForm1::TrayMessage(TMessage&) {}
void TForm1::FormClose(TObject*, TCloseAction&) {}
