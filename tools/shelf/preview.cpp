// shelf preview: the candidates of a sweep with the given limits, what a
// sweep would free, and the ages of the files by year. Opens the database
// files read-only and writes nothing but standard output.
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "tools/shelf/commands.h"
#include "tools/shelf/document.h"
#include "tools/shelf/limits.h"
#include "tools/shelf/output.h"
#include "tools/shelf/survey.h"

namespace shelf {
namespace {

// Surveys the BBS once under the given limits and shows that one Survey as text, CSV or JSON, so
// the formats share the same figures. definePreview ties the command's options to a settings
// object and returns the action that later runs preview with it. preview opens the database, fills
// the survey, closes the database, prints its warnings, then builds the whole report as one string
// and writes it. The report functions only read the survey and never touch the database.
constexpr char kPreviewHelp[] =
    "Lists the files that 'sh_sw -K -D N -A N' would remove: library, file name,\n"
    "downloads, age in days, the size of the disk file and its state (present,\n"
    "missing, not a plain name, cannot be deleted, the BBS's own file, named by\n"
    "another record); then per library and for the whole BBS the files, the\n"
    "candidates and the bytes a sweep would free, and a histogram of file ages by\n"
    "year. A library whose directory is missing, or holds none of the files its\n"
    "records name, is marked: a sweep leaves it alone. Nothing is written; the\n"
    "database files are opened read-only.";

struct PreviewSettings {
  Limits limits;
  Format format = Format::kText;
};

// "  (left alone: its directory ... is missing)" after a library's totals.
std::string unavailableMark(const LibraryTotals& l) {
  return l.unavailable.empty() ? "" : "  (left alone: " + l.unavailable + ")";
}

std::string totalsTable(const Survey& s) {
  std::string out = printed("\n%-8s  %10s  %10s  %14s\n", "LIBRARY", "FILES", "CANDIDATES",
                            "BYTES FREED");
  for (const LibraryTotals& l : s.libraries) {
    // The mark is the last item of the row, after every padded column, so its free length cannot
    // push the figures out of line.
    out += printed("%-8s  %10" PRIu64 "  %10" PRIu64 "  %14" PRIu64 "%s\n", l.name.c_str(),
                   l.files, l.candidates, l.bytes, unavailableMark(l).c_str());
  }
  // The totals come from the survey itself, not from adding up the rows above. The candidate count
  // is a vector's size, hence %zu where the uint64_t figures take PRIu64; each format must match
  // its argument's type.
  out += printed("%-8s  %10" PRIu64 "  %10zu  %14" PRIu64 "\n", "(all)", s.files,
                 s.candidates.size(), s.bytes);
  return out;
}

std::string histogram(const Survey& s) {
  return ageHistogram(s.ageYears, "Ages in whole years ('#' candidates, '.' kept):");
}

// Three kinds of row share one header of nine columns, told apart by "type", and each row must
// keep its eight separators. A candidate row ends in ",," because "files" and "candidates" mean
// nothing for a single file; a library row leaves file, downloads and age_days empty, so its bytes
// still land in column six.
std::string csvReport(const Survey& s) {
  std::string out = "type,library,file,downloads,age_days,bytes,state,files,candidates\r\n";
  for (const Candidate& c : s.candidates) {
    out += "candidate," + csvField(c.library) + "," + csvField(c.disk) + "," +
           std::to_string(c.downloads) + "," + std::to_string(c.age) + "," +
           std::to_string(c.bytes) + "," + diskStateName(c.state) + ",,\r\n";
  }
  for (const LibraryTotals& l : s.libraries) {
    // The "state" column holds a disk state in candidate rows but the reason for being left alone
    // in library rows; it is empty for a library that a sweep would work on.
    out += "library," + csvField(l.name) + ",,,," + std::to_string(l.bytes) + "," +
           (l.unavailable.empty() ? "" : csvField("left alone: " + l.unavailable)) + "," +
           std::to_string(l.files) + "," + std::to_string(l.candidates) + "\r\n";
  }
  out += "total,,,,," + std::to_string(s.bytes) + ",," + std::to_string(s.files) + "," +
         std::to_string(s.candidates.size()) + "\r\n";
  return out;
}

std::string jsonReport(const Survey& s, const Limits& limits) {
  Json candidates = Json::array(), libraries = Json::array();
  for (const Candidate& c : s.candidates) candidates.push_back(candidateJson(c));
  for (const LibraryTotals& l : s.libraries) {
    // "left_alone" is always present: null for an ordinary library, the reason as text for a
    // marked one, so a reader can test for null instead of for a missing key.
    libraries.push_back({{"name", byteText(l.name)},
                         {"directory", byteText(l.directory)},
                         {"files", l.files},
                         {"candidates", l.candidates},
                         {"bytes", l.bytes},
                         {"left_alone", l.unavailable.empty() ? Json() : Json(byteText(l.unavailable))}});
  }
  return documentText(
      {{"limits", {{"downloads", limits.downloads}, {"age_days", limits.ageDays}}},
       {"candidates", candidates},
       {"libraries", libraries},
       {"total", {{"files", s.files}, {"candidates", s.candidates.size()}, {"bytes", s.bytes}}}});
}

int preview(const PreviewSettings& settings) {
  std::string error;
  Bbs bbs;
  Survey survey;
  if (!openBbs(true, &bbs, &error)) return failure(error);
  const bool surveyed = surveyBbs(bbs, settings.limits, &survey, &error);
  // Closed before the result is tested, so a failed survey releases the database too. Everything
  // below works from the survey alone.
  closeBbs(&bbs);
  if (!surveyed) return failure(error);
  warnMissingLibraries(survey);
  warnUnavailableLibraries(survey, "a sweep leaves its files alone");

  std::string report;
  if (settings.format == Format::kText) {
    report = candidateTable(survey.candidates) + totalsTable(survey) + histogram(survey);
  }
  if (settings.format == Format::kCsv) report = csvReport(survey);
  if (settings.format == Format::kJson) report = jsonReport(survey, settings.limits);
  // The report is complete before its first byte goes out, so an error in the survey leaves
  // standard output empty; a failed write still turns into a failing exit.
  return writeOut(report) ? kDone : failure("standard output: write failed");
}

}  // namespace

Action definePreview(CLI::App& command) {
  // Shared, because the settings must outlive this function: the options are given pointers into
  // them here, and the returned action reads them later. The action's copy of the pointer keeps
  // them alive.
  auto settings = std::make_shared<PreviewSettings>();
  command.footer(kPreviewHelp);
  addLimitOptions(command, &settings->limits);
  addFormatOption(command, &settings->format);
  return [settings] { return preview(*settings); };
}

}  // namespace shelf
