// bare_box.exe: one MessageBoxW and nothing else, the floor of the game's start-up to its first greeting box.
// The box is built like the game's first-run greeting: Japanese text of about the same length with a line
// break, an exclamation icon, an OK button; the fonts Wine has to find for it are the same.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  MessageBoxW(nullptr,
              L"これは比較のための最小限のプログラムです。メッセージボックスをひとつ表示するだけで、"
              L"ほかには何もしません……\n\nOK を押すと終了します。",
              L"bare_box", MB_OK | MB_ICONEXCLAMATION);
  return 0;
}
