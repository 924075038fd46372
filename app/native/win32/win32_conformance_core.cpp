#include "app/native/win32/win32_conformance_core.h"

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

}  // namespace conformance
