// The generated pictures against their description: the miniature desktop and the angry-face icon.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "app/native/platform.h"
#include "wk_resources.h"

namespace {

// Checks two picture resources pixel by pixel against fixed coordinates and shape rules. Desktop
// tests read palette indices through At, which goes through the drawing interface, and total them
// over inclusive boxes with Count and Only. Icon tests read one array entry per pixel and sort
// pixels into surround, rim and inner features before judging shape. The enumerators are palette
// indices, so their order has to agree with the palette table that the first test pins down.
enum Colour : int {
  kBlack = 0,
  kMaroon = 1,
  kGreen = 2,
  kOlive = 3,
  kNavy = 4,
  kPurple = 5,
  kTeal = 6,
  kSilver = 7,
  kGrey = 8,
  kRed = 9,
  kLime = 10,
  kYellow = 11,
  kBlue = 12,
  kFuchsia = 13,
  kAqua = 14,
  kWhite = 15,
};

// Read through the interface the program draws with, so a stride mismatch shows up here.
native::Picture4 Desktop() {
  // The palette span has a fixed extent of 16, so a palette array of another length does not
  // compile.
  return {res::kDesktopWidth, res::kDesktopHeight, std::span<const std::uint8_t>(res::kDesktopBits),
          std::span<const native::Color, 16>(res::kPalette16)};
}

// Callers keep x in 0..119 and y in 0..79; boxes that reach past an icon are clamped before they
// get here.
int At(int x, int y) { return Desktop().Index(x, y); }

// Inclusive pixel rectangle.
struct Box {
  int x0, y0, x1, y1;
};

// Both ends of the box are included, so a box with x0 equal to x1 is one column wide. A reversed
// box counts nothing.
int Count(const Box& b, int colour) {
  int n = 0;
  for (int y = b.y0; y <= b.y1; ++y)
    for (int x = b.x0; x <= b.x1; ++x) n += At(x, y) == colour;
  return n;
}

// An area holding just one of the allowed colours passes too, so callers pair this with a Count
// that proves the expected colour is present.
bool Only(const Box& b, std::initializer_list<int> allowed) {
  for (int y = b.y0; y <= b.y1; ++y)
    for (int x = b.x0; x <= b.x1; ++x)
      if (std::find(allowed.begin(), allowed.end(), At(x, y)) == allowed.end()) return false;
  return true;
}

TEST(DesktopPicture, FormatMatchesTheDrawingInterface) {
  EXPECT_EQ(res::kDesktopWidth, 120);
  EXPECT_EQ(res::kDesktopHeight, 80);
  EXPECT_EQ(res::kDesktopStride, Desktop().Stride());
  // Two pixels share a byte, so a row of 120 takes 60 bytes, and 80 rows take 4800.
  EXPECT_EQ(sizeof(res::kDesktopBits), static_cast<std::size_t>(60 * 80));
  // Red sits in the low byte and blue in the high one: index 9, kRed, is 0x0000FF and index 12,
  // kBlue, is 0xFF0000.
  const std::array<std::uint32_t, 16> standard = {
      0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0,
      0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
  for (std::size_t i = 0; i < standard.size(); ++i)
    EXPECT_EQ(res::kPalette16[i], standard[i]) << "palette index " << i;
}

TEST(DesktopPicture, PlainAreasHaveOneColour) {
  struct Case {
    const char* what;
    Box box;
    int colour;
  };
  // The first box lies inside the second, so a stray pixel under the label is reported under both
  // names.
  const Case cases[] = {
      {"under the quit label", {71, 55, 102, 66}, kMaroon},
      {"right of column 55 above the taskbar", {56, 0, 119, 72}, kMaroon},
      {"third icon column of the last two rows", {43, 38, 55, 72}, kMaroon},
      {"taskbar top line", {0, 73, 119, 73}, kGrey},
      {"taskbar row above the button", {0, 74, 119, 74}, kSilver},
      {"taskbar row below the button", {0, 79, 119, 79}, kSilver},
      {"taskbar left of the button", {0, 75, 0, 78}, kSilver},
      {"taskbar right of the button", {15, 75, 119, 78}, kSilver},
      {"start button top edge", {1, 75, 14, 75}, kGrey},
      {"start button bottom edge", {1, 78, 14, 78}, kGrey},
      {"start button left edge", {1, 75, 1, 78}, kGrey},
      {"start button right edge", {14, 75, 14, 78}, kGrey},
  };
  for (const Case& c : cases) {
    const Box& b = c.box;
    // The +1 terms follow from inclusive corners: right of the button is (119 - 15 + 1) * (78 - 75
    // + 1) = 420 pixels, and all of them must match.
    const int area = (b.x1 - b.x0 + 1) * (b.y1 - b.y0 + 1);
    EXPECT_EQ(Count(b, c.colour), area) << c.what;
  }
}

TEST(DesktopPicture, StartButtonCarriesFlagAndWord) {
  struct Pixel {
    int x, y, colour;
  };
  // The button's one-pixel frame leaves columns 2..13 and rows 76..77 free. The flag takes columns
  // 2 and 3, the word the other ten.
  const Pixel flag[] = {{2, 76, kYellow}, {3, 76, kLime}, {2, 77, kRed}, {3, 77, kBlue}};
  for (const Pixel& p : flag) EXPECT_EQ(At(p.x, p.y), p.colour) << "flag at " << p.x << "," << p.y;

  const Box word{4, 76, 13, 77};
  EXPECT_GE(Count(word, kBlack), 3) << "black pixels suggesting the word";
  EXPECT_TRUE(Only(word, {kBlack, kGrey}));
  // The word is the only black on the taskbar.
  EXPECT_EQ(Count({0, 73, 119, 79}, kBlack), Count(word, kBlack));
}

// x and y are the top left corner of a 9 x 9 cell.
struct IconCell {
  int x, y;
  bool captioned;
};
// Columns are 20 pixels apart. The last two rows have no third icon, which agrees with the plain
// maroon box starting at column 43.
constexpr IconCell kIcons[] = {
    {5, 0, true},   {25, 0, true},  {45, 0, true},   // first row
    {5, 21, true},  {25, 21, true}, {45, 21, true},  // second row
    {5, 41, true},  {25, 41, true},                  // third row: first and second column
    {5, 62, false}, {25, 62, false},                 // last row, without captions
};

TEST(DesktopPicture, EachIconIsDrawnInWhiteAndBlack) {
  for (const IconCell& c : kIcons) {
    const Box cell{c.x, c.y, c.x + 8, c.y + 8};
    EXPECT_GT(Count(cell, kWhite), 0) << "icon at " << c.x << "," << c.y;
    EXPECT_GT(Count(cell, kBlack), 0) << "icon at " << c.x << "," << c.y;
    // About 9 x 9, inside its cell: the neighbourhood shows nothing left or right of it.
    int x0 = 119, x1 = 0, y0 = 79, y1 = 0;
    // The search is four columns wider than the cell on each side, so spill-over is seen, yet
    // neighbours stay apart: the icon at 5 is searched over 1..17, the one at 25 over 21..37. An
    // all-maroon area leaves x0 at 119 and x1 at 0, which fails the width check.
    for (int y = c.y; y <= c.y + 8; ++y)
      for (int x = std::max(0, c.x - 4); x <= c.x + 12; ++x)
        if (At(x, y) != kMaroon) {
          x0 = std::min(x0, x), x1 = std::max(x1, x);
          y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    EXPECT_GE(x0, c.x) << "icon at " << c.x << "," << c.y;
    EXPECT_LE(x1, c.x + 8) << "icon at " << c.x << "," << c.y;
    // With the two edge checks above, this allows a width of 7 to 9 pixels.
    EXPECT_GE(x1 - x0 + 1, 7) << "icon at " << c.x << "," << c.y;
    EXPECT_GE(y1 - y0 + 1, 7) << "icon at " << c.x << "," << c.y;
  }
}

TEST(DesktopPicture, IconsTouchEveryAccentColourAndNothingElse) {
  // The box stops above the taskbar, whose flag uses lime and yellow and whose surface is silver
  // and grey. Black, white and maroon are in neither list because icons, captions and background
  // use them.
  const Box icons{0, 0, 55, 72};
  for (int colour : {kNavy, kBlue, kRed, kTeal, kGreen, kOlive, kPurple})
    EXPECT_GT(Count(icons, colour), 0) << "accent colour " << colour;
  for (int colour : {kLime, kYellow, kFuchsia, kAqua, kSilver, kGrey})
    EXPECT_EQ(Count(icons, colour), 0) << "colour " << colour << " is not an icon colour";
}

TEST(DesktopPicture, CaptionsOfWhiteDotsStandUnderTheFirstThreeRows) {
  // For an icon at row 0 the band covers rows 9..14, clear of the next icons at row 21. For the
  // last row it is cut to 71..72 so that it does not run into the taskbar.
  for (const IconCell& c : kIcons) {
    // Below the icon, as wide as a caption may reach on either side.
    const Box band{std::max(0, c.x - 4), c.y + 9, c.x + 12, std::min(72, c.y + 14)};
    if (c.captioned) {
      // This has to accompany the colour check below, which a band of plain maroon would also
      // pass.
      EXPECT_GT(Count(band, kWhite), 0) << "caption under " << c.x << "," << c.y;
      EXPECT_TRUE(Only(band, {kWhite, kMaroon})) << "caption under " << c.x << "," << c.y;
      // Dots, not a bar: every caption line has gaps.
      for (int y = band.y0; y <= band.y1; ++y) {
        const Box line{band.x0, y, band.x1, y};
        const int white = Count(line, kWhite);
        // Rows of the band without dots are skipped; past this point first and last are sure to be
        // set.
        if (white == 0) continue;
        int first = band.x1, last = band.x0;
        for (int x = band.x0; x <= band.x1; ++x)
          if (At(x, y) == kWhite) first = std::min(first, x), last = std::max(last, x);
        // White at columns 3, 5 and 7 gives 3 dots over a span of 5 and passes; five adjacent dots
        // give 5 over 5 and fail.
        EXPECT_LT(white, last - first + 1) << "caption line " << y << " under " << c.x;
        EXPECT_GE(last - first + 1, 5) << "caption line " << y << " under " << c.x;
      }
    } else {
      EXPECT_EQ(Count(band, kWhite), 0) << "no caption under " << c.x << "," << c.y;
    }
  }
}

// ---- The main icon ---------------------------------------------------------------------------

constexpr int kN = res::kIconSize;

// Row-major without a range check: (2, 1) is entry 18 at size 16. Code that may step over the edge
// asks Outside first.
int Icon(int x, int y) { return res::kIconPixels[y * kN + x]; }

bool Outside(int x, int y) {
  // The range tests must stay ahead of the Icon call, since short-circuiting is what prevents a
  // read beyond the array.
  return x < 0 || y < 0 || x >= kN || y >= kN || Icon(x, y) == res::kIconTransparent;
}

// A face pixel with a side on the transparent surround (or the image edge) is on its outline.
bool OnRim(int x, int y) {
  // Only the four sides count, not diagonals. The pixel itself is not tested, so callers first
  // make sure it belongs to the face.
  return Outside(x - 1, y) || Outside(x + 1, y) || Outside(x, y - 1) || Outside(x, y + 1);
}

struct Pt {
  int x, y;
};

// White pixels inside the face (not on its rim), in the given rows.
std::vector<Pt> Features(int y0, int y1) {
  std::vector<Pt> out;
  for (int y = y0; y <= y1; ++y)
    for (int x = 0; x < kN; ++x)
      if (Icon(x, y) == res::kIconWhite && !OnRim(x, y)) out.push_back({x, y});
  return out;
}

// Mean row of the points in column x; -1 when there are none.
double MeanY(const std::vector<Pt>& pts, int x) {
  int sum = 0, n = 0;
  for (const Pt& p : pts)
    if (p.x == x) sum += p.y, ++n;
  // The cast keeps halves: rows 10 and 11 average 10.5. Real rows are never negative, so -1 cannot
  // be mistaken for a mean.
  return n ? static_cast<double>(sum) / n : -1.0;
}

TEST(MainIcon, TwoColoursWithTransparentCorners) {
  EXPECT_EQ(kN, 16);
  for (int i = 0; i < kN * kN; ++i)
    EXPECT_LE(res::kIconPixels[i], res::kIconWhite) << "pixel " << i;
  for (Pt c : {Pt{0, 0}, Pt{kN - 1, 0}, Pt{0, kN - 1}, Pt{kN - 1, kN - 1}})
    EXPECT_EQ(Icon(c.x, c.y), res::kIconTransparent) << c.x << "," << c.y;
}

TEST(MainIcon, BlackFaceWithWhiteOutline) {
  int black = 0, white = 0;
  for (int y = 0; y < kN; ++y)
    for (int x = 0; x < kN; ++x) {
      // Transparent pixels must be dropped first, because OnRim is also true for those and the
      // outline check would then fail on them.
      if (Outside(x, y)) continue;
      if (OnRim(x, y)) {
        EXPECT_EQ(Icon(x, y), res::kIconWhite) << "outline at " << x << "," << y;
      } else {
        (Icon(x, y) == res::kIconBlack ? black : white)++;
      }
    }
  // Rim pixels are in neither total, so the white here is just the eyes, the mouth and any other
  // inner marks.
  EXPECT_GT(black, 2 * white) << "the face is mostly black";
  EXPECT_EQ(Icon(kN / 2, kN / 2), res::kIconBlack);
  EXPECT_EQ(Icon(kN / 2 - 1, kN / 2 - 1), res::kIconBlack);
  // Round: each row of the face is one unbroken span, wider in the middle than at the ends.
  auto width = [](int y) {
    int first = kN, last = -1;
    for (int x = 0; x < kN; ++x)
      if (!Outside(x, y)) first = std::min(first, x), last = std::max(last, x);
    // The hole check runs inside the lambda, so it covers just the rows whose width is asked for.
    for (int x = first; x <= last; ++x) EXPECT_FALSE(Outside(x, y)) << "hole in row " << y;
    return last - first + 1;
  };
  EXPECT_LT(width(0), width(kN / 2));
  EXPECT_LT(width(kN - 1), width(kN / 2));
}

TEST(MainIcon, AngrySlantedEyes) {
  const auto eyes = Features(0, kN / 2 - 1);
  std::vector<Pt> left, right;
  // Columns 0..7 go to the left eye and 8..15 to the right.
  for (const Pt& p : eyes) (p.x < kN / 2 ? left : right).push_back(p);
  // These must stop the test, since span dereferences the iterators it gets and an empty list has
  // no element to point at.
  ASSERT_FALSE(left.empty());
  ASSERT_FALSE(right.empty());
  auto span = [](const std::vector<Pt>& pts) {
    auto [lo, hi] = std::minmax_element(pts.begin(), pts.end(),
                                        [](const Pt& a, const Pt& b) { return a.x < b.x; });
    return std::pair{lo->x, hi->x};
  };
  // Both eyes slope down towards the nose.
  const auto [l0, l1] = span(left);
  // An eye one column wide has no slope, as both means below would come from the same column.
  ASSERT_LT(l0, l1);
  // Rows grow downwards, so the smaller mean is the higher end. The inner end is the last column
  // for the left eye but the first for the right, hence the opposite comparison there.
  EXPECT_LT(MeanY(left, l0), MeanY(left, l1)) << "left eye: inner end lower";
  const auto [r0, r1] = span(right);
  ASSERT_LT(r0, r1);
  EXPECT_GT(MeanY(right, r0), MeanY(right, r1)) << "right eye: inner end lower";
}

TEST(MainIcon, FrowningMouth) {
  const auto mouth = Features(kN / 2, kN - 1);
  ASSERT_FALSE(mouth.empty());
  int lo = kN, hi = -1;
  for (const Pt& p : mouth) lo = std::min(lo, p.x), hi = std::max(hi, p.x);
  // The mouth has to reach beyond the two centre columns, 7 and 8, so that its ends are distinct
  // from the middle compared below.
  EXPECT_LT(lo, kN / 2 - 1);
  EXPECT_GT(hi, kN / 2);
  // Corners droop: the middle of the mouth is higher than both ends.
  for (int x : {kN / 2 - 1, kN / 2}) {
    const double middle = MeanY(mouth, x);
    // A centre column without mouth pixels gives -1, which would count as higher than both ends
    // and let the next two checks pass.
    ASSERT_GE(middle, 0.0) << "the mouth crosses column " << x;
    EXPECT_LT(middle, MeanY(mouth, lo));
    EXPECT_LT(middle, MeanY(mouth, hi));
  }
}

}  // namespace
