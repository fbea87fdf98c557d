// The files of quarantine runs; see quarantined_files.h.
#include "tools/shelf/quarantined_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "bbs/stored_date.h"
#include "tools/shelf/document.h"
#include "tools/shelf/files.h"
#include "tools/shelf/name_pattern.h"
#include "tools/shelf/plan/size_text.h"
#include "tools/shelf/policy.h"
#include "tools/shelf/sequential.h"

namespace shelf {
namespace {

// The threads that read manifests at once, and the bytes of manifest text
// they may parse at once: a parsed manifest takes about ten times its text,
// so a few large runs never take more memory than that, while a run larger
// than the budget is still read, alone.
constexpr unsigned kMostReaders = 8;
constexpr size_t kParseBudget = size_t{16} << 20;

// Bytes of the parse budget taken and given back by the reading threads.
class ParseBudget {
 public:
  void take(size_t bytes) {
    std::unique_lock<std::mutex> hold(mutex_);
    freed_.wait(hold, [&] { return inUse_ == 0 || inUse_ + bytes <= kParseBudget; });
    inUse_ += bytes;
  }
  void giveBack(size_t bytes) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      inUse_ -= bytes;
    }
    freed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  size_t inUse_ = 0;
};

std::string limitsText(const Limits& limits) {
  std::string text;
  if (limits.downloads != 0) text = "-D " + std::to_string(limits.downloads);
  if (limits.ageDays != 0) text += (text.empty() ? "-A " : " -A ") + std::to_string(limits.ageDays);
  return text;
}

std::string planText(const PlanTarget& target) {
  std::string text;
  const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
  if (target.keepUnder) add("keep under " + sizeText(*target.keepUnder));
  if (target.low && target.low != target.keepUnder) add("low " + sizeText(*target.low));
  if (target.free) add("free " + sizeText(*target.free));
  if (target.duplicates) add("duplicates");
  return text;
}

// What chose the files: the plan's target and the limits, or the limits.
std::string chosenBy(const Manifest& m) {
  const std::string limits = limitsText(m.limits);
  if (!m.made.plan) return limits;
  const std::string plan = planText(*m.made.plan);
  return limits.empty() ? plan : plan.empty() ? limits : plan + "; " + limits;
}

// One run as its search reads it, on one of the reading threads.
struct QuarantineRunSearch {
  std::string path;
  int read = 0;  // as readManifest
  std::string error;
  Manifest manifest;  // its files moved to `matched`
  size_t entries = 0;
  std::vector<std::pair<size_t, QuarantinedFile>> matched;
};

bool anyMatches(const std::vector<std::string>& patterns, const QuarantinedFile& f) {
  if (patterns.empty()) return true;
  return std::any_of(patterns.begin(), patterns.end(), [&f](const std::string& p) {
    return patternMatchesFile(p, f.library, f.disk);
  });
}

// Letters, digits and the punctuation of DOS names: the bytes a manifest
// writes as they are (JSON escapes quotes, backslashes, control characters
// and, in shelf's documents, every byte above 7Fh).
bool writtenAsItIs(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("._-!#$%&'()@^`{}~ ").find(c) != std::string_view::npos;
}

std::string capitals(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The longest stretch of `pattern` that the library or the name of every
// file it matches holds as it is, in capitals; empty when there is none.
std::string literalOf(const std::string& pattern) {
  std::string longest, current;
  for (size_t i = 0; i <= pattern.size(); ++i) {
    if (i < pattern.size() && writtenAsItIs(pattern[i])) {
      current += pattern[i];
      continue;
    }
    if (current.size() > longest.size()) longest = current;
    current.clear();
    // A bracket expression stands for one character: skip to its end.
    if (i < pattern.size() && pattern[i] == '[') i = std::min(pattern.find(']', i + 2), pattern.size());
  }
  return capitals(longest);
}

// Whether `text` holds `literal` (in capitals) without regard to ASCII case.
bool holdsLiteral(std::string_view text, const std::string& literal) {
  const auto same = [](char a, char b) { return (a >= 'a' && a <= 'z' ? a - 'a' + 'A' : a) == b; };
  return std::search(text.begin(), text.end(), literal.begin(), literal.end(), same) != text.end();
}

// Whether `text` (a manifest, or one entry's line of it) may hold a file
// that one of the patterns matches: false only when it holds no pattern's
// literal stretch, so that most of a search for a name is never parsed.
bool mayHoldMatch(std::string_view text, const std::vector<std::string>& literals) {
  if (literals.empty()) return true;
  return std::any_of(literals.begin(), literals.end(), [text](const std::string& literal) {
    return literal.empty() || holdsLiteral(text, literal);
  });
}

void searchRun(const std::vector<std::string>& patterns, const std::vector<std::string>& literals,
               ParseBudget* budget, QuarantineRunSearch* run) {
  const std::string path = run->path + "/" + kManifestName;
  std::string text;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return;  // stopped before it removed anything
  run->read = -1;
  if (!readWholeFile(path, &text, &run->error)) return;
  if (!mayHoldMatch(text, literals)) {
    run->read = 0;
    return;
  }
  budget->take(text.size());
  std::vector<size_t> indexes;
  const bool parsed = parseManifestEntries(
      text, [&literals](std::string_view line) { return mayHoldMatch(line, literals); },
      &run->manifest, &indexes, &run->entries, &run->error);
  budget->giveBack(text.size());
  if (!parsed) {
    run->error = path + ": " + run->error;
    return;
  }
  run->read = 1;
  std::vector<QuarantinedFile>& files = run->manifest.files;
  for (size_t k = 0; k < files.size(); ++k) {
    if (anyMatches(patterns, files[k])) run->matched.emplace_back(indexes[k], std::move(files[k]));
  }
  files = {};  // only the matches are kept, so memory follows what is found
}

void searchRuns(const std::vector<std::string>& patterns, std::vector<QuarantineRunSearch>* runs) {
  std::vector<std::string> literals;
  for (const std::string& p : patterns) literals.push_back(literalOf(p));
  std::atomic<size_t> next{0};
  ParseBudget budget;
  const auto work = [&] {
    for (size_t i; (i = next++) < runs->size();) searchRun(patterns, literals, &budget, &(*runs)[i]);
  };
  const unsigned readers =
      static_cast<unsigned>(std::min<size_t>({runs->size(), kMostReaders,
                                              std::max(1u, std::thread::hardware_concurrency())}));
  std::vector<std::thread> helpers;
  for (unsigned i = 1; i < readers; ++i) helpers.emplace_back(work);
  work();
  for (std::thread& helper : helpers) helper.join();
}

QuarantinedState stateOf(const std::string& run, const Manifest& m, const QuarantinedFile& f) {
  struct stat st{};
  if (f.restored) return QuarantinedState::kRestored;
  if (f.kept) return QuarantinedState::kNeverRemoved;
  if (m.state == kRemovingState) return QuarantinedState::kUnfinished;
  if (f.quarantined.empty()) return QuarantinedState::kRecordOnly;
  if (::lstat((run + "/" + f.quarantined).c_str(), &st) != 0) return QuarantinedState::kMissing;
  return QuarantinedState::kHeld;
}

// Runs of an earlier shelf keep no stored date in the manifest: it is read
// from the run's record copies then. A copy that cannot be read leaves it
// empty; only the listing lacks it.
void fillStoredDates(const std::string& run, size_t entries, std::vector<FoundFile>::iterator begin,
                     std::vector<FoundFile>::iterator end) {
  if (std::all_of(begin, end, [](const FoundFile& f) { return !f.file.storedDate.empty(); })) return;
  std::string text, ignored;
  std::vector<std::string> records;
  if (!readWholeFile(run + "/" + kFileCopies, &text, &ignored) ||
      !parseRecords(text, &records, &ignored) || records.size() != entries) {
    return;
  }
  for (auto f = begin; f != end; ++f) f->file.storedDate = storedDateOfCopy(records[f->entry]);
}

void addRun(QuarantineRunSearch&& run, FoundFiles* found) {
  if (run.matched.empty()) return;
  const size_t index = found->runs.size();
  const size_t first = found->files.size();
  found->runs.push_back({run.path, std::move(run.manifest), ""});
  QuarantineRunHeader& header = found->runs.back();
  header.made = howMade(header.manifest);
  for (auto& [entry, file] : run.matched) {
    const QuarantinedState state = stateOf(run.path, header.manifest, file);
    found->files.push_back({index, entry, std::move(file), state});
  }
  fillStoredDates(run.path, run.entries, found->files.begin() + static_cast<ptrdiff_t>(first),
                  found->files.end());
}

std::string textReport(const FoundFiles& found) {
  std::vector<std::vector<std::string>> rows = {
      {"LIBRARY", "FILE", "DOWNLOADS", "STORED", "BYTES", "SWEPT", "HOW", "STATE", "RUN"}};
  for (const FoundFile& f : found.files) {
    const QuarantineRunHeader& run = found.runs[f.run];
    rows.push_back({f.file.library, f.file.disk, std::to_string(f.file.downloads),
                    storedDateText(f.file.storedDate), std::to_string(f.file.bytes),
                    run.manifest.created, run.made, quarantinedStateName(f.state), run.path});
  }
  return alignedTable(rows, {false, false, true, false, true});
}

std::string csvReport(const FoundFiles& found) {
  std::string out = "library,file,run,swept,how,downloads,stored_date,bytes,state,bbs\r\n";
  for (const FoundFile& f : found.files) {
    const QuarantineRunHeader& run = found.runs[f.run];
    for (const std::string& field :
         {f.file.library, f.file.disk, run.path, run.manifest.created, run.made}) {
      out += csvField(field) + ",";
    }
    out += std::to_string(f.file.downloads) + "," + storedDateText(f.file.storedDate) + "," +
           std::to_string(f.file.bytes) + "," + quarantinedStateName(f.state) + "," +
           csvField(run.manifest.bbs) + "\r\n";
  }
  return out;
}

std::string jsonReport(const FoundFiles& found) {
  Json files = Json::array();
  for (const FoundFile& f : found.files) {
    const QuarantineRunHeader& run = found.runs[f.run];
    const Provenance& made = run.manifest.made;
    files.push_back(
        {{"library", byteText(f.file.library)},
         {"file", byteText(f.file.disk)},
         {"run", byteText(run.path)},
         {"swept", byteText(run.manifest.created)},
         {"swept_unix", run.manifest.createdUnix},
         {"made_by", made.by == MadeBy::kUnrecorded ? Json(nullptr) : Json(madeByName(made.by))},
         {"policy", made.by == MadeBy::kPolicy ? byteText(made.policy) : Json(nullptr)},
         {"how", byteText(run.made)},
         {"downloads", f.file.downloads},
         {"stored_date", byteText(storedDateText(f.file.storedDate))},
         {"bytes", f.file.bytes},
         {"state", quarantinedStateName(f.state)},
         {"quarantined", f.file.quarantined.empty() ? Json(nullptr)
                                                    : byteText(run.path + "/" + f.file.quarantined)},
         {"origin", byteText(f.file.origin)},
         {"bbs", byteText(run.manifest.bbs)}});
  }
  return documentText({{"files", files}});
}

}  // namespace

std::string howMade(const Manifest& m) {
  const std::string chosen = chosenBy(m);
  switch (m.made.by) {
    case MadeBy::kLimits: return chosen;
    case MadeBy::kPlan: return "plan (" + chosen + ")";
    case MadeBy::kPolicy: return "policy (" + chosen + ")";
    case MadeBy::kUnrecorded: break;
  }
  // An earlier shelf kept only the limits; a sweep without any was a plan's.
  return chosen.empty() ? "plan" : chosen;
}

const char* quarantinedStateName(QuarantinedState state) {
  switch (state) {
    case QuarantinedState::kHeld: return "in the quarantine";
    case QuarantinedState::kRecordOnly: return "in the quarantine (no disk file)";
    case QuarantinedState::kMissing: return "missing from the run";
    case QuarantinedState::kRestored: return "restored";
    case QuarantinedState::kNeverRemoved: return "never removed";
    case QuarantinedState::kUnfinished: return "in an unfinished sweep";
  }
  return "";
}

bool findQuarantined(const std::vector<std::string>& dirs, const std::vector<std::string>& patterns,
                     FoundFiles* found, std::string* error) {
  std::vector<QuarantineRunSearch> runs;
  for (const std::string& dir : dirs) {
    std::vector<std::string> paths;
    if (!listRuns(dir, &paths, error)) return false;
    for (std::string& path : paths) runs.emplace_back().path = std::move(path);
  }
  searchRuns(patterns, &runs);
  for (QuarantineRunSearch& run : runs) {
    if (run.read < 0) warnUnreadableRun(run.path, run.error);
    addRun(std::move(run), found);
  }
  return true;
}

bool quarantinesToSearch(const std::vector<std::string>& given, std::vector<std::string>* dirs,
                         std::string* error) {
  if (!given.empty()) {
    *dirs = given;
    return true;
  }
  Policy policy;
  if (!readPolicy(kPolicyName, &policy, error)) {
    *error += "; name the quarantine with --quarantine QDIR";
    return false;
  }
  if (policy.quarantine.empty()) {
    *error = policy.file + " names no quarantine; name it with --quarantine QDIR";
    return false;
  }
  dirs->push_back(policy.quarantine);
  return true;
}

bool quarantinedFilesOf(const std::string& run, FoundFiles* found, std::string* error) {
  std::vector<QuarantineRunSearch> runs(1);
  runs[0].path = run;
  ParseBudget budget;
  searchRun({}, {}, &budget, &runs[0]);
  if (runs[0].read == 0) *error = run + ": holds no " + kManifestName + ", so it is not a run";
  if (runs[0].read <= 0) return false;
  if (runs[0].matched.empty()) {  // a run that removed nothing is still shown
    found->runs.push_back({run, std::move(runs[0].manifest), ""});
    found->runs.back().made = howMade(found->runs.back().manifest);
  }
  addRun(std::move(runs[0]), found);
  return true;
}

std::string foundFilesReport(const FoundFiles& found, Format format) {
  switch (format) {
    case Format::kText: return textReport(found);
    case Format::kCsv: return csvReport(found);
    case Format::kJson: return jsonReport(found);
  }
  return "";
}

std::string storedDateText(const std::string& storedDate) {
  StoredDateParts parts{};
  if (!splitStoredDate(storedDate.c_str(), &parts) || parts.month < 1 || parts.month > 12 ||
      parts.day < 1 || parts.day > 31) {
    return "";
  }
  // Two-digit years as DOS counts them: 1980 to 2079.
  const int year = parts.year < 80 ? 2000 + parts.year : 1900 + parts.year;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, parts.month, parts.day);
  return text;
}

std::string alignedTable(const std::vector<std::vector<std::string>>& rows,
                         const std::vector<bool>& rightAligned) {
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      const bool right = c < rightAligned.size() && rightAligned[c];
      const std::string pad(widths[c] - row[c].size(), ' ');
      line += (c == 0 ? "" : "  ") + (right ? pad + row[c] : row[c] + pad);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

}  // namespace shelf
