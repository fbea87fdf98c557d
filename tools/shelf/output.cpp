// Output helpers; see output.h.
#include "tools/shelf/output.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace shelf {

// Helpers that turn the figures of reports into text and write that text out. Callers build a
// whole report as a string from CSV fields, table lines or the histogram, and pass it to writeOut
// at the end. Table lines, dates and histogram rows are formatted through printed and share its
// limit of 511 characters. The histogram takes its scale from outputWidth, so its bars follow the
// terminal.
void addFormatOption(CLI::App& command, Format* format) {
  command
      .add_option_function<std::string>(
          "--format",
          [format](const std::string& word) {
            *format = word == "csv" ? Format::kCsv : word == "json" ? Format::kJson : Format::kText;
          },
          "text (the default), csv (one table with a header row) or json")
      ->check(CLI::IsMember({"text", "csv", "json"}))
      ->type_name("FORMAT");
}

// Quotes inside a quoted field are doubled, so a"b comes out as "a""b".
std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

int outputWidth() {
  struct winsize size{};
  // A terminal may report 0 columns; that falls through to COLUMNS. There atoi gives 0 for text
  // that is no number, and 0 or less ends at 80.
  if (::isatty(1) && ::ioctl(1, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  const char* columns = std::getenv("COLUMNS");
  const int n = columns ? std::atoi(columns) : 0;
  return n > 0 ? n : 80;
}

std::string dayText(PackedDate date) {
  // The day is in the low 5 bits, the month in the next 4, and the years since 1980 above them:
  // 21286 is 41 * 512 + 9 * 32 + 6, so 2021-09-06.
  return printed("%04d-%02d-%02d", 1980 + (date >> 9), (date >> 5) & 0xF, date & 0x1F);
}

std::string counted(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string printed(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

std::string fileTableHeading(const char* last) {
  return printed("%-8s  %-12s  %9s  %10s  %12s  %s\n", "LIBRARY", "FILE", "DOWNLOADS",
                 "AGE (days)", "BYTES", last);
}

std::string fileTableRow(const std::string& library, const std::string& disk, int32_t downloads,
                         int age, uint64_t bytes, const char* last) {
  return printed("%-8s  %-12s  %9ld  %10d  %12" PRIu64 "  %s\n", library.c_str(), disk.c_str(),
                 static_cast<long>(downloads), age, bytes, last);
}

namespace {

// A bar of `n` characters of `c` for `count`, scaled to `largest`; a count
// above 0 gets at least one character.
std::string bar(uint64_t count, uint64_t largest, int width, char c) {
  if (count == 0 || largest == 0) return "";
  // Multiplying before dividing keeps the fraction: 500 of 1000 at width 44 gives 22. 1 of 1000
  // gives 0, which the next line raises to 1.
  uint64_t n = count * static_cast<uint64_t>(width) / largest;
  return std::string(n == 0 ? 1 : n, c);
}

}  // namespace

std::string ageHistogram(const std::map<int, AgeBar>& years, const std::string& heading) {
  if (years.empty()) return "";
  uint64_t largest = 0;
  for (const auto& [year, b] : years) largest = std::max(largest, b.candidates + b.kept);
  // The label, counts and gaps around the bar take 32 columns, so 36 leaves a small margin: at 80
  // columns the bar gets 44. A narrow terminal still gets 10.
  const int width = std::max(10, outputWidth() - 36);
  std::string out = "\n" + heading + "\n";
  // Counts through the years instead of the map's entries, so a year without files keeps its row
  // and the age axis has no gaps.
  for (int year = years.begin()->first; year <= years.rbegin()->first; ++year) {
    auto found = years.find(year);
    const AgeBar b = found == years.end() ? AgeBar{} : found->second;
    std::string label = year < 0 ? "future" : printed("%d-%d", year, year + 1);
    std::string bars = bar(b.candidates, largest, width, '#') + bar(b.kept, largest, width, '.');
    out += printed("%7s  %-*s  %8" PRIu64 " of %8" PRIu64 "\n", label.c_str(), width + 1,
                   bars.c_str(), b.candidates, b.candidates + b.kept);
  }
  return out;
}

bool writeOut(const std::string& text) {
  // Output is buffered, so a full disk may show only at the flush; both results count.
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

}  // namespace shelf
