// Renders the main icon (resources/icon.txt, through the generated res::kIconPixels) as the PNG files of
// the desktop's icon theme:
//
//   wk-icon-png <out.png> <size>
//
// The icon is pixel art: every source pixel becomes a square of whole screen pixels (nearest neighbour by an
// integer factor), so no edge is blurred and no row or column comes out wider than its neighbours. A size
// that is not a multiple of 16 (22, 24) gets the largest whole factor, centred on a transparent canvas, as
// panel-sized icons usually are.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "wk_resources.h"

namespace {

constexpr int kMaxSize = 1024;

struct Rgba {
  std::uint8_t r, g, b, a;
};

Rgba Colour(std::uint8_t v) {
  switch (v) {
    case res::kIconBlack: return {0, 0, 0, 255};
    case res::kIconWhite: return {255, 255, 255, 255};
    default: return {0, 0, 0, 0};
  }
}

// One row of RGBA bytes per line of the image.
std::vector<std::vector<std::uint8_t>> Render(int size) {
  const int factor = size / res::kIconSize;
  const int offset = (size - factor * res::kIconSize) / 2;
  std::vector<std::vector<std::uint8_t>> rows(static_cast<std::size_t>(size),
                                              std::vector<std::uint8_t>(static_cast<std::size_t>(size) * 4, 0));
  for (int y = 0; y < factor * res::kIconSize; ++y) {
    for (int x = 0; x < factor * res::kIconSize; ++x) {
      const Rgba c = Colour(res::kIconPixels[(y / factor) * res::kIconSize + x / factor]);
      std::uint8_t* p = &rows[static_cast<std::size_t>(offset + y)][static_cast<std::size_t>(offset + x) * 4];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = c.a;
    }
  }
  return rows;
}

bool WritePng(const char* path, int size) {
  std::vector<std::vector<std::uint8_t>> rows = Render(size);
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());

  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) {
    std::perror(path);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::fclose(f);
    return false;
  }
  // libpng reports its errors by longjmp; nothing with a destructor lives between here and the calls below.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    std::fprintf(stderr, "wk-icon-png: cannot write %s\n", path);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 9);
  // No time chunk: the same map gives the same bytes.
  png_write_info(png, info);
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  if (std::fclose(f) != 0) {
    std::perror(path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wk-icon-png <out.png> <size>\n");
    return 2;
  }
  char* end = nullptr;
  const long size = std::strtol(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || size < res::kIconSize || size > kMaxSize) {
    std::fprintf(stderr, "wk-icon-png: size %s: a whole number from %d to %d\n", argv[2], res::kIconSize, kMaxSize);
    return 2;
  }
  if (!WritePng(argv[1], static_cast<int>(size))) {
    std::remove(argv[1]);  // no half-written icon for the next build step to take as done
    return 1;
  }
  return 0;
}
