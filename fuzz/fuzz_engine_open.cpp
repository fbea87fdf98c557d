// Fuzzes the engine on arbitrary file bytes: the input becomes a file, which
// is opened (normal and read-only mode), and when it opens, stat, a get of
// the first record on each key and a few steps are made; then the file is
// checked as `recutil check` would. No input may crash the engine, and a
// file that does not open must be left exactly as it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_sandbox.h"
#include "recman/engine.h"
#include "fuzz/fuzz_support.h"

namespace {

using fuzz::require;
using fuzz::readFile;

constexpr const char* kFileName = "INPUT.DAT";

void removeFiles() {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::remove((std::string(kFileName) + suffix).c_str());
  }
}

// Reads what an opened file offers, along each key and in insertion order.
void walk(recman::Handle handle) {
  recman::FileDef def;
  if (recman::stat(handle, &def) != recman::kOk) return;
  std::vector<uint8_t> key(256), data(4096);
  size_t length = 0;
  for (int k = 0; k < def.keyCount() && k < recman::kMaxKeys; ++k) {
    if (recman::get(handle, recman::kGetFirst, k, key, data, &length) != recman::kOk) continue;
    for (int i = 0; i < 4; ++i) {
      if (recman::get(handle, recman::kGetNext, k, key, data, &length) != recman::kOk) break;
    }
    uint32_t position = 0;
    if (recman::getPosition(handle, &position) == recman::kOk) {
      recman::getDirect(handle, position, k, key, data, &length);
    }
  }
  recman::step(handle, recman::kStepFirst, data, &length);
  recman::step(handle, recman::kStepNext, data, &length);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enterSandbox();
  recman::Options options;
  options.lockWait = std::chrono::milliseconds(0);
  recman::start(options);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  removeFiles();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(kFileName, std::ios::binary);
    out << bytes;
  }
  for (int mode : {recman::kModeReadOnly, recman::kModeNormal}) {
    recman::Handle handle = 0;
    recman::Status status = recman::open(kFileName, &handle, mode);
    if (status == recman::kOk) {
      walk(handle);
      recman::close(handle);
      break;
    }
    require(readFile(kFileName) == bytes, "a file that did not open was changed");
  }
  std::vector<std::string> problems;
  recman::check(kFileName, &problems);
  removeFiles();
  return 0;
}
