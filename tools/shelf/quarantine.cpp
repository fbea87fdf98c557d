// The quarantine's runs and manifests; see quarantine.h.
#include "tools/shelf/quarantine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <string_view>

#include "bbs/records.h"
#include "tools/shelf/files.h"
#include "tools/shelf/document.h"

namespace shelf {
namespace {

// Turns a run's manifest into JSON and back, and makes, lists and measures the run directories
// around it. Writing goes from manifestJson through fileJson for each entry to writeManifest.
// Reading goes from readManifest through parseManifest to readManifestDocument, which checks field
// by field; a refused field surfaces as a DocumentFault that the parse functions turn into an
// error text. parseManifestEntries is a quicker way in that depends on the line layout of the
// written text and falls back to parseManifest. The tallies compare the entries of a manifest with
// the files still on disk.
constexpr char kFormat[] = "shelf quarantine 1";

Json fileJson(const QuarantinedFile& f) {
  char crc[16];
  // Padded with zeros to eight digits because readChecksum accepts no other length: 0x1a2b is
  // written "00001a2b". Eight digits and the NUL fit the buffer.
  std::snprintf(crc, sizeof crc, "%08" PRIx32, f.crc32);
  return {{"library", byteText(f.library)},
          {"file", byteText(f.disk)},
          {"directory", byteText(f.directory)},
          {"origin", byteText(f.origin)},
          {"quarantined", byteText(f.quarantined)},
          {"position", f.position},
          {"downloads", f.downloads},
          {"age_days", f.age},
          {"bytes", f.bytes},
          {"keyword_records", f.keywords},
          {"crc32", f.checked ? Json(crc) : Json(nullptr)},
          {"kept", f.kept},
          {"restored", f.restored},
          {"key", byteText(f.walkKey)},
          {"stored_date", byteText(f.storedDate)},
          {"twins_kept", f.twinsKept}};
}

// By MadeBy; kUnrecorded is never written.
constexpr const char* kMadeByNames[] = {"", "limits", "plan", "policy"};

// Null means the size was not asked for, which has to stay distinct from a size of 0 bytes.
Json sizeOrNull(const std::optional<uint64_t>& bytes) { return bytes ? Json(*bytes) : Json(nullptr); }

Json provenanceJson(const Provenance& p) {
  Json plan = nullptr;
  if (p.plan) {
    plan = {{"keep_under", sizeOrNull(p.plan->keepUnder)},
            {"low", sizeOrNull(p.plan->low)},
            {"free", sizeOrNull(p.plan->free)},
            {"duplicates", p.plan->duplicates}};
  }
  // The enumerator is used as an index, so kMadeByNames must keep the order of MadeBy. A new way
  // of making a run needs its name at the same place in the table.
  return {{"by", kMadeByNames[static_cast<int>(p.by)]},
          {"policy", p.by == MadeBy::kPolicy ? byteText(p.policy) : Json(nullptr)},
          {"plan", plan}};
}

std::optional<uint64_t> readSize(const Field& size) {
  if (size.value().is_null()) return std::nullopt;
  return size.whole<uint64_t>();
}

// "made": how the run was made; runs of an earlier shelf have none.
Provenance readProvenance(const Field& v) {
  Provenance p;
  const Field by = v.at("by");
  const std::string name = by.text();
  // The search starts after the first name, so an empty text is refused instead of being read as
  // kUnrecorded. The offset from the table's start is the enumerator: "plan" is found at 2, which
  // is kPlan.
  const auto known = std::find(std::begin(kMadeByNames) + 1, std::end(kMadeByNames), name);
  if (known == std::end(kMadeByNames)) {
    by.refuse("must be \"limits\", \"plan\" or \"policy\", not " + shownValue(by.value()));
  }
  p.by = static_cast<MadeBy>(known - std::begin(kMadeByNames));
  if (p.by == MadeBy::kPolicy) p.policy = v.at("policy").text();
  const Field plan = v.at("plan");
  // A null plan leaves p.plan empty, so "no planner was used" stays apart from a plan whose sizes
  // are all null.
  if (plan.value().is_null()) return p;
  PlanTarget target;
  target.keepUnder = readSize(plan.at("keep_under"));
  target.low = readSize(plan.at("low"));
  target.free = readSize(plan.at("free"));
  target.duplicates = plan.at("duplicates").flag();
  p.plan = target;
  return p;
}

// "crc32": eight hexadecimal digits, or null for a file never checked.
void readChecksum(const Field& crc, QuarantinedFile* f) {
  f->checked = !crc.value().is_null();
  if (!f->checked) return;
  // Any value that is not a string becomes an empty text here, so a bare number fails the length
  // test below and gets the same message as bad digits.
  const std::string digits = crc.value().is_string() ? crc.text() : "";
  // Tested before the conversion because std::stoul is laxer: it skips leading spaces, takes a
  // sign or "0x", and stops quietly at the first other character. Eight digits reach at most
  // ffffffff, which fits crc32.
  if (digits.size() != 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    crc.refuse("must be eight hexadecimal digits or null, not " + shownValue(crc.value()));
  }
  f->crc32 = static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
}

// An entry of "files". "kept", "restored" and "key" came after the first
// manifests, which restore as entries that are neither; "stored_date" came
// later still, "twins_kept" last. The disk name is any bytes the record held; an entry whose
// disk file is in the run must have a plain one, since restore joins it to
// a path.
QuarantinedFile readFile(const Field& v) {
  QuarantinedFile f;
  f.library = v.at("library").text();
  const Field disk = v.at("file");
  f.disk = disk.text();
  f.directory = v.at("directory").text();
  f.origin = v.at("origin").text();
  const Field quarantined = v.at("quarantined");
  f.quarantined = quarantined.text();
  // An empty path is valid and means there was no disk file to move; only a path that is given has
  // to stay inside the run.
  if (!f.quarantined.empty() && !isQuarantinePath(f.quarantined)) {
    quarantined.refuse("must be LIBRARY/NAME inside the run, not " + shownValue(quarantined.value()));
  }
  if (!f.quarantined.empty() && !isPlainName(f.disk)) {
    disk.refuse("must be a plain file name when its file is in the run, not " + shownValue(disk.value()));
  }
  f.position = v.at("position").whole<uint32_t>();
  f.downloads = v.at("downloads").whole<int32_t>();
  f.age = v.at("age_days").whole<int16_t>();
  f.bytes = v.at("bytes").whole<uint64_t>();
  f.keywords = v.at("keyword_records").whole<uint32_t>();
  readChecksum(v.at("crc32"), &f);
  // A key that is absent leaves the member's default from QuarantinedFile: false, an empty text or
  // 0. A new key needs the same test, or manifests already on disk stop reading.
  if (v.has("kept")) f.kept = v.at("kept").flag();
  if (v.has("restored")) f.restored = v.at("restored").flag();
  if (v.has("key")) f.walkKey = v.at("key").text();
  if (v.has("stored_date")) f.storedDate = v.at("stored_date").text();
  if (v.has("twins_kept")) f.twinsKept = v.at("twins_kept").whole<uint32_t>();
  return f;
}

Manifest readManifestDocument(const Field& v) {
  const Field format = v.at("format");
  // Checked before any other member, so a manifest of another format is refused for its version
  // and not for some field it lacks.
  if (format.text() != kFormat) {
    format.refuse("unknown version " + shownValue(format.value()) + " (this shelf reads \"" +
                  kFormat + "\")");
  }
  Manifest m;
  const Field state = v.at("state");
  m.state = state.text();
  // "removing" is accepted as well, so the manifest of a run that was stopped halfway can still be
  // read.
  if (m.state != kRemovingState && m.state != kCompleteState && m.state != kRestoredState &&
      m.state != kPartlyRestoredState) {
    state.refuse("unknown state " + shownValue(state.value()));
  }
  m.created = v.at("created").text();
  m.createdUnix = v.at("created_unix").whole<int64_t>();
  m.bbs = v.at("bbs").text();
  const Field limits = v.at("limits");
  m.limits.downloads = limits.at("downloads").whole<int16_t>();
  m.limits.ageDays = limits.at("age_days").whole<int16_t>();
  if (v.has("made")) m.made = readProvenance(v.at("made"));
  // The order of the entries is kept, since the record copies in the run are matched to them by
  // position.
  for (const Field& item : v.at("files").items()) m.files.push_back(readFile(item));
  return m;
}

}  // namespace

const char* madeByName(MadeBy by) { return kMadeByNames[static_cast<int>(by)]; }

std::string storedDateOfCopy(const std::string& fileRecord) {
  // The offset is capped at the record's length because substr throws when it starts past the end;
  // a record cut short gives an empty or partial date. A field without a NUL is returned whole.
  const std::string field =
      fileRecord.substr(std::min<size_t>(fileRecord.size(), kStoredDateOffset), kStoredDateSize);
  return field.substr(0, field.find('\0'));
}

std::string manifestJson(const Manifest& m) {
  Json files = Json::array();
  for (const QuarantinedFile& f : m.files) files.push_back(fileJson(f));
  Json document = {{"format", kFormat},
                   {"state", byteText(m.state)},
                   {"created", byteText(m.created)},
                   {"created_unix", m.createdUnix},
                   {"bbs", byteText(m.bbs)},
                   {"limits", {{"downloads", m.limits.downloads}, {"age_days", m.limits.ageDays}}}};
  // A run of an earlier shelf, written again by restore, still does not say.
  if (m.made.by != MadeBy::kUnrecorded) document["made"] = provenanceJson(m.made);
  // Added last because entryLines takes all text before "files" as the head and wants the document
  // to end with this array.
  document["files"] = files;
  return documentText(document);
}

// The manifest is assigned only after the whole document has been read, so on failure *m keeps its
// former value and only *error is set.
bool parseManifest(const std::string& text, Manifest* m, std::string* error) {
  try {
    const Json document = Field::parse(text);
    *m = readManifestDocument(Field(document, ""));
    return true;
  } catch (const DocumentFault& fault) {
    *error = fault.what();
    return false;
  }
}

namespace {

// This and kDocumentEnd must match the text documentText produces. If the layout changes,
// parseManifestEntries still gives right answers, but by reading every manifest whole.
constexpr std::string_view kFilesOpening = "\"files\":[\n";
constexpr std::string_view kDocumentEnd = "]}\n";

// The lines of the entries of a manifest laid out as manifestJson writes
// it (one entry to a line, after the line that opens "files"), and its
// text before "files"; false for any other layout.
bool entryLines(std::string_view text, std::string_view* head, std::vector<std::string_view>* lines) {
  const size_t opening = text.find(kFilesOpening);
  if (opening == std::string_view::npos || opening == 0 || text[opening - 1] != '\n' ||
      !text.ends_with(kDocumentEnd)) {
    return false;
  }
  *head = text.substr(0, opening);
  std::string_view rest = text.substr(opening + kFilesOpening.size());
  // The rest is at least this long: the opening contains no "]", so it cannot overlap the ending
  // that was tested above.
  rest.remove_suffix(kDocumentEnd.size());
  // A text in JSON holds no line end of its own, so each ",\n" ends an entry.
  while (!rest.empty()) {
    // With the rest "A,\nB" the first pass stores "A" and leaves "B"; the second finds no
    // separator, stores "B" and stops. An empty list never enters the loop and gives no lines.
    const size_t end = rest.find(",\n");
    lines->push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  return true;
}

}  // namespace

// The quick path appends to `indexes`, so the caller must pass it empty. `mayMatch` sees the raw
// JSON line, escapes included, and may accept too much but must not reject an entry the caller
// wants. The fallback ignores it and returns every entry, so the caller still has to test what it
// gets.
bool parseManifestEntries(const std::string& text,
                          const std::function<bool(std::string_view line)>& mayMatch,
                          Manifest* m, std::vector<size_t>* indexes, size_t* entries,
                          std::string* error) {
  std::string_view head;
  std::vector<std::string_view> lines;
  if (entryLines(text, &head, &lines)) {
    // The head is closed with an empty "files" list to make a complete document, so the other
    // members go through the same checks as in a whole reading.
    try {
      *m = readManifestDocument(Field(Field::parse(std::string(head) + "\"files\":[]}"), ""));
      for (size_t i = 0; i < lines.size(); ++i) {
        if (!mayMatch(lines[i])) continue;
        const Json entry = Field::parse(std::string(lines[i]));
        m->files.push_back(readFile(Field(entry, "files[" + std::to_string(i) + "]")));
        indexes->push_back(i);
      }
      *entries = lines.size();
      return true;
    } catch (const DocumentFault&) {
      // Read it whole, for the fault as a whole reading names it.
    }
  }
  // The quick path may have stored some places before a line failed to read; they would otherwise
  // be counted twice.
  indexes->clear();
  if (!parseManifest(text, m, error)) return false;
  for (size_t i = 0; i < m->files.size(); ++i) indexes->push_back(i);
  *entries = m->files.size();
  return true;
}

int readManifest(const std::string& run, Manifest* manifest, std::string* error) {
  const std::string path = run + "/" + kManifestName;
  struct stat st{};
  // Only a path that does not exist counts as "no manifest". After any other stat error the read
  // below is still tried, so that it reports the trouble as a failure.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return 0;
  std::string text;
  if (!readWholeFile(path, &text, error)) return -1;
  if (!parseManifest(text, manifest, error)) {
    *error = path + ": " + *error;
    return -1;
  }
  return 1;
}

bool writeManifest(const std::string& run, const Manifest& manifest, std::string* error) {
  return writeFileDurably(run + "/" + kManifestName, manifestJson(manifest), error);
}

int64_t runStampTime(const std::string& name) {
  // The form is checked first because the fixed positions below depend on it, and std::stoi throws
  // on text without digits.
  if (!isQuarantineRunName(name)) return 0;
  std::tm utc{};
  const auto number = [&](size_t at, size_t length) { return std::stoi(name.substr(at, length)); };
  // For "20240131-235959" the year is 2024 - 1900 = 124 and January is 0, as struct tm counts
  // them; the hour starts at 9, past the dash. A "-2" at the end is not read, so runs of the same
  // second get the same time.
  utc.tm_year = number(0, 4) - 1900;
  utc.tm_mon = number(4, 2) - 1;
  utc.tm_mday = number(6, 2);
  utc.tm_hour = number(9, 2);
  utc.tm_min = number(11, 2);
  utc.tm_sec = number(13, 2);
  // timegm reads the fields as UTC, matching the gmtime_r that makes the stamp; mktime would shift
  // the result by the local time zone.
  return static_cast<int64_t>(timegm(&utc));
}

void warnUnreadableRun(const std::string& run, const std::string& error) {
  // Once a process: `shelf run` reads the quarantine in more than one step.
  static std::set<std::string> warned;
  // Keyed by the run's path alone, so a second, different error for the same run stays silent.
  if (!warned.insert(run).second) return;
  std::fprintf(stderr, "shelf: %s: not a readable shelf run (%s); passed over\n", run.c_str(),
               error.c_str());
}

bool makeRunDirectory(const std::string& dir, std::string* run, std::string* error) {
  if (!makeDirectories(dir, error)) return false;
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  // The stamp is taken once and the names tried are STAMP, STAMP-2 and so on up to STAMP-99. mkdir
  // itself is the test for a free name, so two processes starting in the same second cannot both
  // get one directory.
  for (int n = 1; n < 100; ++n) {
    *run = dir + "/" + stamp;
    if (n > 1) *run += '-' + std::to_string(n);
    if (::mkdir(run->c_str(), 0755) == 0) return true;
    // Only a taken name is worth another try; with a missing permission or a full disk the next
    // name would fail too.
    if (errno != EEXIST) break;
  }
  *error = *run + ": " + std::strerror(errno);
  return false;
}

bool listRuns(const std::string& dir, std::vector<std::string>* runs, std::string* error) {
  std::error_code code;
  for (const auto& entry : std::filesystem::directory_iterator(dir, code)) {
    const std::string name = entry.path().filename().string();
    // The name is tested first, so other things in the directory are passed over without a look at
    // their type. is_directory follows symbolic links, so a link to a directory is listed when its
    // name fits.
    if (isQuarantineRunName(name) && entry.is_directory(code)) runs->push_back(dir + "/" + name);
  }
  if (code) {
    *error = dir + ": " + code.message();
    return false;
  }
  // A directory is read in no set order. The stamps have a fixed width with the year first, so
  // sorting them as text puts different seconds in order of time. Whatever the caller already had
  // in `runs` is sorted along.
  std::sort(runs->begin(), runs->end());
  return true;
}

// The index keeps libraries without a usable name apart, as "unnamed-library-3" and
// "unnamed-library-7", provided the caller gives each its own.
std::string quarantineFolder(const std::string& library, size_t index) {
  // Library names have at most 8 characters, so the stand-in never meets one.
  return isPlainName(library) ? library : "unnamed-library-" + std::to_string(index);
}

Held heldFiles(const std::string& run, const Manifest& manifest) {
  Held held;
  for (const QuarantinedFile& f : manifest.files) {
    struct stat st{};
    // lstat looks at the entry itself, so a symbolic link whose target is gone still counts as a
    // held file. Any failure of lstat counts as not held, which covers a file somebody has taken
    // out of the run.
    if (f.kept || f.restored || f.quarantined.empty() ||
        ::lstat((run + "/" + f.quarantined).c_str(), &st) != 0) {
      continue;
    }
    ++held.files;
    // As the sweep counted it: a symbolic link it moved holds no bytes.
    if (S_ISREG(st.st_mode)) held.bytes += static_cast<uint64_t>(st.st_size);
  }
  return held;
}

// Kept entries are left out altogether, so swept is always restored plus left. Of five entries
// with one kept and two restored, swept is 4, restored 2 and left 2; if one of those two had no
// disk file, held.files is 1. `bytes` comes from the manifest, held.bytes from the disk as it is
// now.
QuarantineRunTally tallyQuarantineRun(const std::string& run, const Manifest& manifest) {
  QuarantineRunTally t;
  for (const QuarantinedFile& f : manifest.files) {
    if (f.kept) continue;
    ++t.swept;
    t.bytes += f.bytes;
    ++(f.restored ? t.restored : t.left);
  }
  t.held = heldFiles(run, manifest);
  return t;
}

std::string shownState(const Manifest& manifest, const Held& held) {
  // The two can disagree when entries lack the "restored" key: readFile takes them as not
  // restored, so their files still count as held although the state says "restored".
  return manifest.state == kRestoredState && held.files > 0 ? kPartlyRestoredState : manifest.state;
}

bool isQuarantinePath(const std::string& path) {
  // Split at the first slash only: "GAMES/X.ZIP" is tested as "GAMES" and "X.ZIP". Everything
  // after that slash is tested as one name, so a deeper path is judged with its slashes still in
  // it.
  const size_t slash = path.find('/');
  return slash != std::string::npos && isPlainName(path.substr(0, slash)) &&
         isPlainName(path.substr(slash + 1));
}

}  // namespace shelf
