// The quarantine runs of a page; see page_runs.h.
#include "tools/shelf/page_runs.h"

#include <unistd.h>

#include "tools/shelf/quarantine.h"

namespace shelf {

// Lists the quarantine's runs, reads each manifest and sums up those that belong to this BBS and
// are recent enough. Runs are appended in the order listRuns gives them.
void gatherRuns(const std::string& quarantine, const std::string& bbs, int64_t now,
                std::vector<PageRun>* runs, std::vector<std::string>* warnings) {
  std::vector<std::string> dirs;
  std::string error;
  // Checked first so that an absent quarantine stays silent, while one that cannot be listed adds
  // a warning.
  if (::access(quarantine.c_str(), F_OK) != 0) return;
  if (!listRuns(quarantine, &dirs, &error)) return warnings->push_back(error);
  const int64_t since = now - int64_t{kRunDays} * 86400;
  for (const std::string& dir : dirs) {
    Manifest m;
    const int read = readManifest(dir, &m, &error);
    if (read < 0) warnUnreadableRun(dir, error);
    if (read <= 0 || m.bbs != bbs || m.createdUnix < since) continue;
    PageRun run;
    run.name = dir.substr(dir.rfind('/') + 1);
    run.createdUnix = m.createdUnix;
    run.state = shownState(m, heldFiles(dir, m));
    for (const QuarantinedFile& f : m.files) {
      // Kept entries were not removed, so they count nowhere; restored ones stay in `files` and
      // are counted again in `restored`.
      if (f.kept) continue;
      ++run.files;
      run.bytes += f.bytes;
      if (f.restored) {
        ++run.restored;
        run.restoredBytes += f.bytes;
      }
    }
    runs->push_back(std::move(run));
  }
}

}  // namespace shelf
