// A page's JSON block and the change since an earlier page; see
// page_history.h.
#include "tools/shelf/page_history.h"

#include <unistd.h>

#include <algorithm>
#include <map>

#include "tools/shelf/document.h"
#include "tools/shelf/files.h"

namespace shelf {
namespace {

// Stores a page's numbers as JSON inside the page and works out from them what changed by the next
// one. pageData writes the block; readPageRecord finds it again in the old file and reads back the
// part needed for comparing. comparePages then sets that record against the new model, for purged
// runs, new or restored runs, and libraries. Writer and reader share their key names and this
// format string, so they have to change together. The comparison may also add runs to the new
// model.
constexpr char kFormat[] = "shelf page 1";

// More is written here than readLibrary takes back; of these keys only the name, files and bytes
// are needed for a comparison.
Json libraryJson(const PageLibrary& l) {
  return {{"name", byteText(l.name)},
          {"directory", byteText(l.directory)},
          {"files", l.files},
          {"bytes", l.bytes},
          {"orphans", l.orphans},
          {"orphan_bytes", l.orphanBytes},
          {"missing", l.missing},
          {"median_age_days", l.medianAge},
          {"median_downloads", l.medianDownloads},
          {"candidates", l.candidates},
          {"candidate_bytes", l.candidateBytes},
          {"plan_files", l.planFiles},
          {"plan_bytes", l.planBytes}};
}

// readRun expects all of these keys, so dropping or renaming one makes the next page unable to
// read this one. A purged_unix of 0 means not purged.
Json runJson(const PageRun& r) {
  return {{"name", byteText(r.name)},
          {"created_unix", r.createdUnix},
          {"state", byteText(r.state)},
          {"files", r.files},
          {"bytes", r.bytes},
          {"restored", r.restored},
          {"restored_bytes", r.restoredBytes},
          {"purged_unix", r.purgedUnix}};
}

// No name may close the script element or open a comment in it.
std::string scriptSafe(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
  return out;
}

PageLibrary readLibrary(const Field& f) {
  PageLibrary l;
  l.name = f.at("name").text();
  l.files = f.at("files").whole<uint64_t>();
  l.bytes = f.at("bytes").whole<uint64_t>();
  return l;
}

PageRun readRun(const Field& f) {
  PageRun r;
  r.name = f.at("name").text();
  r.createdUnix = f.at("created_unix").whole<int64_t>();
  r.state = f.at("state").text();
  r.files = f.at("files").whole<uint64_t>();
  r.bytes = f.at("bytes").whole<uint64_t>();
  r.restored = f.at("restored").whole<uint64_t>();
  r.restoredBytes = f.at("restored_bytes").whole<uint64_t>();
  r.purgedUnix = f.at("purged_unix").whole<int64_t>();
  return r;
}

void readRecord(const Json& document, PageRecord* record) {
  const Field root(document, "page data");
  // The format is checked before the other fields, so a block of another format is reported as
  // such and not as a fault in some field.
  if (root.at("format").text() != kFormat) root.at("format").refuse("is not \"shelf page 1\"");
  record->createdUnix = root.at("created_unix").whole<int64_t>();
  record->bbs = root.at("bbs").text();
  const Field quarantine = root.at("quarantine");
  // pageData writes null when there is no quarantine; it becomes the empty string here, as in the
  // request.
  if (!quarantine.value().is_null()) record->quarantine = quarantine.text();
  record->files = root.at("total").at("files").whole<uint64_t>();
  record->bytes = root.at("total").at("bytes").whole<uint64_t>();
  for (const Field& l : root.at("libraries").items()) record->libraries.push_back(readLibrary(l));
  for (const Field& r : root.at("runs").items()) record->runs.push_back(readRun(r));
}

// The runs of the earlier page that the quarantine no longer holds, though
// they are young enough to be listed: purged since (or before, when the
// earlier page saw them gone already).
void addPurgedRuns(const PageRecord& earlier, PageModel* model, PageChange* change) {
  // A run's absence says something only about the same quarantine. If the directory changed, or
  // there was none, its runs would wrongly count as purged.
  if (earlier.quarantine != model->request.quarantine || earlier.quarantine.empty()) return;
  const int64_t since = model->createdUnix - int64_t{kRunDays} * 86400;
  // Only the names are looked up here. The push_back below may move the model's runs, so these
  // pointers must not be followed inside the loop.
  std::map<std::string, const PageRun*> now;
  for (const PageRun& r : model->runs) now[r.name] = &r;
  for (const PageRun& r : earlier.runs) {
    if (r.createdUnix < since || now.count(r.name) != 0) continue;
    PageRun gone = r;
    // The time of this page stands in for the purge, whose own time is not known here. A run the
    // earlier page already showed as purged keeps its time and is carried along without being
    // counted again.
    if (gone.purgedUnix == 0) {
      gone.purgedUnix = model->createdUnix;
      gone.state = "purged";
      ++change->runsPurged;
      change->bytesPurged += r.bytes - r.restoredBytes;
    }
    model->runs.push_back(gone);
  }
  // The carried runs were appended at the end; sorting puts them back among the others, oldest
  // first.
  std::stable_sort(model->runs.begin(), model->runs.end(),
                   [](const PageRun& a, const PageRun& b) { return a.createdUnix < b.createdUnix; });
}

// Runs made since the earlier page took their files; files restored since
// came back.
void addRunChanges(const PageRecord& earlier, const PageModel& model, PageChange* change) {
  std::map<std::string, const PageRun*> before;
  for (const PageRun& r : earlier.runs) before[r.name] = &r;
  for (const PageRun& r : model.runs) {
    // Purged runs, including those addPurgedRuns has just added, are not counted as made or
    // restored.
    if (r.purgedUnix != 0) continue;
    const auto at = before.find(r.name);
    const PageRun* was = at == before.end() ? nullptr : at->second;
    // A run unknown to the earlier page but older than it, as after a switch to another
    // quarantine, is not counted as made since.
    if (was == nullptr && r.createdUnix >= earlier.createdUnix) {
      ++change->runsMade;
      change->filesTaken += r.files;
      change->bytesTaken += r.bytes;
    }
    // Only the difference counts: 2 files restored then and 5 now give 3 back. A run the earlier
    // page did not know starts from 0.
    const uint64_t restoredBefore = was == nullptr ? 0 : was->restored;
    const uint64_t bytesBefore = was == nullptr ? 0 : was->restoredBytes;
    if (r.restored > restoredBefore) {
      change->filesBack += r.restored - restoredBefore;
      // The min keeps the unsigned difference from wrapping; if fewer bytes are recorded now than
      // before, it adds 0.
      change->bytesBack += r.restoredBytes - std::min(bytesBefore, r.restoredBytes);
    }
  }
}

void addLibraryChanges(const PageRecord& earlier, const PageModel& model, PageChange* change) {
  // Both sides are merged by name, so a library found on one side only has one flag set and zeros
  // for the other. The map also puts the result in order of name.
  std::map<std::string, PageChange::Library> byName;
  for (const PageLibrary& l : earlier.libraries) {
    PageChange::Library& c = byName[l.name];
    c.name = l.name;
    c.before = true;
    c.filesBefore = l.files;
    c.bytesBefore = l.bytes;
  }
  for (const PageLibrary& l : model.libraries) {
    PageChange::Library& c = byName[l.name];
    c.name = l.name;
    c.now = true;
    c.filesNow = l.files;
    c.bytesNow = l.bytes;
  }
  for (const auto& [name, c] : byName) {
    // Unequal flags are tested as well, so a library that came or went is listed even when it
    // holds no files.
    if (c.before != c.now || c.filesBefore != c.filesNow || c.bytesBefore != c.bytesNow) {
      change->libraries.push_back(c);
    }
  }
}

}  // namespace

std::string pageData(const PageModel& model) {
  Json libraries = Json::array(), runs = Json::array();
  for (const PageLibrary& l : model.libraries) libraries.push_back(libraryJson(l));
  for (const PageRun& r : model.runs) runs.push_back(runJson(r));
  const PageRequest& q = model.request;
  const Json document = {
      {"format", kFormat},
      {"created_unix", model.createdUnix},
      {"bbs", byteText(model.bbs)},
      {"quarantine", q.quarantine.empty() ? Json(nullptr) : byteText(q.quarantine)},
      {"limits", {{"downloads", q.limits.downloads}, {"age_days", q.limits.ageDays}}},
      {"total",
       {{"files", model.files}, {"bytes", model.directoryBytes}, {"candidates", model.candidates},
        {"candidate_bytes", model.candidateBytes}, {"plan_files", model.planFiles},
        {"plan_bytes", model.planBytes}}},
      {"libraries", libraries},
      {"runs", runs}};
  // Escaping is done on the finished text, so it covers every string in the document at once.
  return scriptSafe(documentText(document));
}

int readPageRecord(const std::string& path, PageRecord* record, std::string* error) {
  std::string text;
  if (::access(path.c_str(), F_OK) != 0) return 0;
  if (!readWholeFile(path, &text, error)) return -2;
  // The search is literal: the tag in the page must match this text exactly, attribute order and
  // quotes included, or an earlier page is taken for a foreign file.
  const std::string open = std::string("<script type=\"application/json\" id=\"") + kPageDataId + "\">";
  const size_t begin = text.find(open);
  // Without an opening tag, end becomes npos as well, so the one test below covers both tags.
  const size_t end = begin == std::string::npos ? begin : text.find("</script>", begin);
  if (end == std::string::npos) {
    *error = path + " is not a page of shelf page";
    return -2;
  }
  try {
    *record = PageRecord();
    // Cuts out just the text between the tags. A fault thrown on the way may leave the record
    // partly filled, so callers use it only when the result is 1.
    readRecord(Field::parse(text.substr(begin + open.size(), end - begin - open.size())), record);
  } catch (const DocumentFault& fault) {
    *error = path + ": " + fault.what();
    return -1;
  }
  return 1;
}

PageChange comparePages(const PageRecord& earlier, PageModel* model) {
  PageChange change;
  // A page of another BBS at the same path is not compared; returning here leaves known unset and
  // the model unchanged.
  if (earlier.bbs != model->bbs) return change;
  change.known = true;
  change.sinceUnix = earlier.createdUnix;
  change.filesBefore = earlier.files;
  change.bytesBefore = earlier.bytes;
  // Takes the model itself rather than a const reference, since the purged runs it adds are to be
  // shown on the new page and stored in its data.
  addPurgedRuns(earlier, model, &change);
  addRunChanges(earlier, *model, &change);
  addLibraryChanges(earlier, *model, &change);
  return change;
}

}  // namespace shelf
