// The hooks of the process, none unless a test program sets them; see
// test_hook.h.
#include "tools/shelf/test_hook.h"

namespace shelf {
namespace {

TestHooks* hooks = nullptr;

}  // namespace

void setTestHooks(TestHooks* installed) { hooks = installed; }

void pausePoint(const char* point) {
  if (hooks != nullptr) hooks->pause(point);
}

bool testFault(const char* name) { return hooks != nullptr && hooks->fault(name); }

}  // namespace shelf
