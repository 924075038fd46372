#include "windows/roaming.h"

// The staged start-up is not built yet: showing Form1 only shows it.
void TForm1::FormShow(TObject*) {}
