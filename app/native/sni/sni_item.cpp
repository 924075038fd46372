#include "app/native/sni/sni_item.h"

#include "app/native/platform.h"
#include "wk_resources.h"

namespace sni {

std::string_view PlaceName(Place p) {
  switch (p) {
    case Place::Waiting: return "waiting";
    case Place::Item: return "item";
    case Place::XEmbed: return "xembed";
    case Place::Corner: return "corner";
  }
  return "?";
}

Place Choose(const Facts& f) {
  if (f.busAnswered && f.watcher && f.host) return Place::Item;
  if (f.docked) return Place::XEmbed;
  // Until the bus answers, showing the XEmbed icon could make a second icon on a desktop whose tray hosts both.
  if (!f.busAnswered) return f.graceOver ? Place::Corner : Place::Waiting;
  // A tray is there: it gets the grace time to dock the icon. None: nothing will take it, so the corner at once.
  if (f.trayManager && !f.graceOver) return Place::XEmbed;
  return Place::Corner;
}

Pixmap IconPixmap(const std::uint8_t* pixels, int iconSize, int size) {
  Pixmap p;
  if (pixels == nullptr || iconSize <= 0 || size <= 0) return p;
  p.width = size;
  p.height = size;
  p.argb.resize(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
  std::size_t i = 0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const std::uint8_t v = pixels[(y * iconSize / size) * iconSize + x * iconSize / size];
      const std::uint8_t c = v == res::kIconWhite ? 0xFF : 0x00;
      p.argb[i++] = v == res::kIconTransparent ? 0x00 : 0xFF;
      p.argb[i++] = c;
      p.argb[i++] = c;
      p.argb[i++] = c;
    }
  }
  return p;
}

std::vector<Pixmap> IconPixmaps(const std::uint8_t* pixels, int iconSize) {
  std::vector<Pixmap> all;
  for (const int size : kPixmapSizes) all.push_back(IconPixmap(pixels, iconSize, size));
  return all;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> ClickMessages(std::string_view method) {
  if (method == "Activate") return std::pair<std::uint32_t, std::uint32_t>{native::WM_LBUTTONDOWN, native::WM_LBUTTONUP};
  if (method == "ContextMenu" || method == "SecondaryActivate")
    return std::pair<std::uint32_t, std::uint32_t>{native::WM_RBUTTONDOWN, native::WM_RBUTTONUP};
  return std::nullopt;
}

}  // namespace sni
