// Tests of conShowBlock: the final frame, the number of opening steps (through
// the sleeps they take), the shadow at the screen's edges and clipping.

#include <vector>

#include <gtest/gtest.h>

#include "console/console_internal.h"
#include "pc/sleep.h"
#include "pc/video.h"

namespace {

TextCell* screen() { return pc::textBuffer(pc::kColourTextSegment); }
TextCell cellAt(int column, int row) { return screen()[row * 80 + column]; }

// The screen before each block: '.' in blinking yellow on red, so that the
// shadow's darkening shows in every attribute bit.
constexpr TextCell kBackground = 0xCE2E;
constexpr TextCell kShadowed = 0x062E;

// An image of `rows` rows (the last one `lastRowCells` long) whose every
// cell is distinct.
std::vector<CellImage> makeImage(int rows, int lastRowCells) {
  std::vector<CellImage> image(static_cast<size_t>((rows - 1) * 80 + lastRowCells));
  for (size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<CellImage>(((0x10 + i / 80) << 8) | (0x21 + i % 90));
  return image;
}

class ShowBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::resetVideoForTest();
    pc::skipSleepsForTest(true);
    conResetForTest();
    for (int i = 0; i < 2000; ++i) screen()[i] = kBackground;
    sleptBefore_ = pc::millisecondsSleptForTest();
  }
  uint64_t slept() const { return pc::millisecondsSleptForTest() - sleptBefore_; }

  uint64_t sleptBefore_ = 0;
};

// Checks every screen cell: inside the block the image cell, in the shadow
// the darkened background, elsewhere the background untouched.
void expectBlock(const std::vector<CellImage>& image, int x1, int y1, int dc, int dr, int w,
                 int h, int rightShadowColumns, bool bottomShadow) {
  const int right = dc + w - 1;
  const int bottom = dr + h - 1;
  for (int row = 0; row < 25; ++row) {
    for (int column = 0; column < 80; ++column) {
      TextCell expected = kBackground;
      if (column >= dc && column <= right && row >= dr && row <= bottom) {
        expected = image[(y1 + row - dr) * 80 + x1 + column - dc];
      } else if (bottomShadow && row == bottom + 1 && column >= dc + 2 && column <= right) {
        expected = kShadowed;
      } else if (column > right && column <= right + rightShadowColumns && row >= dr + 1 &&
                 row <= bottom + 1) {
        expected = kShadowed;
      }
      ASSERT_EQ(expected, cellAt(column, row)) << "column " << column << " row " << row;
    }
  }
}

TEST_F(ShowBlockTest, FatalBoxOpensInSeventeenSteps) {
  const std::vector<CellImage> image = makeImage(9, 67);  // exactly 707 cells
  pc::setVideoModeForTest(3);
  conShowBlock(image.data(), 0, 0, 66, 8, 7, 8);
  EXPECT_EQ(170u, slept());
  expectBlock(image, 0, 0, 7, 8, 67, 9, 2, true);
  // Row 17 from column 9 to 73, columns 74-75 of rows 9-17.
  EXPECT_EQ(kBackground, cellAt(8, 17));
  EXPECT_EQ(kShadowed, cellAt(9, 17));
  EXPECT_EQ(kShadowed, cellAt(75, 17));
  EXPECT_EQ(kBackground, cellAt(74, 8));
  EXPECT_EQ(kBackground, cellAt(76, 12));
}

