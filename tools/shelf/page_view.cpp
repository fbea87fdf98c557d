// The page's HTML; see page_view.h.
#include "tools/shelf/page_view.h"

#include <openssl/evp.h>

#include <kainjow/mustache.hpp>

#include "tools/shelf/page_assets.h"
#include "tools/shelf/page_charts.h"
#include "tools/shelf/page_text.h"
#include "tools/shelf/plan/size_text.h"

namespace shelf {
namespace {

using Data = kainjow::mustache::data;

// A number as the page shows it, beside its exact value for machines
// (<data value="N">): "count" and "countText", say.
void setNumber(Data* d, const std::string& key, uint64_t value, const std::string& text) {
  // Mustache data has no number type, so the exact value goes in as decimal digits.
  d->set(key, std::to_string(value));
  d->set(key + "Text", text);
}

void setBytes(Data* d, const std::string& key, uint64_t bytes) {
  setNumber(d, key, bytes, humanBytes(bytes));
}

void setCount(Data* d, const std::string& key, uint64_t n) { setNumber(d, key, n, groupedNumber(n)); }

std::string percent(uint64_t part, uint64_t whole) {
  // An empty whole gives "0%" instead of a division by zero. Otherwise one decimal is kept: 1 of 3
  // is "33.3%".
  if (whole == 0) return "0%";
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

// One library's row. `total` is the whole its share is taken of; templateData passes the model's
// directoryBytes.
Data libraryRow(const PageLibrary& l, uint64_t total) {
  Data d;
  d.set("name", cp437Text(l.name));
  d.set("directory", cp437Text(l.directory));
  setCount(&d, "files", l.files);
  setBytes(&d, "bytes", l.bytes);
  d.set("share", percent(l.bytes, total));
  // A negative median means there is none. Its exact value is then left empty, so that it cannot
  // be mistaken for a real median of 0.
  d.set("medianAge", l.medianAge < 0 ? "" : std::to_string(l.medianAge));
  d.set("medianAgeText", l.medianAge < 0 ? "none dated" : ageInWords(l.medianAge));
  d.set("medianDownloads", l.medianDownloads < 0 ? "" : std::to_string(l.medianDownloads));
  // The sign is tested before the cast, since a negative median made unsigned would show as a huge
  // number.
  d.set("medianDownloadsText", l.medianDownloads < 0 ? "" : groupedNumber(static_cast<uint64_t>(l.medianDownloads)));
  setCount(&d, "orphans", l.orphans);
  setBytes(&d, "orphanBytes", l.orphanBytes);
  setCount(&d, "missing", l.missing);
  setCount(&d, "candidates", l.candidates);
  setBytes(&d, "candidateBytes", l.candidateBytes);
  setCount(&d, "planFiles", l.planFiles);
  setBytes(&d, "planBytes", l.planBytes);
  return d;
}

Data totals(const PageModel& m) {
  Data d;
  setCount(&d, "files", m.files);
  setBytes(&d, "bytes", m.directoryBytes);
  // Orphans and missing files are added up here from the libraries; the other totals are taken
  // from the model as they are.
  uint64_t orphans = 0, orphanBytes = 0, missing = 0;
  for (const PageLibrary& l : m.libraries) {
    orphans += l.orphans;
    orphanBytes += l.orphanBytes;
    missing += l.missing;
  }
  setCount(&d, "orphans", orphans);
  setBytes(&d, "orphanBytes", orphanBytes);
  setCount(&d, "missing", missing);
  setCount(&d, "candidates", m.candidates);
  setBytes(&d, "candidateBytes", m.candidateBytes);
  setCount(&d, "planFiles", m.planFiles);
  setBytes(&d, "planBytes", m.planBytes);
  setCount(&d, "duplicateSets", m.duplicateSets);
  setBytes(&d, "duplicateBytes", m.duplicateBytes);
  return d;
}

Data spaces(const PageModel& m) {
  Data list{Data::type::list};
  for (const PageSpace& s : m.spaces) {
    Data d;
    std::string dirs;
    // One space can hold several directories. They are joined into one text, with the separator
    // placed before each directory but the first.
    for (const std::string& dir : s.directories) dirs += (dirs.empty() ? "" : ", ") + cp437Text(dir);
    d.set("directories", dirs);
    setBytes(&d, "free", s.freeBytes);
    setBytes(&d, "size", s.sizeBytes);
    // The share is the free part of the space: 25 free of 100 gives "25.0%".
    d.set("share", percent(s.freeBytes, s.sizeBytes));
    list.push_back(d);
  }
  return list;
}

Data fileRow(const PageFile& f) {
  Data d;
  d.set("library", cp437Text(f.library));
  d.set("file", cp437Text(f.disk));
  setBytes(&d, "bytes", f.bytes);
  // A negative download count is shown as 0; cast as it is, it would wrap to a huge unsigned
  // number.
  setCount(&d, "downloads", static_cast<uint64_t>(std::max(f.downloads, 0)));
  // The age counts only when the file is dated. An undated file gets an empty value, which keeps
  // it apart from a file that is 0 days old.
  d.set("age", f.dated ? std::to_string(f.age) : "");
  d.set("ageText", f.dated ? ageInWords(f.age) : "no date");
  return d;
}

Data largest(const PageModel& m) {
  Data list{Data::type::list};
  for (const PageFile& f : m.largest) list.push_back(fileRow(f));
  return list;
}

Data duplicates(const PageModel& m) {
  Data list{Data::type::list};
  for (size_t i = 0; i < m.duplicates.size(); ++i) {
    const PageDuplicateSet& set = m.duplicates[i];
    Data d;
    // Sets are numbered from 1 in the model's order.
    d.set("number", std::to_string(i + 1));
    setBytes(&d, "bytes", set.bytes);
    // One copy stays, so only the others count as extra: three copies of 1000 bytes give 2000. The
    // set must not be empty, or the subtraction would wrap.
    setBytes(&d, "extraBytes", set.bytes * (set.copies.size() - 1));
    d.set("count", std::to_string(set.copies.size()));
    Data copies{Data::type::list};
    for (size_t c = 0; c < set.copies.size(); ++c) {
      Data copy = fileRow(set.copies[c]);
      // The first copy is the one marked as kept, so the order of copies in the model carries
      // meaning and must not be changed on the way here.
      copy.set("kept", c == 0);
      copies.push_back(copy);
    }
    d.set("copies", copies);
    list.push_back(d);
  }
  return list;
}

Data runs(const PageModel& m) {
  Data list{Data::type::list};
  for (const PageRun& r : m.runs) {
    Data d;
    d.set("name", cp437Text(r.name));
    d.set("created", localTime(r.createdUnix));
    d.set("state", cp437Text(r.state));
    setCount(&d, "files", r.files);
    setBytes(&d, "bytes", r.bytes);
    setCount(&d, "restored", r.restored);
    setBytes(&d, "restoredBytes", r.restoredBytes);
    // A purge time of 0 means the run has not been purged, and leaves the text empty instead of
    // showing a date in 1970.
    d.set("purged", r.purgedUnix != 0 ? localDate(r.purgedUnix) : "");
    list.push_back(d);
  }
  return list;
}

// Puts the limits into one sentence, where a limit of 0 counts as not set. With 5 downloads and
// 365 days it begins "Candidates are files with fewer than 5 downloads and older than 365 days";
// with one limit the "and" drops out, and with none the text is empty.
std::string limitsInWords(const PageRequest& q) {
  if (q.limits.downloads == 0 && q.limits.ageDays == 0) return "";
  std::string words = "Candidates are files";
  if (q.limits.downloads != 0) words += " with fewer than " + std::to_string(q.limits.downloads) + " downloads";
  if (q.limits.downloads != 0 && q.limits.ageDays != 0) words += " and";
  if (q.limits.ageDays != 0) words += " older than " + std::to_string(q.limits.ageDays) + " days";
  return words + " (" + q.limitsFrom + "), as sh_sw -K would remove them.";
}

// Describes the plan's budget and what the plan comes to. The text is empty when no plan was asked
// for, matching the "hasPlan" flag that templateData sets from the same field.
std::string budgetInWords(const PageModel& m) {
  const PlanOptions& o = m.request.plan;
  if (!m.request.planned) return "";
  // A plan that is not of the `free` kind is worded as a limit to keep under, so `free` decides
  // which of the two byte counts is read.
  std::string words = o.free ? "The plan frees at least " + humanBytes(o.freeBytes)
                             : "The plan keeps the library directories under " + humanBytes(o.keepUnderBytes);
  // The lower mark is named only when it differs from the limit; otherwise the sentence would give
  // the same size twice.
  if (o.keepUnder && o.lowBytes != o.keepUnderBytes) words += ", down to " + humanBytes(o.lowBytes) + " once above";
  words += ": it would take " + groupedNumber(m.planFiles) + " files, " + humanBytes(m.planBytes) + ".";
  // The shortfall and the refusal are independent of each other, so either, both or neither may
  // follow the main sentence.
  if (m.planShortfall > 0) words += " It falls " + humanBytes(m.planShortfall) + " short.";
  if (!m.planRefusal.empty()) words += " Its brake would refuse it: " + cp437Text(m.planRefusal) + ".";
  return words;
}

Data warnings(const PageModel& m) {
  Data list{Data::type::list};
  for (const std::string& w : m.warnings) list.push_back(Data(cp437Text(w)));
  return list;
}

Data changeRow(const PageChange::Library& c) {
  Data d;
  d.set("name", cp437Text(c.name));
  // The order of the tests matters: a library absent from one side is "new" or "gone" before its
  // sizes are compared. With equal bytes on both sides the state is "changed".
  d.set("state", !c.before ? "new" : !c.now ? "gone" : c.bytesNow > c.bytesBefore ? "grew" : c.bytesNow < c.bytesBefore ? "shrank" : "changed");
  setCount(&d, "filesBefore", c.filesBefore);
  setCount(&d, "filesNow", c.filesNow);
  setBytes(&d, "bytesBefore", c.bytesBefore);
  setBytes(&d, "bytesNow", c.bytesNow);
  const bool grew = c.bytesNow >= c.bytesBefore;
  // The sizes are unsigned, so the smaller is taken from the larger and the sign written
  // separately: 5000 before and 3000 now gives a minus sign and the text for 2000. No difference
  // gets a plus.
  d.set("bytesChange", (grew ? "+" : "\u2212") + humanBytes(grew ? c.bytesNow - c.bytesBefore : c.bytesBefore - c.bytesNow));
  return d;
}

Data changeData(const PageChange& c) {
  Data d;
  d.set("known", c.known);
  // Without a known earlier state only "known" is set. The template has to test it before using
  // any other key of this object.
  if (!c.known) return d;
  d.set("since", localTime(c.sinceUnix));
  Data rows{Data::type::list};
  for (const PageChange::Library& l : c.libraries) rows.push_back(changeRow(l));
  d.set("libraries", rows);
  d.set("hasLibraries", !c.libraries.empty());
  setCount(&d, "runsMade", c.runsMade);
  setCount(&d, "filesTaken", c.filesTaken);
  setBytes(&d, "bytesTaken", c.bytesTaken);
  setCount(&d, "filesBack", c.filesBack);
  setBytes(&d, "bytesBack", c.bytesBack);
  setCount(&d, "runsPurged", c.runsPurged);
  setBytes(&d, "bytesPurged", c.bytesPurged);
  return d;
}

// The style sheet's hash for the Content-Security-Policy: the page's only
// style is allowed by it and nothing else.
std::string styleHash() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The hash must cover exactly the text that templateData sets under "style". A browser hashes
  // the content of the style element and drops the style if a single byte differs.
  const std::string style = kPageStyle;
  EVP_Digest(style.data(), style.size(), digest, &length, EVP_sha256(), nullptr);
  // Base64 makes 4 characters of every 3 bytes begun, so the 32 bytes of a SHA-256 become 44, plus
  // the closing NUL that EVP_EncodeBlock writes but does not count in its result. Twice the
  // largest digest leaves room for both.
  unsigned char base64[2 * EVP_MAX_MD_SIZE];
  const int written = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return "sha256-" + std::string(reinterpret_cast<const char*>(base64), static_cast<size_t>(written));
}

// Gathers everything the template can refer to. The keys set here and in the row functions are the
// template's vocabulary, so renaming one means changing the template too.
Data templateData(const PageModel& m, const PageChange& change) {
  Data d;
  d.set("bbs", cp437Text(m.bbs));
  d.set("hasTitle", !m.request.title.empty());
  // A title from the request is used as given, while the name of the BBS is converted from code
  // page 437.
  d.set("heading", m.request.title.empty() ? cp437Text(m.bbs) : m.request.title);
  d.set("created", localTime(m.createdUnix));
  d.set("createdDate", localDate(m.createdUnix));
  d.set("style", std::string(kPageStyle));
  d.set("styleHash", styleHash());
  // The same test as in limitsInWords, so the flag is set exactly when the text is not empty.
  d.set("hasLimits", m.request.limits.downloads != 0 || m.request.limits.ageDays != 0);
  d.set("limitsText", limitsInWords(m.request));
  d.set("hasPlan", m.request.planned);
  d.set("planText", budgetInWords(m));
  d.set("total", totals(m));
  d.set("spaces", spaces(m));
  Data rows{Data::type::list};
  for (const PageLibrary& l : m.libraries) rows.push_back(libraryRow(l, m.directoryBytes));
  d.set("libraries", rows);
  d.set("largest", largest(m));
  d.set("hasDuplicates", !m.duplicates.empty());
  d.set("duplicates", duplicates(m));
  d.set("hasQuarantine", !m.request.quarantine.empty());
  d.set("quarantine", cp437Text(m.request.quarantine));
  d.set("hasRuns", !m.runs.empty());
  d.set("runs", runs(m));
  d.set("warnings", warnings(m));
  d.set("hasWarnings", !m.warnings.empty());
  d.set("charts", chartData(m));
  d.set("change", changeData(change));
  d.set("data", pageData(m));
  return d;
}

}  // namespace

bool renderPage(const PageModel& model, const PageChange& change, std::string* html,
                std::string* error) {
  // The template is parsed here, so a syntax error in it shows before any data is gathered.
  kainjow::mustache::mustache page{std::string(kPageTemplate)};
  if (!page.is_valid()) {
    *error = "the page's template: " + page.error_message();
    return false;
  }
  *html = page.render(templateData(model, change));
  // Rendering can fail as well, so validity is asked a second time. By then `html` has already
  // been overwritten, and a caller must not use it after a false result.
  if (!page.is_valid()) {
    *error = "the page's template: " + page.error_message();
    return false;
  }
  return true;
}

}  // namespace shelf
