// The page's charts; see page_charts.h.
#include "tools/shelf/page_charts.h"

#include <algorithm>
#include <map>

#include "tools/shelf/page_svg.h"
#include "tools/shelf/page_text.h"
#include "tools/shelf/plan/size_text.h"

namespace shelf {
namespace {

using Data = kainjow::mustache::data;

// Turns the gathered page model into the data the template shows: for each chart an SVG drawing, a
// title and, except for the libraries, the rows of a table with the same numbers. chartData calls
// one builder per chart, and the builders only read the model. Whether download or age limits are
// set decides what is hatched and what the titles say, so hasLimits is asked in several places
// that must agree. The matrix is first made into a grid, from which both its drawing and its table
// are taken.
bool hasLimits(const PageModel& m) {
  return m.request.limits.downloads != 0 || m.request.limits.ageDays != 0;
}

// What the hatched part of the bars is: the candidates, or else the plan's.
const char* partName(const PageModel& m) {
  if (hasLimits(m)) return "the candidates";
  return m.request.planned ? "what the plan takes" : "";
}

Data libraryChart(const PageModel& m) {
  std::vector<SvgBar> bars;
  for (const PageLibrary& l : m.libraries) {
    // Chooses in the same order as partName, limits before plan; if the two differed, the title
    // would name something other than what is hatched.
    const uint64_t part = hasLimits(m) ? l.candidateBytes : l.planBytes;
    bars.push_back({cp437Text(l.name), l.bytes, part, humanBytes(l.bytes)});
  }
  std::string title = "Bytes of each library";
  if (*partName(m) != '\0') title += std::string(", hatched: ") + partName(m);
  Data d;
  d.set("svg", barChart("libraries-chart", title, bars));
  d.set("title", title);
  return d;
}

std::string yearLabel(int year) {
  if (year < 0) return "after today";
  if (year == 0) return "under 1 year";
  return std::to_string(year) + (year == 1 ? " year" : " years");
}

Data yearChart(const PageModel& m) {
  std::vector<SvgBar> bars;
  // The list type has to be given: push_back adds nothing to a default Data, which is an object. A
  // list without rows then stays an empty section in the template.
  Data rows{Data::type::list};
  for (const PageYear& y : m.years) {
    bars.push_back({yearLabel(y.year), y.bytes, y.candidateBytes, humanBytes(y.bytes)});
    Data row;
    row.set("label", yearLabel(y.year));
    // The figures go in twice, as plain digits and as text for reading, so that the template can
    // use either.
    row.set("files", std::to_string(y.files));
    row.set("filesText", groupedNumber(y.files));
    row.set("bytes", std::to_string(y.bytes));
    row.set("bytesText", humanBytes(y.bytes));
    row.set("candidateBytes", std::to_string(y.candidateBytes));
    row.set("candidateBytesText", humanBytes(y.candidateBytes));
    rows.push_back(row);
  }
  std::string title = "Bytes of the dated files by whole years of age";
  if (hasLimits(m)) title += ", hatched: the candidates";
  Data d;
  d.set("svg", barChart("years-chart", title, bars));
  d.set("title", title);
  d.set("rows", rows);
  return d;
}

// Whole multiples of 365 are written as years: 365 is "1 year", 3650 is "10 years", but 400 stays
// "400 days". 0 is a multiple too, which is why ageBand words a band that starts at 0 as "under"
// its upper bound.
std::string daysText(int days) {
  if (days % 365 == 0) return std::to_string(days / 365) + (days == 365 ? " year" : " years");
  return std::to_string(days) + (days == 1 ? " day" : " days");
}

// "30 days - 1 year", "10 years and more": each band from its bound to the
// next, which it does not include.
std::string ageBand(const std::vector<int>& bounds, size_t i) {
  if (i + 1 == bounds.size()) return daysText(bounds[i]) + " and more";
  if (bounds[i] == 0) return "under " + daysText(bounds[i + 1]);
  return daysText(bounds[i]) + " \u2013 " + daysText(bounds[i + 1]);
}

std::string downloadBand(const std::vector<int>& bounds, size_t i) {
  if (i + 1 == bounds.size()) return std::to_string(bounds[i]) + "+";
  if (bounds[i + 1] == bounds[i] + 1) return std::to_string(bounds[i]);
  return std::to_string(bounds[i]) + "\u2013" + std::to_string(bounds[i + 1] - 1);
}

SvgGrid matrixGrid(const PageModel& m) {
  const PageMatrix& x = m.matrix;
  SvgGrid g;
  g.rowHeading = "Age";
  g.columnHeading = "Downloads";
  // The row labels must follow the order of the matrix's own rows, because the loops below use the
  // same r for both: the row of future dates first, when there is one, then one row per age bound.
  if (x.futureRow) g.rows.push_back("after today");
  for (size_t i = 0; i < x.ageBounds.size(); ++i) g.rows.push_back(ageBand(x.ageBounds, i));
  for (size_t i = 0; i < x.downloadBounds.size(); ++i) g.columns.push_back(downloadBand(x.downloadBounds, i));
  g.values = x.bytes;
  for (size_t r = 0; r < g.rows.size(); ++r) {
    g.texts.emplace_back();
    g.marked.emplace_back();
    for (size_t c = 0; c < g.columns.size(); ++c) {
      // The dash depends on the count of files, not on the bytes, so a cell that holds only empty
      // files still shows a size.
      g.texts[r].push_back(x.files[r][c] == 0 ? "\u2013" : humanBytes(x.bytes[r][c]));
      g.marked[r].push_back(x.candidateCell(r, c, m.request.limits));
    }
  }
  return g;
}

Data matrixChart(const PageModel& m) {
  // Drawing and table both read this one grid, so their labels, texts and marks cannot differ.
  const SvgGrid g = matrixGrid(m);
  std::string title = "Bytes by age and downloads";
  if (hasLimits(m)) title += "; the candidate rule's corner hatched and outlined";
  Data columns{Data::type::list}, rows{Data::type::list};
  for (const std::string& c : g.columns) columns.push_back(Data(c));
  for (size_t r = 0; r < g.rows.size(); ++r) {
    Data row, cells{Data::type::list};
    row.set("label", g.rows[r]);
    for (size_t c = 0; c < g.columns.size(); ++c) {
      Data cell;
      cell.set("bytes", std::to_string(g.values[r][c]));
      cell.set("text", g.texts[r][c]);
      cell.set("files", groupedNumber(m.matrix.files[r][c]));
      // As a bool this is a section the template can switch on or off for the cell.
      cell.set("marked", static_cast<bool>(g.marked[r][c]));
      cells.push_back(cell);
    }
    row.set("cells", cells);
    rows.push_back(row);
  }
  Data d;
  d.set("svg", gridChart("matrix-chart", title, g));
  d.set("title", title);
  d.set("columns", columns);
  d.set("rows", rows);
  return d;
}

// The bytes that the runs of each of the last days took from the libraries
// and kept (what was restored came back); hatched what was purged since.
Data runChart(const PageModel& m) {
  constexpr int64_t kDay = 86400;
  std::vector<SvgBar> days(kRunDays);
  std::map<std::string, size_t> byDate;  // local dates, the last today's
  for (size_t i = 0; i < days.size(); ++i) {
    // The first slot is the oldest day; the last subtracts nothing and is the day the page was
    // made. The full date is the key, and only the label drops its first five characters.
    const std::string date = localDate(m.createdUnix - static_cast<int64_t>(days.size() - 1 - i) * kDay);
    byDate[date] = i;
    days[i].label = date.substr(5);
  }
  for (const PageRun& r : m.runs) {
    // Runs are matched by local calendar date, not by 24-hour distance. Two runs on one date add
    // up in one bar, and a run outside the window finds no slot and is left out.
    const auto day = byDate.find(localDate(r.createdUnix));
    if (day == byDate.end()) continue;
    SvgBar& bar = days[day->second];
    // The smaller of the two is subtracted so that the unsigned result cannot wrap: 100 bytes
    // taken with 120 recorded as restored gives 0.
    const uint64_t kept = r.bytes - std::min(r.restoredBytes, r.bytes);
    bar.value += kept;
    if (r.purgedUnix != 0) bar.part += kept;
  }
  Data rows{Data::type::list};
  for (SvgBar& bar : days) {
    // The note is set before days without bytes are skipped: they keep their place in the chart
    // but get no row in the table.
    bar.note = humanBytes(bar.value) + (bar.part > 0 ? ", " + humanBytes(bar.part) + " purged" : "");
    if (bar.value == 0) continue;
    Data row;
    row.set("day", bar.label);
    row.set("bytes", std::to_string(bar.value));
    row.set("bytesText", humanBytes(bar.value));
    row.set("purged", std::to_string(bar.part));
    row.set("purgedText", humanBytes(bar.part));
    rows.push_back(row);
  }
  const std::string title = "Bytes the runs of each of the last 30 days took and kept, hatched: purged since";
  Data d;
  d.set("svg", columnChart("runs-chart", title, days));
  d.set("title", title);
  d.set("rows", rows);
  return d;
}

}  // namespace

// The four keys are the names under which the template finds the charts, so renaming one means
// changing the template too.
kainjow::mustache::data chartData(const PageModel& model) {
  Data d;
  d.set("libraries", libraryChart(model));
  d.set("years", yearChart(model));
  d.set("matrix", matrixChart(model));
  d.set("runs", runChart(model));
  return d;
}

}  // namespace shelf
