// The quarantine runs a page shows: those of this BBS made in the last
// kRunDays days, read from their manifests as `shelf quarantine list` reads
// them. Reads only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/shelf/page_model.h"

namespace shelf {

// The runs of BBS directory `bbs` in `quarantine` made since `now` less
// kRunDays days, oldest first. A quarantine that is not there has none; one
// that cannot be listed, and each run whose manifest cannot be read, add a
// line to `warnings`.
void gatherRuns(const std::string& quarantine, const std::string& bbs, int64_t now,
                std::vector<PageRun>* runs, std::vector<std::string>* warnings);

}  // namespace shelf
