#include "windows/roaming.h"

// The finale is not built yet: the won run just ends.
void TForm1::RunFinale() { Close(); }
