/*
 * Draws the window icon in code, pixel by pixel, into an RGBA buffer. The rounded background is
 * filled first and the box lines go over it, since a later pixel simply replaces an earlier one.
 */
#include "shell/app/window_icon.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace shell {
namespace {

constexpr int kSize = 512;
constexpr int kCornerRadius = 96;

// Starts fully transparent; every pixel put becomes opaque, so whatever is never drawn stays
// see-through.
struct Canvas {
  std::vector<std::uint8_t> rgba = std::vector<std::uint8_t>(kSize * kSize * 4, 0);
  void put(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // Clipping here lets a thick pen overlap the edge without writing outside the buffer.
    if (x < 0 || y < 0 || x >= kSize || y >= kSize) return;
    std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * kSize + x) * 4];
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = 255;
  }
  // A line of the given thickness between two points (square pen).
  void line(int x0, int y0, int x1, int y1, int thickness) {
    // Stepping along the longer axis moves at most one pixel per step on either axis, so lines
    // have no gaps. Equal end points give zero steps and one dab of the pen, with the division
    // skipped.
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= steps; ++i) {
      const int x = x0 + (steps == 0 ? 0 : (x1 - x0) * i / steps);
      const int y = y0 + (steps == 0 ? 0 : (y1 - y0) * i / steps);
      // Both ends are included, so thickness 14 runs from -7 to 7 and covers 15 pixels, and 7
      // covers 7.
      for (int dy = -thickness / 2; dy <= thickness / 2; ++dy) {
        for (int dx = -thickness / 2; dx <= thickness / 2; ++dx) put(x + dx, y + dy, 0x26, 0x2b, 0x33);
      }
    }
  }
};

// Measures the distance to the nearest point of the inner square. For (0, 0) that is (96, 96):
// 9216 + 9216 exceeds 9216, so it is outside. For (0, 200) only dx counts, and 9216 just fits.
bool inside_rounded_square(int x, int y) {
  const int cx = x < kCornerRadius ? kCornerRadius : (x >= kSize - kCornerRadius ? kSize - kCornerRadius - 1 : x);
  const int cy = y < kCornerRadius ? kCornerRadius : (y >= kSize - kCornerRadius ? kSize - kCornerRadius - 1 : y);
  const int dx = x - cx;
  const int dy = y - cy;
  return dx * dx + dy * dy <= kCornerRadius * kCornerRadius;
}

std::vector<std::uint8_t> draw() {
  Canvas canvas;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      if (inside_rounded_square(x, y)) canvas.put(x, y, 0xe4, 0xe6, 0xea);
    }
  }
  const int t = 14;
  // Front face, top face (the lid) and side face of a box seen from above and to the right.
  canvas.line(120, 210, 330, 210, t);
  canvas.line(120, 210, 120, 400, t);
  canvas.line(120, 400, 330, 400, t);
  canvas.line(330, 210, 330, 400, t);
  canvas.line(120, 210, 190, 140, t);
  canvas.line(330, 210, 400, 140, t);
  canvas.line(190, 140, 400, 140, t);
  canvas.line(400, 140, 400, 330, t);
  canvas.line(330, 400, 400, 330, t);
  // The tape across the lid and down the front.
  canvas.line(200, 210, 270, 140, t / 2);
  canvas.line(250, 210, 320, 140, t / 2);
  canvas.line(200, 210, 200, 270, t / 2);
  canvas.line(250, 210, 250, 270, t / 2);
  canvas.line(200, 270, 250, 270, t / 2);
  return canvas.rgba;
}

}  // namespace

WindowIcon default_window_icon() {
  // Drawn on the first call; later calls reuse the same pixels.
  static const std::vector<std::uint8_t> pixels = draw();
  return WindowIcon{kSize, kSize, pixels};
}

}  // namespace shell
