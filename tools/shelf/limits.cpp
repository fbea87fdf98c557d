// The -D and -A limits; see limits.h.
#include "tools/shelf/limits.h"

namespace shelf {

void addLimitOptions(CLI::App& command, Limits* limits) {
  toolcli::addLimit(command, "-D", &limits->downloads, "downloads",
                    "only files with fewer than N downloads (0: no test)");
  toolcli::addLimit(command, "-A", &limits->ageDays, "days",
                    "only files older than N days (0: no test)");
}

}  // namespace shelf
