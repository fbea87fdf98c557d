// The picture of the fatal error box: an outer frame in yellow on magenta
// (blinking), a one-cell magenta ring, an inner frame in yellow on red and a
// red interior of 61 x 5 cells. Characters are code page 437 block glyphs.

#include "fatal/fatal_internal.h"

namespace {

constexpr uint8_t kFullBlock = 0xDB;
constexpr uint8_t kUpperHalf = 0xDF;
constexpr uint8_t kLowerHalf = 0xDC;
constexpr uint8_t kOuter = 0xDE;     // yellow on magenta, blinking
constexpr uint8_t kInner = 0x4E;     // yellow on red
constexpr uint8_t kInterior = 0x4F;  // bright white on red
constexpr int kRight = 66;           // last column of the box

constexpr CellImage cell(uint8_t character, uint8_t attribute) {
  return static_cast<CellImage>((attribute << 8) | character);
}

// The inner frame and interior: image rows 1-7, columns 2-64.
constexpr CellImage innerCell(int column, int row) {
  if (column == 2 || column == kRight - 2) return cell(kFullBlock, kInner);
  if (row == 1) return cell(kUpperHalf, kInner);
  if (row == 7) return cell(kLowerHalf, kInner);
  return cell(' ', kInterior);
}

constexpr CellImage boxCell(int column, int row) {
  if (column > kRight) return cell(' ', 0x07);  // stored, never shown
  if (column == 0 || column == kRight) return cell(kFullBlock, kOuter);
  if (row == 0) return cell(kUpperHalf, kOuter);
  if (row == 8) return cell(kLowerHalf, kOuter);
  if (column == 1 || column == kRight - 1) return cell(' ', kOuter);
  return innerCell(column, row);
}

constexpr std::array<CellImage, kFatalBoxCells> makeFatalBox() {
  std::array<CellImage, kFatalBoxCells> image{};
  for (int i = 0; i < kFatalBoxCells; ++i) image[i] = boxCell(i % 80, i / 80);
  return image;
}

}  // namespace

constinit std::array<CellImage, kFatalBoxCells> fatalBoxImage = makeFatalBox();
