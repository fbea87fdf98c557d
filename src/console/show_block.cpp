// conShowBlock: copies a rectangle of a stored cell image to the screen so
// that it opens out from its centre, two columns and one row per side at a
// step with a 10 ms pause, then darkens the cells of its shadow. Writes go to
// the screen itself, clipped to its 80 x 25 cells; the cursor, window and
// colour are left alone.

#include <algorithm>

#include "console/console_internal.h"
#include "pc/sleep.h"
#include "pc/video.h"

namespace {

constexpr int kStride = pc::kScreenColumns;
constexpr uint32_t kStepMilliseconds = 10;

struct Geometry {
  int x1, y1, x2, y2;  // image rectangle
  int mc, mr;          // screen centre column and row
  int ow, oh;          // 1 when the width or height is odd
};

// Copies `count` cells of image row `imageRow` from `imageColumn` to the
// screen at `column`, `row`; screen cells off the screen are skipped.
void copyRun(TextCell* screen, const CellImage* image, int imageColumn, int imageRow,
             int column, int row, int count) {
  if (row < 0 || row >= pc::kScreenRows) return;
  const CellImage* from = image + imageRow * kStride + imageColumn;
  for (int n = 0; n < count; ++n) {
    int c = column + n;
    if (c >= 0 && c < pc::kScreenColumns) screen[row * kStride + c] = from[n];
  }
}

// One frame: the four corners of the picture at half extents i by k.
void drawFrame(TextCell* screen, const CellImage* image, const Geometry& g, int i, int k) {
  for (int s = 0; s < k; ++s) {
    int upper = g.mr - k + s + g.oh;
    int lower = g.mr + s;
    int lowerImageRow = g.y2 - k + s + 1;
    copyRun(screen, image, g.x1, g.y1 + s, g.mc - i + g.ow, upper, i);
    copyRun(screen, image, g.x2 - i + 1, g.y1 + s, g.mc, upper, i);
    copyRun(screen, image, g.x1, lowerImageRow, g.mc - i + g.ow, lower, i);
    copyRun(screen, image, g.x2 - i + 1, lowerImageRow, g.mc, lower, i);
  }
}

// Keeps only the foreground colour, without intensity, on black.
void darken(TextCell* screen, int column, int row) {
  if (column < 0 || column >= pc::kScreenColumns || row < 0 || row >= pc::kScreenRows)
    return;
  TextCell& cell = screen[row * kStride + column];
  cell = static_cast<TextCell>(cell & 0x07FFu);
}

void castShadow(TextCell* screen, int left, int top, int right, int bottom) {
  if (bottom <= 23) {
    for (int column = left + 2; column <= right; ++column) darken(screen, column, bottom + 1);
  }
  if (right <= 78) {
    for (int row = top + 1; row <= bottom + 1; ++row) {
      darken(screen, right + 1, row);
      if (right <= 77) darken(screen, right + 2, row);
    }
  }
}

}  // namespace

namespace {

Geometry geometryOf(int left, int top, int right, int bottom, int column, int row) {
  const int width = right - left + 1;
  const int height = bottom - top + 1;
  return Geometry{left,  top, right, bottom, column + width / 2, row + height / 2,
                  width % 2, height % 2};
}

// A rectangle that is empty or reaches before the image has nothing to show.
bool showable(const CellImage* image, int left, int top, int right, int bottom) {
  return image != nullptr && left >= 0 && top >= 0 && right >= left && bottom >= top;
}

}  // namespace

void conShowBlockFrame(const CellImage* image, int16_t left, int16_t top, int16_t right,
                       int16_t bottom, int16_t column, int16_t row, int halfColumns,
                       int halfRows) {
  if (!showable(image, left, top, right, bottom)) return;
  const int width = right - left + 1;
  const int height = bottom - top + 1;
  halfColumns = std::clamp(halfColumns, 0, (width + 1) / 2);
  halfRows = std::clamp(halfRows, 0, (height + 1) / 2);
  drawFrame(conScreenBuffer(), image, geometryOf(left, top, right, bottom, column, row),
            halfColumns, halfRows);
}

void conShowBlock(const CellImage* image, int16_t left, int16_t top, int16_t right,
                  int16_t bottom, int16_t column, int16_t row) {
  TextCell* screen = conScreenBuffer();
  if (!showable(image, left, top, right, bottom)) return;
  const int width = right - left + 1;
  const int height = bottom - top + 1;
  const int halfWidth = (width + 1) / 2;
  const int halfHeight = (height + 1) / 2;
  const Geometry g = geometryOf(left, top, right, bottom, column, row);
  int i = 0;
  int k = 0;
  do {
    i = std::min(i + 2, halfWidth);
    k = std::min(k + 1, halfHeight);
    drawFrame(screen, image, g, i, k);
    pc::sleepMilliseconds(kStepMilliseconds);
  } while (i != halfWidth || k != halfHeight);
  castShadow(screen, column, row, column + width - 1, row + height - 1);
}
