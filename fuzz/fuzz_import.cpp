// Fuzzes `recutil import` on arbitrary file bytes as SRC, through recutil's
// own commands: an import either succeeds, leaving DEST with as many
// records as a data-only import of SRC writes, or fails and leaves nothing;
// nothing but SRC, DEST and the data-only output ever appears in the
// scratch directory, and SRC stays as it was.
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "fuzz/fuzz_sandbox.h"
#include "fuzz/fuzz_support.h"
#include "recman/engine.h"
#include "tools/recutil/commands.h"
#include "tools/recutil/import.h"

namespace {

using fuzz::readFile;
using fuzz::require;

void removeAll() {
  for (const char* name : {"SRC.DAT", "DEST.DAT", "DEST.DAT-wal", "DEST.DAT-shm", "OUT.SEQ"}) {
    std::remove(name);
  }
}

std::set<std::string> namesHere() {
  std::set<std::string> names;
  DIR* dir = opendir(".");
  if (dir == nullptr) return names;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(dir);
  return names;
}

// Records of the sequential format in `text`.
size_t countRecords(const std::string& text) {
  size_t n = 0, at = 0;
  while (at < text.size()) {
    const size_t comma = text.find(',', at);
    if (comma == std::string::npos) break;
    at = comma + 1 + std::stoul(text.substr(at, comma - at)) + 2;
    ++n;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enterSandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  removeAll();
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    FILE* out = std::fopen("SRC.DAT", "wb");
    require(out != nullptr && std::fwrite(data, 1, size, out) == size && std::fclose(out) == 0,
            "cannot write SRC.DAT");
  }
  const int imported = recutil::importCommand("SRC.DAT", "DEST.DAT");
  recman::closeAll();
  const std::set<std::string> expected = imported == 0
                                             ? std::set<std::string>{"SRC.DAT", "DEST.DAT"}
                                             : std::set<std::string>{"SRC.DAT"};
  require(namesHere() == expected, "files other than SRC and, after success, DEST");
  const int dataOnly = recutil::importDataOnlyCommand("SRC.DAT", "OUT.SEQ");
  require(readFile("SRC.DAT") == input, "SRC changed");
  if (dataOnly != 0)
    require(!namesHere().count("OUT.SEQ"), "a failed data-only import left output");
  if (imported == 0) {
    require(dataOnly == 0, "data-only failed on a file that imports");
    recman::Handle h = 0;
    recman::FileDef def;
    require(recman::open("DEST.DAT", &h, recman::kModeReadOnly) == recman::kOk &&
                recman::stat(h, &def) == recman::kOk,
            "DEST does not open");
    recman::close(h);
    require(def.recordCount == countRecords(readFile("OUT.SEQ")), "DEST and data-only disagree");
    std::vector<std::string> problems;
    require(recman::check("DEST.DAT", &problems) == recman::kOk, "DEST is not sound");
  }
  removeAll();
  return 0;
}
