// Pause points in a build without tests: none; see test_hook.h.
#include "tools/shelf/test_hook.h"

namespace shelf {

void pausePoint(const char*) {}
bool testFault(const char*) { return false; }

}  // namespace shelf
