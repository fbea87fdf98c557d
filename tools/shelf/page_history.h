// A page's numbers as the JSON block it carries (<script
// type="application/json" id="shelf-page-data">), and what the next page at
// the same path makes of them: the change since, and the runs that were
// purged in between (a purged run leaves nothing else behind).
//   {"format":"shelf page 1", "created_unix":N, "bbs":"/srv/bbs",
//    "quarantine":"/var/lib/q" or null,
//    "limits":{"downloads","age_days"},
//    "total":{"files","bytes","candidates","candidate_bytes","plan_files","plan_bytes"},
//    "libraries":[{"name","directory","files","bytes","orphans","orphan_bytes",
//                  "missing","median_age_days","median_downloads","candidates",
//                  "candidate_bytes","plan_files","plan_bytes"}],
//    "runs":[{"name","created_unix","state","files","bytes","restored",
//             "restored_bytes","purged_unix"}]}
// Texts are byte strings written as document.h writes them; every '<', '>'
// and '&' is written as \u003c, \u003e, \u0026, so that no name can end the
// script element.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/shelf/page_model.h"

namespace shelf {

constexpr char kPageDataId[] = "shelf-page-data";

// The numbers an earlier page carried.
struct PageRecord {
  int64_t createdUnix = 0;
  std::string bbs;
  std::string quarantine;
  uint64_t files = 0;
  uint64_t bytes = 0;
  std::vector<PageLibrary> libraries;
  std::vector<PageRun> runs;
};

// What changed since an earlier page.
struct PageChange {
  bool known = false;           // there was an earlier page of this BBS
  int64_t sinceUnix = 0;
  uint64_t filesBefore = 0, bytesBefore = 0;
  struct Library {
    std::string name;
    bool before = false, now = false;  // on the earlier page, on this one
    uint64_t filesBefore = 0, filesNow = 0, bytesBefore = 0, bytesNow = 0;
  };
  std::vector<Library> libraries;  // those whose files or bytes changed
  uint64_t runsMade = 0, filesTaken = 0, bytesTaken = 0;  // by runs made since
  uint64_t filesBack = 0, bytesBack = 0;                  // restored since
  uint64_t runsPurged = 0, bytesPurged = 0;               // purged since
};

// The JSON block's text of `model`, ready to stand inside the script element.
std::string pageData(const PageModel& model);

// Reads the numbers of the page at `path`. 1 read, 0 no file there, -1 a
// page of shelf whose numbers cannot be read, -2 a file that is no page of
// shelf at all (or cannot be read); `error` says why.
int readPageRecord(const std::string& path, PageRecord* record, std::string* error);

// Adds to `model` the runs of `earlier` that are gone now (purged), and
// returns the change since it. An earlier page of another BBS is no
// earlier page of this one.
PageChange comparePages(const PageRecord& earlier, PageModel* model);

}  // namespace shelf