// A small image whose cells name their place: character 'a' + column,
// attribute 0x10 + row.
std::vector<CellImage> namedImage(int rows) {
  std::vector<CellImage> image(static_cast<size_t>(rows * 80));
  for (size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<CellImage>(((0x10 + i / 80) << 8) | ('a' + i % 80));
  return image;
}

CellImage named(int column, int row) {
  return static_cast<CellImage>(((0x10 + row) << 8) | ('a' + column));
}

struct PlacedCell {
  int column, row;
  CellImage cell;
};

// Only the listed cells differ from the background.
void expectOnly(const std::vector<PlacedCell>& cells) {
  std::vector<TextCell> expected(2000, kBackground);
  for (const PlacedCell& p : cells) expected[p.row * 80 + p.column] = p.cell;
  for (int i = 0; i < 2000; ++i)
    ASSERT_EQ(expected[i], screen()[i]) << "column " << i % 80 << " row " << i / 80;
}

TEST_F(ShowBlockTest, FirstFrameOfAnEvenBlockShowsItsCorners) {
  // 6 x 4 at column 10, row 5: the first step shows two columns and one row
  // of each corner around the centre (13, 7).
  const std::vector<CellImage> image = namedImage(4);
  conShowBlockFrame(image.data(), 0, 0, 5, 3, 10, 5, 2, 1);
  expectOnly({{11, 6, named(0, 0)}, {12, 6, named(1, 0)}, {13, 6, named(4, 0)},
              {14, 6, named(5, 0)}, {11, 7, named(0, 3)}, {12, 7, named(1, 3)},
              {13, 7, named(4, 3)}, {14, 7, named(5, 3)}});
}

TEST_F(ShowBlockTest, OverlappingRunsOfAnOddBlockKeepTheLaterOnes) {
  // 5 x 3 at the top-left corner: the first step's four runs all land on row
  // 1 and overlap at column 2, where the last run's cell stays.
  const std::vector<CellImage> image = namedImage(3);
  conShowBlockFrame(image.data(), 0, 0, 4, 2, 0, 0, 2, 1);
  expectOnly({{1, 1, named(0, 2)}, {2, 1, named(3, 2)}, {3, 1, named(4, 2)}});
}

TEST_F(ShowBlockTest, MiddleFrameSqueezesOutTheCentre) {
  // 10 x 6 of an image at (2, 1)-(11, 6), shown at column 0, row 0, second
  // step: four columns and two rows of each corner around (5, 3).
  const std::vector<CellImage> image = namedImage(7);
  conShowBlockFrame(image.data(), 2, 1, 11, 6, 0, 0, 4, 2);
  std::vector<PlacedCell> cells;
  for (int s = 0; s < 2; ++s) {
    for (int n = 0; n < 4; ++n) {
      cells.push_back({1 + n, 1 + s, named(2 + n, 1 + s)});
      cells.push_back({5 + n, 1 + s, named(8 + n, 1 + s)});
      cells.push_back({1 + n, 3 + s, named(2 + n, 5 + s)});
      cells.push_back({5 + n, 3 + s, named(8 + n, 5 + s)});
    }
  }
  expectOnly(cells);
}

TEST_F(ShowBlockTest, StepCounts) {
  const std::vector<CellImage> image = makeImage(25, 80);
  const struct {
    int w, h;
    uint64_t steps;
  } cases[] = {{1, 1, 1}, {2, 1, 1}, {3, 3, 2}, {10, 10, 5}, {80, 2, 20}, {6, 25, 13}};
  for (const auto& c : cases) {
    uint64_t before = slept();
    conShowBlock(image.data(), 0, 0, static_cast<int16_t>(c.w - 1),
                 static_cast<int16_t>(c.h - 1), 0, 0);
    EXPECT_EQ(c.steps * 10, slept() - before) << c.w << "x" << c.h;
  }
}

TEST_F(ShowBlockTest, ShadowAtTheScreenEdges) {
  const std::vector<CellImage> image = makeImage(25, 80);
  const struct {
    int dc, dr, w, h;
    int rightShadowColumns;
    bool bottomShadow;
  } cases[] = {
      {70, 3, 8, 5, 2, true},    // right column 77
      {70, 3, 9, 5, 1, true},    // right column 78
      {70, 3, 10, 5, 0, true},   // right column 79
      {10, 19, 6, 5, 2, true},   // bottom row 23
      {10, 20, 6, 5, 2, false},  // bottom row 24
      {0, 0, 80, 25, 0, false},  // the whole screen
      {40, 12, 1, 1, 2, true},   // a single cell
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.dc << "," << c.dr);
    for (int i = 0; i < 2000; ++i) screen()[i] = kBackground;
    conShowBlock(image.data(), 0, 0, static_cast<int16_t>(c.w - 1),
                 static_cast<int16_t>(c.h - 1), static_cast<int16_t>(c.dc),
                 static_cast<int16_t>(c.dr));
    expectBlock(image, 0, 0, c.dc, c.dr, c.w, c.h, c.rightShadowColumns, c.bottomShadow);
  }
}

TEST_F(ShowBlockTest, RectangleInsideTheImage) {
  const std::vector<CellImage> image = makeImage(5, 10);  // last cell is (9, 4)
  conShowBlock(image.data(), 4, 2, 9, 4, 20, 6);
  expectBlock(image, 4, 2, 20, 6, 6, 3, 2, true);
}

TEST_F(ShowBlockTest, LeavesCursorWindowColourAndTargetAlone) {
  std::vector<TextCell> target(2000, 0);
  conSetWindow(target.data(), 1, 2, 30, 9, 0);
  conSetColor(0x4E);
  conLocate(5, 6);
  const std::vector<CellImage> image = makeImage(3, 5);
  conShowBlock(image.data(), 0, 0, 4, 2, 40, 10);
  EXPECT_EQ(image[0], cellAt(40, 10));
  EXPECT_EQ(std::vector<TextCell>(2000, 0), target);
  EXPECT_EQ(5, pc::videoState().cursorColumn);
  EXPECT_EQ(6, pc::videoState().cursorRow);
  EXPECT_EQ(0x4E, conCurrentAttributeForTest());
  conPrintf("w");
  EXPECT_EQ(0x4E77, target[6 * 80 + 5]);
}

TEST_F(ShowBlockTest, DestinationOffTheScreenIsClipped) {
  const std::vector<CellImage> image = makeImage(10, 20);
  conShowBlock(image.data(), 0, 0, 19, 9, 70, 20);
  EXPECT_EQ(image[0], cellAt(70, 20));
  EXPECT_EQ(image[4 * 80 + 9], cellAt(79, 24));
  conShowBlock(image.data(), 0, 0, 19, 9, -5, -3);
  EXPECT_EQ(image[3 * 80 + 5], cellAt(0, 0));
  EXPECT_EQ(image[9 * 80 + 19], cellAt(14, 6));
  EXPECT_EQ(kShadowed, cellAt(15, 7));
}

TEST_F(ShowBlockTest, EmptyRectangleShowsNothing) {
  const std::vector<CellImage> image = makeImage(2, 80);
  conShowBlock(image.data(), 5, 0, 4, 1, 0, 0);
  conShowBlock(image.data(), 0, 1, 4, 0, 0, 0);
  conShowBlock(image.data(), -1, 0, 4, 1, 0, 0);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(kBackground, screen()[i]) << i;
  EXPECT_EQ(0u, slept());
}

}  // namespace
