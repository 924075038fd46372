// The title card that stands in the middle of the screen while the start-up releases the
// roaming windows: product name, edition, maker's notice and one status line (Label4) that the
// start-up rewrites. It has no behaviour of its own.
#pragma once

#include "app/toolkit/toolkit.h"

class TSplash : public TForm {
 public:
  explicit TSplash(TComponent* AOwner);

  TPanel* Panel1 = nullptr;
  TLabel* Label1 = nullptr;  // product name
  TLabel* Label2 = nullptr;  // edition name
  TLabel* Label3 = nullptr;  // maker's notice
  TLabel* Label4 = nullptr;  // status line
};
