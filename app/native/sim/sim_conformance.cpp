// The native interface's conformance cases on the simulated desktop (a host test): the same cases the
// Win32 backend passes under Wine, so the desktop the host tests stand on behaves as Windows does.
#include <cstdio>
#include <optional>

#include "app/native/conformance/conformance.h"
#include "app/native/sim/sim_desktop.h"

namespace {

using conformance::BoxSeen;
using conformance::From;
using native::Handle;

class SimAdapter final : public conformance::Adapter {
 public:
  SimAdapter() {
    // A case that never ends fails at once instead of running the clock on forever.
    desk_.SetDeadline(10 * 60 * 1000);
  }
  std::string Name() const override { return "sim"; }
  native::Platform& Platform() override { return desk_; }
  sim::Desktop& Desk() { return desk_; }

  void Click(native::Point screen) override { desk_.ClickScreen(screen); }
  // Queued at once: the next peek takes it.
  void TypeKey(char key) override { desk_.TypeKey(key); }

  void AnswerNextBox(int answer, std::uint32_t afterMs) override {
    last_ = BoxSeen{};
    armed_ = true;
    desk_.boxAnswerer = [this, answer, afterMs](const sim::BoxInfo& b) -> std::optional<sim::BoxReply> {
      if (!armed_) return std::nullopt;
      armed_ = false;
      last_ = BoxSeen{false, b.text, b.caption, b.owner};
      // Seen (read and answered) only when the answer is given, as a user's answer.
      return sim::BoxReply{answer, afterMs, [this] { return last_.seen = true; }};
    };
  }
  BoxSeen LastBox() override {
    armed_ = false;
    BoxSeen seen = last_;
    if (!seen.seen) seen = BoxSeen{};
    last_ = BoxSeen{};
    return seen;
  }

  void SetSysColor(int index, native::Color c) override { desk_.SetSysColor(index, c); }

  void FromOutside(From how, Handle h, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                   std::uint32_t afterMs, std::shared_ptr<std::atomic<bool>> cancel) override {
    desk_.After(afterMs, [this, how, h, message, wParam, lParam, cancel] {
      if (cancel && *cancel) return;
      if (how == From::Post) {
        desk_.PostMessage(h, message, wParam, lParam);
      } else {
        desk_.Send(h, message, wParam, lParam);
      }
    });
  }
  void Settle() override {}

  void RegPutForeignString(const std::string& path, const std::string& name, const std::string& value) override {
    desk_.RegPutString(path, name, value);
  }
  void RegPutForeignDword(const std::string& path, const std::string& name, std::uint32_t value) override {
    desk_.RegPutDword(path, name, value);
  }
  void RegRemoveTree(const std::string& path) override { desk_.RegDeleteKey(path); }

  native::Rect WindowRect(Handle h) override {
    const sim::WindowState* w = desk_.Window(h);
    return w ? w->bounds : native::Rect{};
  }
  bool IsWindow(Handle h) override { return desk_.Window(h) != nullptr; }
  // The topmost visible window there, painted by the program; the bare desktop is black.
  native::Color PixelAt(native::Point s) override {
    const std::vector<Handle> z = desk_.ZOrder();
    for (auto it = z.rbegin(); it != z.rend(); ++it) {
      const sim::WindowState* w = desk_.Window(*it);
      if (!w || !w->visible || w->kind != native::WindowKind::Form || !w->bounds.Contains(s)) continue;
      return desk_.Render(*it).At(s.x - w->bounds.left, s.y - w->bounds.top);
    }
    return 0;
  }
  bool OnCasesThread() override { return true; }

 private:
  sim::Desktop desk_;
  bool armed_ = false;
  BoxSeen last_;
};

}  // namespace

int main() {
  SimAdapter adapter;
  try {
    return conformance::RunAll(adapter) == 0 ? 0 : 1;
  } catch (const sim::ProcessEnded& e) {
    std::printf("FAIL - the cases ended the simulated process: %s\n", e.why.c_str());
    for (const std::string& line : adapter.Desk().Lines(sim::kAll)) std::printf("  %s\n", line.c_str());
    return 1;
  }
}
