// Fuzzes recutil's sequential-file reader through `recutil load`, then
// saves the file again, through recutil's own commands.
// Whatever the input: a load that fails loads nothing; a load that succeeds
// saves back the records it read. For input in the strict format (length,
// comma or blank, bytes, CR LF; Ctrl-Z or the end of input ends it) with
// records the file can take, the load succeeds and the saved text is the
// input's records again, each written with a comma.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_sandbox.h"
#include "recman/engine.h"
#include "tools/recutil/commands.h"
#include "fuzz/fuzz_support.h"

namespace {

using fuzz::require;
using fuzz::readFile;

constexpr size_t kFixedPart = 4;

// The strict format. False for anything else.
bool parseStrict(const std::string& text, std::vector<std::string>* records) {
  size_t at = 0;
  while (at < text.size() && text[at] != '\x1a') {
    size_t digits = at;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == at || digits - at > 5 || digits >= text.size()) return false;
    if (text[digits] != ',' && text[digits] != ' ') return false;
    size_t length = std::stoul(text.substr(at, digits - at));
    size_t begin = digits + 1;
    if (length > 65535 || begin + length + 2 > text.size() ||
        text.compare(begin + length, 2, "\r\n") != 0) {
      return false;
    }
    records->push_back(text.substr(begin, length));
    at = begin + length + 2;
  }
  return true;
}

void removeAll() {
  for (const char* name : {"SEQ.DAT", "SEQ.DAT-wal", "SEQ.DAT-shm", "IN.SEQ", "OUT.SEQ"}) {
    std::remove(name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enterSandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  removeAll();
  // A variable-length file with the shortest fixed part, 4 bytes, and a
  // one-byte key: it takes every record of 4 bytes or more.
  recman::FileDef def;
  def.recordLength = kFixedPart;
  def.flags = recman::kFileVariableLength;
  recman::SegmentDef key;
  key.position = 1;
  key.length = 1;
  key.flags = recman::kSegDuplicates;
  def.segments = {key};
  require(recman::create("SEQ.DAT", def) == recman::kOk, "create");
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out("IN.SEQ", std::ios::binary);
    out << input;
  }
  int loaded = recutil::loadCommand("SEQ.DAT", "IN.SEQ");
  recman::closeAll();
  require(recutil::saveCommand("SEQ.DAT", "OUT.SEQ", -1) == 0, "save");
  recman::closeAll();
  const std::string saved = readFile("OUT.SEQ");
  std::vector<std::string> savedRecords;
  require(parseStrict(saved, &savedRecords), "the saved text is not in the format");

  std::vector<std::string> records;
  bool strict = parseStrict(input, &records);
  bool takeable = true;
  for (const std::string& r : records) takeable = takeable && r.size() >= kFixedPart;
  if (loaded != 0) {
    require(savedRecords.empty(), "a failed load left records");
    require(!(strict && takeable), "a well-formed file did not load");
  } else if (strict) {
    require(savedRecords == records, "the saved records differ from the loaded ones");
  }
  removeAll();
  return 0;
}
