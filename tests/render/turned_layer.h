// Where the GPU puts a layer turned about a point of the screen by a whole
// number of quarter turns (roll), worked out pixel by pixel: each pixel's
// centre turns about the point, and the pixel lands where its turned centre
// falls. With whole-pixel places and pivots every centre lands on a centre,
// so the picture is exact.
#pragma once
#include <cstdint>
#include <vector>

struct TurnedLayer {
  std::int64_t x = 0, y = 0;  // screen place of the top-left pixel
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
};

// pixels: w x h at screen (x, y); quarter: roll in quarter turns (any sign);
// (px, py): the pivot on the screen, in whole pixels.
inline TurnedLayer turn_layer(const std::uint32_t* pixels, int w, int h, std::int64_t x, std::int64_t y, int quarter,
                              std::int64_t px, std::int64_t py) {
  const int q = ((quarter % 4) + 4) % 4;
  static const int kCos[4] = {1, 0, -1, 0}, kSin[4] = {0, 1, 0, -1};
  const int c = kCos[q], s = kSin[q];
  // Doubled coordinates: pixel i's centre is 2(x + i) + 1.
  auto land = [&](std::int64_t i, std::int64_t j, std::int64_t* lx, std::int64_t* ly) {
    const std::int64_t dx = 2 * (x + i) + 1 - 2 * px, dy = 2 * (y + j) + 1 - 2 * py;
    *lx = (2 * px + dx * c - dy * s - 1) / 2;
    *ly = (2 * py + dx * s + dy * c - 1) / 2;
  };
  TurnedLayer out;
  std::int64_t ax = 0, ay = 0, bx = 0, by = 0;
  land(0, 0, &ax, &ay);
  land(w - 1, h - 1, &bx, &by);
  out.x = ax < bx ? ax : bx;
  out.y = ay < by ? ay : by;
  out.width = q % 2 ? h : w;
  out.height = q % 2 ? w : h;
  out.pixels.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height), 0);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      std::int64_t lx = 0, ly = 0;
      land(i, j, &lx, &ly);
      out.pixels[static_cast<size_t>((ly - out.y) * out.width + (lx - out.x))] = pixels[static_cast<size_t>(j) * w + i];
    }
  return out;
}
