// The engine tests' fixture and helpers: a temporary directory per test,
// small files made through the API, one request with fixed buffers.
#pragma once

#include "recman/engine.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "recman/internal/sqlite_glue.h"

namespace recman {

namespace fs = std::filesystem;

inline std::span<const uint8_t> bytes(const std::string& s) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

inline SegmentDef segment(uint16_t position, uint16_t length, uint16_t flags = 0,
                           uint8_t type = kTypeString) {
  SegmentDef s;
  s.position = position;
  s.length = length;
  s.flags = flags;
  s.type = type;
  return s;
}

// The options the engine tests run with: a short lock wait, the engine's
// own read limits; or the same with other read limits.
inline Options testOptions() {
  Options options;
  options.lockWait = std::chrono::milliseconds(200);
  return options;
}

inline Options withReadLimits(int holdMs, int idleMs, Options options = testOptions()) {
  options.readHoldLimit = std::chrono::milliseconds(holdMs);
  options.readIdleLimit = std::chrono::milliseconds(idleMs);
  return options;
}

inline std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class EngineTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/recman_test_XXXXXX";
    dir_ = mkdtemp(pattern);
    start(testOptions());
  }
  void TearDown() override {
    closeAll();
    fs::remove_all(dir_);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Opens a new file of `def` holding `records`, inserted in that order.
  Handle make(const FileDef& def, const std::vector<std::string>& records,
              const std::string& name = "T.DAT") {
    EXPECT_EQ(kOk, create(path(name), def));
    Handle h = 0;
    EXPECT_EQ(kOk, open(path(name), &h));
    for (const std::string& r : records) EXPECT_EQ(kOk, insert(h, bytes(r))) << r;
    return h;
  }

  // Six-byte records: bytes 1-2 key 0 (duplicates), bytes 3-4 key 1 (unique),
  // bytes 5-6 payload. Positions 1 to 5 in this order.
  Handle sample() {
    FileDef def;
    def.recordLength = 6;
    def.segments = {segment(1, 2, kSegDuplicates), segment(3, 2)};
    make(def, {"bb01x1", "aa02x2", "bb03x3", "cc04x4", "aa05x5"});
    closeAll();  // opened afresh: no position yet
    Handle h = 0;
    EXPECT_EQ(kOk, open(path("T.DAT"), &h));
    return h;
  }

  fs::path dir_;
};

struct Outcome {
  Status status;
  std::string record;  // what the data buffer received
  std::string key;     // what the key buffer received
};

// One request on `h` with a 6-byte data buffer and an 8-byte key buffer
// preset with `search`.
inline Outcome request(Handle h, uint16_t op, int keyNumber, const std::string& search = "") {
  uint8_t data[6] = {};
  uint8_t key[8] = {};
  std::copy(search.begin(), search.end(), key);
  size_t got = 0;
  Status s;
  if (op == kStepFirst || op == kStepNext) {
    s = step(h, op, data, &got);
  } else {
    s = get(h, op, keyNumber, key, data, &got);
  }
  std::string k(reinterpret_cast<char*>(key));
  return {s, std::string(reinterpret_cast<char*>(data), got), s == kOk ? k : ""};
}

inline std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

}  // namespace recman
