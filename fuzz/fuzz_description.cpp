// Fuzzes recutil's description parser: arbitrary text must be either
// refused with a message that names the word and its place, or read into a
// definition that the engine accepts and whose stat/create layout reads
// back as the same definition.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_sandbox.h"
#include "recman/engine.h"
#include "tools/recutil/description.h"
#include "fuzz/fuzz_support.h"

namespace {

using fuzz::require;

bool sameDef(const recman::FileDef& a, const recman::FileDef& b) {
  if (a.recordLength != b.recordLength || a.pageSize != b.pageSize || a.flags != b.flags ||
      a.segments.size() != b.segments.size()) {
    return false;
  }
  for (size_t i = 0; i < a.segments.size(); ++i) {
    const recman::SegmentDef& x = a.segments[i];
    const recman::SegmentDef& y = b.segments[i];
    if (x.position != y.position || x.length != y.length || x.flags != y.flags || x.type != y.type) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enterSandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  recman::FileDef def;
  std::string error;
  if (!recutil::parseDescription(text, &def, &error)) {
    require(error.rfind("word ", 0) == 0 || error.rfind("end of description", 0) == 0,
            "a refusal without its place", error);
    return 0;
  }
  std::vector<uint8_t> layout(recman::encodeFileDef(def, {}));
  recman::encodeFileDef(def, layout);
  recman::FileDef back;
  require(recman::decodeFileDef(layout, &back), "the layout does not read back", text);
  require(sameDef(def, back), "the layout reads back as another definition", text);
  std::remove("DESC.DAT");
  recman::Status created = recman::create("DESC.DAT", def);
  require(created == recman::kOk, "the engine refuses an accepted description", text);
  for (const char* name : {"DESC.DAT", "DESC.DAT-wal", "DESC.DAT-shm"}) std::remove(name);
  return 0;
}
