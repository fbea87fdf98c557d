// The page's charts; see page_svg.h.
#include "tools/shelf/page_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <kainjow/mustache.hpp>

namespace shelf {
namespace {

// Builds each chart as one string of SVG: opening() writes the box, title and hatch pattern, the
// chart function appends shapes and texts, and the closing tag ends it. SVG paints in document
// order, so whatever is appended later lies on top. Coordinates are units of a viewBox this wide,
// not pixels.
constexpr double kWidth = 720;

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// The opening of a chart: its box, its title for assistive technology, and
// the hatch that marks the parts it singles out.
std::string opening(const std::string& id, const std::string& title, double height) {
  // `id` goes into the markup unescaped and names both the title and the hatch pattern, so it must
  // be plain and differ from chart to chart.
  return "<svg class=\"chart\" viewBox=\"0 0 " + number(kWidth) + " " + number(height) +
         "\" role=\"img\" aria-labelledby=\"" + id + "-title\">"
         "<title id=\"" + id + "-title\">" + escapedText(title) + "</title>"
         "<defs><pattern id=\"" + id + "-hatch\" width=\"6\" height=\"6\" "
         "patternUnits=\"userSpaceOnUse\" patternTransform=\"rotate(45)\">"
         "<rect width=\"6\" height=\"6\" class=\"hatch-ground\"/>"
         "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" class=\"hatch-line\"/></pattern></defs>";
}

// `attributes` is ready markup and is inserted as it stands.
std::string rect(double x, double y, double w, double h, const std::string& attributes) {
  return "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(w) +
         "\" height=\"" + number(h) + "\" " + attributes + "/>";
}

// Only `content` is escaped; `attributes` is markup, as in rect().
std::string text(double x, double y, const std::string& content, const std::string& attributes) {
  return "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" " + attributes + ">" +
         escapedText(content) + "</text>";
}

// Refers to the pattern that opening() defined, so both must be given the same `id`.
std::string hatch(const std::string& id) { return "fill=\"url(#" + id + "-hatch)\" class=\"part\""; }

// The test for 0 avoids dividing by zero in a chart whose values are all 0.
double share(uint64_t value, uint64_t largest) {
  return largest == 0 ? 0 : static_cast<double>(value) / static_cast<double>(largest);
}

uint64_t largestOf(const std::vector<SvgBar>& bars) {
  uint64_t largest = 0;
  for (const SvgBar& b : bars) largest = std::max(largest, b.value);
  return largest;
}

}  // namespace

std::string escapedText(const std::string& text) {
  return kainjow::mustache::html_escape<std::string>(text);
}

std::string barChart(const std::string& id, const std::string& title,
                     const std::vector<SvgBar>& bars) {
  // Labels end at 112, bars run from 120 to at most 550, and the rest of the 720 is left for the
  // note.
  constexpr double kRow = 22, kLabel = 120, kBar = 430, kTop = 6;
  const double height = kTop * 2 + kRow * static_cast<double>(bars.size());
  const uint64_t largest = largestOf(bars);
  std::string svg = opening(id, title, height);
  for (size_t i = 0; i < bars.size(); ++i) {
    const SvgBar& b = bars[i];
    const double y = kTop + kRow * static_cast<double>(i);
    const double w = kBar * share(b.value, largest);
    svg += text(kLabel - 8, y + 15, b.label, "class=\"label\" text-anchor=\"end\"");
    // At least one unit wide, so that a value of 0 still shows where its bar begins.
    svg += rect(kLabel, y + 3, std::max(w, 1.0), kRow - 6, "class=\"bar\"");
    // Scaled by the largest value, not by this bar's own, so the hatch covers the true portion of
    // the bar beneath it.
    if (b.part > 0) svg += rect(kLabel, y + 3, std::max(kBar * share(b.part, largest), 1.0), kRow - 6, hatch(id));
    svg += text(kLabel + w + 8, y + 15, b.note, "class=\"note\"");
  }
  return svg + "</svg>";
}

std::string columnChart(const std::string& id, const std::string& title,
                        const std::vector<SvgBar>& columns) {
  constexpr double kHeight = 180, kBottom = 24, kLeft = 8;
  const uint64_t largest = largestOf(columns);
  // Thirty columns get 704 / 30, about 23.5 units each. The minimum of 1 keeps an empty chart from
  // dividing by zero.
  const double slot = (kWidth - 2 * kLeft) / static_cast<double>(std::max<size_t>(columns.size(), 1));
  std::string svg = opening(id, title, kHeight + kBottom);
  svg += rect(kLeft, kHeight, kWidth - 2 * kLeft, 1, "class=\"axis\"");
  for (size_t i = 0; i < columns.size(); ++i) {
    const SvgBar& c = columns[i];
    const double x = kLeft + slot * static_cast<double>(i);
    // The 20 units held back leave room above the largest column, which is 160 high.
    const double h = (kHeight - 20) * share(c.value, largest);
    // An empty day draws no column but keeps its slot, so the days stay evenly spaced. The group's
    // title names both the column and its hatched part.
    if (c.value > 0) {
      svg += "<g><title>" + escapedText(c.label + ": " + c.note) + "</title>" +
             rect(x + 2, kHeight - h, slot - 4, h, "class=\"bar\"");
      if (c.part > 0) {
        const double p = (kHeight - 20) * share(c.part, largest);
        svg += rect(x + 2, kHeight - p, slot - 4, p, hatch(id));
      }
      svg += "</g>";
    }
    // Every fifth day, and the last, named below the axis.
    if (i % 5 == 0 || i + 1 == columns.size()) {
      svg += text(x + slot / 2, kHeight + 16, c.label, "class=\"note\" text-anchor=\"middle\"");
    }
  }
  return svg + "</svg>";
}

std::string gridChart(const std::string& id, const std::string& title, const SvgGrid& grid) {
  constexpr double kLeft = 130, kTop = 44, kRow = 30;
  // Eight columns are (720 - 130 - 4) / 8 = 73.25 units wide each.
  const double cell = (kWidth - kLeft - 4) / static_cast<double>(std::max<size_t>(grid.columns.size(), 1));
  const double height = kTop + kRow * static_cast<double>(grid.rows.size()) + 6;
  uint64_t largest = 0;
  for (const auto& row : grid.values) {
    for (uint64_t v : row) largest = std::max(largest, v);
  }
  std::string svg = opening(id, title, height);
  svg += text(kLeft, 14, grid.columnHeading, "class=\"heading\"");
  svg += text(4, 14, grid.rowHeading, "class=\"heading\"");
  for (size_t c = 0; c < grid.columns.size(); ++c) {
    svg += text(kLeft + cell * (static_cast<double>(c) + 0.5), kTop - 8, grid.columns[c],
                "class=\"label\" text-anchor=\"middle\"");
  }
  for (size_t r = 0; r < grid.rows.size(); ++r) {
    const double y = kTop + kRow * static_cast<double>(r);
    svg += text(kLeft - 8, y + 19, grid.rows[r], "class=\"label\" text-anchor=\"end\"");
    // values, texts and marked are indexed without a check, so each needs an entry for every row
    // and column label.
    for (size_t c = 0; c < grid.columns.size(); ++c) {
      const double x = kLeft + cell * static_cast<double>(c);
      // The square root keeps small cells visible beside a large one.
      const double strength = grid.values[r][c] == 0 ? 0 : 0.12 + 0.88 * std::sqrt(share(grid.values[r][c], largest));
      // A cell with a hundredth of the largest value has strength 0.12 + 0.88 * 0.1 = 0.208,
      // written as 0.2; an empty cell has 0.
      svg += rect(x + 1, y + 1, cell - 2, kRow - 2, "class=\"cell\" fill-opacity=\"" + number(strength) + "\"");
      if (grid.marked[r][c]) {
        // Laid over the shading at half opacity, so the cell's strength shows through.
        svg += rect(x + 1, y + 1, cell - 2, kRow - 2, hatch(id) + " fill-opacity=\"0.5\"");
        svg += rect(x + 2, y + 2, cell - 4, kRow - 4, "class=\"corner\"");
      }
      // Drawn last to stay above shading and hatch. The strong class begins at about 0.3 of the
      // largest value, where strength passes 0.6.
      svg += text(x + cell / 2, y + 19, grid.texts[r][c],
                  std::string("class=\"") + (strength > 0.6 ? "cell-text strong" : "cell-text") +
                      "\" text-anchor=\"middle\"");
    }
  }
  return svg + "</svg>";
}

}  // namespace shelf
