// The notification icon's places on a Linux desktop and what the StatusNotifierItem protocol carries, kept
// free of GLib and X so that it is checked by host tests; app/native/gtk speaks the protocol with it.
//
// Places, best first: a StatusNotifierItem (KDE, GNOME's AppIndicator extension, Xfce, Cinnamon, MATE, LXQt,
// Wayland bars) where a watcher with a registered host is on the session bus; an XEmbed tray icon where a tray
// manager holds the selection; our own window in the screen's corner where neither takes the icon in time.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace sni {

enum class Place : std::uint8_t {
  Waiting,  // the bus has not said yet whether a watcher is there: nothing shown, so that no icon shows twice
  Item,     // a StatusNotifierItem, drawn by the host
  XEmbed,   // offered to the XEmbed tray (docked, or about to be)
  Corner,   // our own window in the corner (still offered to the tray, which may come later)
};

std::string_view PlaceName(Place p);

// What is known of the desktop at one moment.
struct Facts {
  bool busAnswered = false;  // the session bus has answered whether a watcher is there (or there is no bus)
  bool watcher = false;      // org.kde.StatusNotifierWatcher has an owner
  bool host = false;         // ... and it says a host is registered (someone draws the items)
  bool trayManager = false;  // an XEmbed tray manager owns _NET_SYSTEM_TRAY_S<screen>
  bool docked = false;       // our XEmbed icon is embedded in that tray now
  bool graceOver = false;    // the icon has waited its grace time for a place without getting one
};

Place Choose(const Facts& f);

// One icon picture as the protocol's IconPixmap carries it: width, height and ARGB32 pixels in network byte
// order (A, R, G, B per pixel), rows top to bottom.
struct Pixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

// The sizes offered, so that a host finds the one it draws at without scaling.
inline constexpr int kPixmapSizes[] = {16, 22, 24, 32, 48};

// The main icon (a square map of res::kIcon* indices: transparent, black, white) scaled to `size` by nearest pixel.
Pixmap IconPixmap(const std::uint8_t* pixels, int iconSize, int size);
std::vector<Pixmap> IconPixmaps(const std::uint8_t* pixels, int iconSize);

// A host's request on the item, as the mouse messages our XEmbed icon reports for the same click: the press and
// then the release. Activate is the primary (left) click; ContextMenu and SecondaryActivate the other one (the
// right button, the only other the program reads). Anything else: none.
std::optional<std::pair<std::uint32_t, std::uint32_t>> ClickMessages(std::string_view method);

}  // namespace sni
