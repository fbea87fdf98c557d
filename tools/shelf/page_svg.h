// The page's charts as inline SVG, drawn from the numbers alone: no script,
// no request, styled by the page's own classes so that they follow its light
// or dark scheme and print. Each chart has a title, and what it marks is
// marked by a pattern and said in words as well as by colour. Texts given
// here are plain text; they are escaped for the markup.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace shelf {

// One bar: `part` of `value` is drawn hatched (candidates, the plan's).
struct SvgBar {
  std::string label;
  uint64_t value = 0;
  uint64_t part = 0;
  std::string note;  // written after the bar, such as "1.5 GiB"
};

// Horizontal bars, one row each, scaled to the largest value. `id` makes
// the chart's element ids unique in the page.
std::string barChart(const std::string& id, const std::string& title,
                     const std::vector<SvgBar>& bars);

// Vertical columns over time (one per day), labelled below with `label`.
std::string columnChart(const std::string& id, const std::string& title,
                        const std::vector<SvgBar>& columns);

// A grid of cells shaded by their share of the largest, each with its text;
// the marked cells hatched and outlined.
struct SvgGrid {
  std::vector<std::string> rows;     // labels, top to bottom
  std::vector<std::string> columns;  // labels, left to right
  std::vector<std::vector<uint64_t>> values;
  std::vector<std::vector<std::string>> texts;
  std::vector<std::vector<bool>> marked;
  std::string rowHeading, columnHeading;
};

std::string gridChart(const std::string& id, const std::string& title, const SvgGrid& grid);

// `text` with &, <, >, " and ' escaped, for markup.
std::string escapedText(const std::string& text);

}  // namespace shelf
