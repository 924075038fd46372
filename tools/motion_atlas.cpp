// Renders the motion atlas: the track of each of the eight windows over a few hundred ticks on an
// 800 x 600 screen, starting centred, for click counts 0 and 2, straight from the motion rules.
// Usage: motion_atlas OUT.png [ticks]
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "motion/motion_rules.h"

namespace {

// At four screen pixels to one atlas pixel a panel is 200 x 150. The scale should divide both
// screen sizes exactly, because the integer division would otherwise shave the far edge off every
// panel.
constexpr int kScreenW = 800;
constexpr int kScreenH = 600;
constexpr int kScale = 4;  // screen pixels per atlas pixel
constexpr int kPanelW = kScreenW / kScale;
constexpr int kPanelH = kScreenH / kScale;
constexpr int kMargin = 24;   // room for captions added afterwards
constexpr int kGap = 12;
constexpr int kCols = 4;
constexpr int kRows = 4;
constexpr TMotionPoint kCursor{620, 140};  // where window 8 is chased to

struct Rgb {
  std::uint8_t r, g, b;
};

// A row-major pixel buffer. Drawing goes through Put, so the clip rectangle and the image bounds
// are enforced in one place. Rectangles are half-open: x1 and y1 lie just outside, and an empty or
// reversed one draws nothing.
class Image {
 public:
  Image(int w, int h, Rgb bg) : w_(w), h_(h), px_(static_cast<std::size_t>(w * h), bg) {}
  void Put(int x, int y, Rgb c) {
    // The clip may reach far beyond the image, as its default does, so the second test is still
    // needed to keep the index inside px_.
    if (x < clip_[0] || y < clip_[1] || x >= clip_[2] || y >= clip_[3]) return;
    if (x >= 0 && y >= 0 && x < w_ && y < h_) px_[static_cast<std::size_t>(y * w_ + x)] = c;
  }
  // Tracks that leave the screen are cut at the panel's edge.
  void Clip(int x0, int y0, int x1, int y1) { clip_[0] = x0, clip_[1] = y0, clip_[2] = x1, clip_[3] = y1; }
  void NoClip() { Clip(-1 << 20, -1 << 20, 1 << 20, 1 << 20); }
  void Rect(int x0, int y0, int x1, int y1, Rgb c) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) Put(x, y, c);
  }
  void Frame(int x0, int y0, int x1, int y1, Rgb c) {
    Rect(x0, y0, x1, y0 + 1, c);
    Rect(x0, y1 - 1, x1, y1, c);
    Rect(x0, y0, x0 + 1, y1, c);
    Rect(x1 - 1, y0, x1, y1, c);
  }
  void Line(int x0, int y0, int x1, int y1, Rgb c) {
    // The longer axis sets the number of steps, which leaves no holes in the line. From (0,0) to
    // (4,2) there are 4 steps, and y runs 0, 0, 1, 1, 2. When both ends coincide, steps is 0, the
    // divisions are skipped and one pixel is drawn.
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= steps; ++i) {
      const int x = steps ? x0 + (x1 - x0) * i / steps : x0;
      const int y = steps ? y0 + (y1 - y0) * i / steps : y0;
      Put(x, y, c);
    }
  }
  bool WritePng(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, so a failure in any later png call
    // ends here, where the writer and the file are released.
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      std::fclose(f);
      return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w_), static_cast<png_uint_32>(h_), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w_ * 3));
    for (int y = 0; y < h_; ++y) {
      for (int x = 0; x < w_; ++x) {
        const Rgb& c = px_[static_cast<std::size_t>(y * w_ + x)];
        row[static_cast<std::size_t>(x * 3)] = c.r;
        row[static_cast<std::size_t>(x * 3 + 1)] = c.g;
        row[static_cast<std::size_t>(x * 3 + 2)] = c.b;
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only at the close, so a full disk can first show up here
    // and has to count as a failure.
    return std::fclose(f) == 0;
  }

 private:
  int w_, h_;
  std::vector<Rgb> px_;
  int clip_[4] = {-1 << 20, -1 << 20, 1 << 20, 1 << 20};
};

// Stands in for a real window by holding plain numbers. The start is (800 - 122) / 2 = 339 across
// and (600 - 82) / 2 = 259 down.
struct AtlasWindow final : TMotionWindow {
  int left = (kScreenW - 122) / 2, top = (kScreenH - 82) / 2, clicks = 0;
  int GetLeft() const override { return left; }
  void SetLeft(int v) override { left = v; }
  int GetTop() const override { return top; }
  void SetTop(int v) override { top = v; }
  int GetWidth() const override { return 122; }
  int GetHeight() const override { return 82; }
  bool GetVisible() const override { return true; }
  int GetClickCount() const override { return clicks; }
};

struct AtlasInputs final : TMotionInputs {
  std::uint32_t ticks = 700;
  int ScreenWidth() const override { return kScreenW; }
  int ScreenHeight() const override { return kScreenH; }
  TMotionPoint CursorPos() const override { return kCursor; }
  std::uint32_t TickCount() const override { return ticks; }
};

