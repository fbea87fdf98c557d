// shelf duplicates: the sets of identical files among the disk files the
// file records name, across and within libraries, with each copy's library,
// downloads and date, the copy a plan would keep first. Only files whose
// size another file shares are read. Reads only.
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "bbs/candidate.h"
#include "tools/shelf/commands.h"
#include "tools/shelf/document.h"
#include "tools/shelf/output.h"
#include "tools/shelf/plan/duplicates.h"

namespace shelf {
namespace {

// Takes an inventory while the databases are open, closes them, and only then looks for identical
// files and reports them. copiesOf turns the index-based sets into rows with pointers, and one of
// three report functions renders both lists, which run in parallel: copies[s] belongs to sets[s].
// The report is built whole in memory before anything goes to standard output.
constexpr char kDuplicatesHelp[] =
    "Lists the sets of identical disk files that file records name, across and\n"
    "within libraries: files of the same size with the same SHA-256. Each copy\n"
    "is shown with its library, downloads, stored date and age; the first of a\n"
    "set is the one 'shelf plan --duplicates' keeps (the most downloaded, then\n"
    "the oldest, then library and name). A file whose size no other file has is\n"
    "never read; empty files are left out. Reads only.";

// Both pointers lead into the Inventory held by duplicates(), which must outlive the copies and
// keep its lists unchanged.
struct Copy {
  const InventoryFile* file;
  const std::string* library;
  bool keep;
};

// A set holds indexes into inventory.files, and each file an index into inventory.libraries. The
// keeper is simply the first index: for copies {7, 2}, file 7 gets keep = true and file 2 false.
// The order within a set therefore has to be right before this runs.
std::vector<std::vector<Copy>> copiesOf(const Inventory& inventory,
                                        const std::vector<DuplicateSet>& sets) {
  std::vector<std::vector<Copy>> out;
  for (const DuplicateSet& set : sets) {
    out.emplace_back();
    for (size_t k = 0; k < set.copies.size(); ++k) {
      const InventoryFile& f = inventory.files[set.copies[k]];
      out.back().push_back({&f, &inventory.libraries[f.library].name, k == 0});
    }
  }
  return out;
}

// A file without a date gives an empty text, which leaves the column blank in the text report and
// the field empty in CSV and JSON.
std::string dateOf(const InventoryFile& f) {
  return f.dated ? dayText(storedDateValue(f.storedDate.c_str())) : "";
}

std::string textReport(const std::vector<DuplicateSet>& sets,
                       const std::vector<std::vector<Copy>>& copies) {
  std::string out = printed("%4s  %-8s  %-12s  %9s  %-10s  %10s  %12s  %s\n", "SET", "LIBRARY",
                            "FILE", "DOWNLOADS", "DATE", "AGE (days)", "BYTES", "KEEP");
  uint64_t extra = 0, extraBytes = 0;
  for (size_t s = 0; s < sets.size(); ++s) {
    for (const Copy& c : copies[s]) {
      out += printed("%4zu  %-8s  %-12s  %9ld  %-10s  %10d  %12" PRIu64 "  %s\n", s + 1,
                     c.library->c_str(), c.file->disk.c_str(), static_cast<long>(c.file->downloads),
                     dateOf(*c.file).c_str(), c.file->age, sets[s].bytes, c.keep ? "keep" : "copy");
    }
    // The copy to keep is not counted: three copies of 1000 bytes add 2 to `extra` and 2000 to
    // `extraBytes`. The subtraction is unsigned, so a set must have at least one copy.
    extra += copies[s].size() - 1;
    extraBytes += (copies[s].size() - 1) * sets[s].bytes;
  }
  return out + "\n" + counted(sets.size(), "set", "sets") + " of identical files; " +
         counted(extra, "extra copy holds", "extra copies hold") + " " +
         std::to_string(extraBytes) + " bytes\n";
}

std::string csvReport(const std::vector<DuplicateSet>& sets,
                      const std::vector<std::vector<Copy>>& copies) {
  std::string out = "set,sha256,bytes,library,file,downloads,date,age_days,keep\r\n";
  for (size_t s = 0; s < sets.size(); ++s) {
    for (const Copy& c : copies[s]) {
      // Only the two names go through csvField; the other columns are numbers, the hash, the date
      // and yes or no. The set number is repeated on every row so that rows can be grouped again.
      out += std::to_string(s + 1) + "," + sets[s].sha256 + "," + std::to_string(sets[s].bytes) +
             "," + csvField(*c.library) + "," + csvField(c.file->disk) + "," +
             std::to_string(c.file->downloads) + "," + dateOf(*c.file) + "," +
             std::to_string(c.file->age) + "," + (c.keep ? "yes" : "no") + "\r\n";
    }
  }
  return out;
}

std::string jsonReport(const std::vector<DuplicateSet>& sets,
                       const std::vector<std::vector<Copy>>& copies) {
  Json list = Json::array();
  for (size_t s = 0; s < sets.size(); ++s) {
    Json copyList = Json::array();
    for (const Copy& c : copies[s]) {
      // The names pass through byteText because their DOS bytes need not be valid UTF-8, on which
      // the dump would throw. Braced pairs that begin with a string become an object's members.
      copyList.push_back({{"library", byteText(*c.library)},
                          {"file", byteText(c.file->disk)},
                          {"downloads", c.file->downloads},
                          {"date", byteText(dateOf(*c.file))},
                          {"age_days", c.file->age},
                          {"keep", c.keep}});
    }
    list.push_back({{"sha256", sets[s].sha256}, {"bytes", sets[s].bytes}, {"copies", copyList}});
  }
  return documentText({{"sets", list}});
}

int duplicates(Format format) {
  std::string error;
  Bbs bbs;
  Inventory inventory;
  if (!openBbs(true, &bbs, &error)) return failure(error);
  // The result is kept so that the databases are closed on both paths before it is tested; they
  // also do not stay open while file contents are hashed.
  const bool taken = takeInventory(bbs, Limits{}, &inventory, &error);
  closeBbs(&bbs);
  if (!taken) return failure(error);
  std::vector<std::string> warnings = inventory.unreadableDirectories;
  const std::vector<DuplicateSet> sets = findDuplicates(inventory, sha256OfFile, &warnings);
  // Warnings go to standard error, keeping a CSV or JSON report on standard output parseable, and
  // do not alter the exit code.
  for (const std::string& w : warnings) std::fprintf(stderr, "shelf: %s\n", w.c_str());
  const auto copies = copiesOf(inventory, sets);
  std::string report;
  if (format == Format::kText) report = textReport(sets, copies);
  if (format == Format::kCsv) report = csvReport(sets, copies);
  if (format == Format::kJson) report = jsonReport(sets, copies);
  return writeOut(report) ? kDone : failure("standard output: write failed");
}

}  // namespace

Action defineDuplicates(CLI::App& command) {
  // The option is filled in during parsing, after this function has returned, so the setting lives
  // on the heap. The returned action shares ownership and has to be kept until parsing is over.
  // Without the option the format stays text.
  auto format = std::make_shared<Format>(Format::kText);
  command.footer(kDuplicatesHelp);
  addFormatOption(command, format.get());
  return [format] { return duplicates(*format); };
}

}  // namespace shelf
