// The notification icon's place on a Linux desktop and the StatusNotifierItem data (app/native/sni).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "app/native/platform.h"
#include "app/native/sni/sni_item.h"
#include "wk_resources.h"

namespace {

using sni::Facts;
using sni::Place;

struct PlaceCase {
  const char* what;
  Facts facts;
  Place want;
};

// Facts: busAnswered, watcher, host, trayManager, docked, graceOver.
const PlaceCase kPlaces[] = {
    {"nothing known yet: nothing shown", {false, false, false, false, false, false}, Place::Waiting},
    {"nothing known yet, a tray there: still waiting for the bus", {false, false, false, true, false, false}, Place::Waiting},
    {"the bus never answers: the corner after the grace", {false, false, false, false, false, true}, Place::Corner},
    {"docked before the bus answered: stays docked", {false, false, false, true, true, false}, Place::XEmbed},
    {"watcher with a host: an item", {true, true, true, false, false, false}, Place::Item},
    {"watcher with a host beats a tray that docked us", {true, true, true, true, true, false}, Place::Item},
    {"watcher with a host beats the corner", {true, true, true, false, false, true}, Place::Item},
    {"watcher without a host: nobody would draw the item, the tray", {true, true, false, true, false, false}, Place::XEmbed},
    {"watcher without a host, no tray: the corner", {true, true, false, false, false, false}, Place::Corner},
    {"a host said but no watcher (it went): not an item", {true, false, true, true, false, false}, Place::XEmbed},
    {"no watcher, a tray: offered to it", {true, false, false, true, false, false}, Place::XEmbed},
    {"no watcher, docked", {true, false, false, true, true, false}, Place::XEmbed},
    {"no watcher, a tray that did not dock in time: the corner", {true, false, false, true, false, true}, Place::Corner},
    {"no watcher, no tray: the corner at once", {true, false, false, false, false, false}, Place::Corner},
    {"docked though the tray's selection looks gone: docked wins", {true, false, false, false, true, true}, Place::XEmbed},
};

std::string Name(Place p) { return std::string(sni::PlaceName(p)); }

TEST(SniPlace, BestPlaceThatIsThere) {
  for (const PlaceCase& c : kPlaces) {
    EXPECT_EQ(sni::PlaceName(c.want), sni::PlaceName(sni::Choose(c.facts))) << c.what;
  }
}

// The watcher coming, going and coming back, with a tray there all along: the icon moves between the item and
// the tray and is never shown in two places or none (Waiting) once the bus has answered.
TEST(SniPlace, FollowsTheWatcher) {
  Facts f;
  f.busAnswered = true;
  f.trayManager = true;
  f.docked = true;
  EXPECT_EQ("xembed", Name(sni::Choose(f)));
  f.watcher = f.host = true;
  EXPECT_EQ("item", Name(sni::Choose(f)));
  f.docked = false;  // withdrawn from the tray as the item registered
  EXPECT_EQ("item", Name(sni::Choose(f)));
  f.watcher = f.host = false;
  EXPECT_EQ("xembed", Name(sni::Choose(f))) << "offered to the tray again, at once";
  f.trayManager = false;
  EXPECT_EQ("corner", Name(sni::Choose(f))) << "no tray either: the corner, without waiting";
}

// The pixel map's palette index at (x, y) of the main icon.
std::uint8_t At(int x, int y) { return res::kIconPixels[y * res::kIconSize + x]; }

// A pixel as its bytes in hex, alpha first; a transparent one as "00" alone (its colour does not matter).
std::string Hex(std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  if (a == 0) return "00";
  char out[9];
  std::snprintf(out, sizeof out, "%02X%02X%02X%02X", a, r, g, b);
  return out;
}

// What a palette index of the icon must become.
std::string Argb(std::uint8_t v) {
  if (v == res::kIconTransparent) return "00";
  return v == res::kIconWhite ? "FFFFFFFF" : "FF000000";
}

std::string Pixel(const sni::Pixmap& p, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) + static_cast<std::size_t>(x)) * 4;
  return Hex(p.argb[i], p.argb[i + 1], p.argb[i + 2], p.argb[i + 3]);
}

TEST(SniPixmap, EverySizeInNetworkOrderArgb) {
  const std::vector<sni::Pixmap> all = sni::IconPixmaps(res::kIconPixels, res::kIconSize);
  ASSERT_EQ(std::size(sni::kPixmapSizes), all.size());
  for (std::size_t k = 0; k < all.size(); ++k) {
    const sni::Pixmap& p = all[k];
    const int size = sni::kPixmapSizes[k];
    ASSERT_EQ(size, p.width);
    ASSERT_EQ(size, p.height);
    ASSERT_EQ(static_cast<std::size_t>(size * size * 4), p.argb.size()) << size;
    // Each pixel is the icon's pixel under it (nearest), alpha first, then red, green, blue.
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x)
        ASSERT_EQ(Argb(At(x * res::kIconSize / size, y * res::kIconSize / size)), Pixel(p, x, y))
            << "size " << size << " at " << x << "," << y;
  }
}

TEST(SniPixmap, TheFaceIsThere) {
  // The icon itself has all three: transparent corners, a black face, white lines.
  const sni::Pixmap p = sni::IconPixmap(res::kIconPixels, res::kIconSize, res::kIconSize);
  int clear = 0;
  int black = 0;
  int white = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const std::string px = Pixel(p, x, y);
      clear += px == "00";
      black += px == "FF000000";
      white += px == "FFFFFFFF";
    }
  EXPECT_EQ("00", Pixel(p, 0, 0)) << "a transparent corner";
  EXPECT_GT(clear, 0);
  EXPECT_GT(black, white) << "a black face with white lines";
  EXPECT_GT(white, 0);
  EXPECT_EQ(p.width * p.height, clear + black + white);
}

TEST(SniPixmap, NothingToDrawGivesAnEmptyPixmap) {
  for (const int size : {0, -16}) {
    const sni::Pixmap p = sni::IconPixmap(res::kIconPixels, res::kIconSize, size);
    EXPECT_EQ(0, p.width);
    EXPECT_TRUE(p.argb.empty());
  }
  EXPECT_TRUE(sni::IconPixmap(nullptr, res::kIconSize, 16).argb.empty());
}

TEST(SniClick, HostRequestsAreTheClicksOfTheXEmbedIcon) {
  struct Case {
    const char* method;
    bool click;
    std::uint32_t press, release;
  };
  const Case cases[] = {
      {"Activate", true, native::WM_LBUTTONDOWN, native::WM_LBUTTONUP},
      {"ContextMenu", true, native::WM_RBUTTONDOWN, native::WM_RBUTTONUP},
      {"SecondaryActivate", true, native::WM_RBUTTONDOWN, native::WM_RBUTTONUP},
      {"Scroll", false, 0, 0},
      {"activate", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    const auto got = sni::ClickMessages(c.method);
    ASSERT_EQ(c.click, got.has_value()) << c.method;
    if (got) {
      EXPECT_EQ(c.press, got->first) << c.method;
      EXPECT_EQ(c.release, got->second) << c.method;
    }
  }
}

}  // namespace