// One tick of window n. The state must be the same object for the whole track, since the rules for
// 1, 2, 7 and 8 are handed it on each call. Only 7 and 8 take k directly; the others can see the
// count through the window.
void Step(int n, AtlasWindow& w, TMotionState& s, const AtlasInputs& in, int k) {
  switch (n) {
    case 1: MoveForm1(w, s, in); break;
    case 2: MoveForm2(w, s, in); break;
    case 3: MoveForm3(w, in); break;
    case 4: MoveForm4(w, in); break;
    case 5: MoveForm5(w, in); break;
    case 6: MoveForm6(w, in); break;
    case 7: MoveForm7(w, s, k); break;
    default: MoveForm8(w, s, in, k); break;
  }
}

// Blue at the start to red at the end, so the direction of travel reads at a glance.
Rgb Ramp(int i, int n) {
  // With n = 300, step 0 gives 0, step 150 gives 127 and step 299 gives 255. A track of one step
  // stays blue, which also avoids dividing by zero.
  const int t = n > 1 ? i * 255 / (n - 1) : 0;
  return {static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(60), static_cast<std::uint8_t>(255 - t)};
}

// Draws one track from a fresh window, state and clock, so panels don't influence each other. The
// border lies one pixel outside the panel and must be drawn before the clip is set.
void Panel(Image& img, int px, int py, int window, int k, int ticks) {
  const Rgb screen{250, 250, 250}, border{90, 90, 90};
  img.Rect(px, py, px + kPanelW, py + kPanelH, screen);
  img.Frame(px - 1, py - 1, px + kPanelW + 1, py + kPanelH + 1, border);
  img.Clip(px, py, px + kPanelW, py + kPanelH);
  AtlasWindow w;
  w.clicks = window >= 7 ? 0 : k;  // windows 7 and 8 follow window 1's count, given below
  TMotionState s;
  AtlasInputs in;
  // Maps a window's top-left corner to the atlas pixel of its centre, 61 and 41 being half of 122
  // and 82. The starting corner (339, 259) becomes (100, 75), the middle of the panel.
  auto at = [&](int sx, int sy, int& ax, int& ay) {
    ax = px + (sx + 61) / kScale;
    ay = py + (sy + 41) / kScale;
  };
  int ax = 0, ay = 0;
  at(w.left, w.top, ax, ay);
  // The starting window, outlined.
  img.Frame(px + w.left / kScale, py + w.top / kScale, px + (w.left + 122) / kScale, py + (w.top + 82) / kScale,
            Rgb{40, 160, 40});
  for (int i = 0; i < ticks; ++i) {
    const int oldL = w.left, oldT = w.top;
    Step(window, w, s, in, k);
    // Advanced after the move, so step i sees a clock of 700 + 50 * i, at the same 50 ms pace as
    // the timer interval of window 1.
    in.ticks += 50;
    int bx = 0, by = 0;
    at(w.left, w.top, bx, by);
    // A wrap is a jump, not a path: no line for it.
    const bool jump = std::abs(w.left - oldL) > kScreenW / 2 || std::abs(w.top - oldT) > kScreenH / 2;
    if (!jump) img.Line(ax, ay, bx, by, Ramp(i, ticks));
    // A 2 x 2 dot marks every step, so a window that stands still or lands after a jump remains
    // visible.
    img.Rect(bx - 1, by - 1, bx + 1, by + 1, Ramp(i, ticks));
    ax = bx;
    ay = by;
  }
  if (window == 8) {
    int cx = 0, cy = 0;
    // Taking off 61 and 41 cancels the centring in at(), so the cross marks the cursor itself:
    // (620, 140) lands at (155, 35) in the panel.
    at(kCursor.x - 61, kCursor.y - 41, cx, cy);
    img.Line(cx - 5, cy, cx + 5, cy, Rgb{0, 0, 0});
    img.Line(cx, cy - 5, cx, cy + 5, Rgb{0, 0, 0});
  }
  // Without this the next panel's background and border would be cut to this panel's area.
  img.NoClip();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.png [ticks]\n", argv[0]);
    return 2;
  }
  // Text that isn't a number gives 0, and the panels then show the starting outline without a
  // track.
  const int ticks = argc > 2 ? std::atoi(argv[2]) : 300;
  const int width = kCols * kPanelW + (kCols - 1) * kGap + 2 * kGap;
  const int height = kRows * (kPanelH + kMargin) + kGap;
  Image img(width, height, Rgb{255, 255, 255});
  // Rows: windows 1-2, 3-4, 5-6, 7-8; in each row count 0 then count 2 for each window.
  for (int window = 1; window <= 8; ++window) {
    const int row = (window - 1) / 2;
    for (int c = 0; c < 2; ++c) {
      // Window 4 with count 2 has row 1 and column 3, which puts its panel at x = 12 + 3 * 212 =
      // 648 and y = 174 + 24 = 198.
      const int col = ((window - 1) % 2) * 2 + c;
      const int px = kGap + col * (kPanelW + kGap);
      const int py = row * (kPanelH + kMargin) + kMargin;
      Panel(img, px, py, window, c == 0 ? 0 : 2, ticks);
    }
  }
  if (!img.WritePng(argv[1])) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("wrote %s (%dx%d, %d ticks per track)\n", argv[1], width, height, ticks);
  return 0;
}
