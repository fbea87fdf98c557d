// Micro-benchmarks of the record manager engine: the cost of each request of
// the sweep's walk (key-only next on key 1, get position, get direct), alone
// and together, through the recman:: API and through interrupt 7Bh, beside a
// plain SQLite walk of the same index; and the stat that every open makes.
// Each benchmark reports the time per record (per request group).
//
// The fixture is a GALFILF.DAT of the layout mkbbs writes, filled in shuffled
// order so that key 1 order is not insertion order; --records=N (default
// 100000) sets its size. Run: build-bench/bench-bin/engine_bench.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bbs/file_defs.h"
#include "bbs/records.h"
#include "common/byte_order.h"
#include "common/record_manager_wire.h"
#include "pc/far_memory.h"
#include "pc/interrupts.h"
#include "recman/engine.h"
#include "recman/interrupt_7b.h"

namespace {

constexpr uint16_t kRecordLength = kFileRecordLength;
long gRecords = 100000;
std::string gDir;
std::string gPath;

void check(recman::Status status, const char* what) {
  if (status != recman::kOk) {
    std::fprintf(stderr, "engine_bench: %s: status %d\n", what, static_cast<int>(status));
    std::exit(2);
  }
}

// A GALFILF.DAT of gRecords records in a fresh temporary directory.
void makeFixture() {
  char pattern[] = "/tmp/engine_bench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::exit(2);
  gDir = pattern;
  gPath = gDir + "/GALFILF.DAT";
  const recman::FileDef def = bbs::fileDef();
  check(recman::create(gPath, def), "create");
  recman::Handle h = 0;
  check(recman::open(gPath, &h), "open");
  check(recman::beginTransaction(h), "begin");
  std::vector<long> order(static_cast<size_t>(gRecords));
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(1));
  static const char* kLibraries[] = {"GAMES", "UTILS", "GRAPHICS", "MUSIC", "DOCS", "COMMS"};
  std::vector<uint8_t> record(kRecordLength);
  for (long n : order) {
    std::fill(record.begin(), record.end(), 0);
    char text[32];
    std::snprintf(text, sizeof text, "%s", kLibraries[n % 6]);
    std::memcpy(record.data(), text, std::strlen(text));
    std::snprintf(text, sizeof text, "F%07ld.ZIP", n);
    std::memcpy(record.data() + 9, text, std::strlen(text));
    std::memcpy(record.data() + 22, "1050916", 7);
    std::snprintf(text, sizeof text, "%ld", n % 300);
    std::memcpy(record.data() + 30, text, std::strlen(text));
    check(recman::insert(h, record), "insert");
  }
  check(recman::commitTransaction(h), "commit");
  check(recman::close(h), "close");
}

// ---------------------------------------------------------------- SQLite

void BM_SqliteWalkKey1(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(gPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_stmt* walk = nullptr;
  sqlite3_prepare_v2(db, "SELECT data FROM records ORDER BY key1, seq", -1, &walk, nullptr);
  for (auto _ : state) {
    if (sqlite3_step(walk) != SQLITE_ROW) {
      sqlite3_reset(walk);
      sqlite3_step(walk);
    }
    benchmark::DoNotOptimize(sqlite3_column_blob(walk, 0));
  }
  sqlite3_finalize(walk);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SqliteWalkKey1);

// ---------------------------------------------------------------- recman:: API

struct EngineFile {
  recman::Handle h = 0;
  uint8_t key[32] = {};
  std::vector<uint8_t> data = std::vector<uint8_t>(kRecordLength);
  size_t length = 0;
  EngineFile() {
    check(recman::open(gPath, &h), "open");
    first();
  }
  ~EngineFile() { recman::close(h); }
  void first() {
    check(recman::get(h, recman::kGetFirst + recman::kKeyOnly, 1, key, {}, &length), "first");
  }
  // Key-only next on key 1; back to the first record at the end.
  // Get position, then get direct of that position on key 1: the sweep's
  // read of the record the walk stands on.
  void readByPosition() {
    uint32_t position = 0;
    recman::getPosition(h, &position);
    recman::getDirect(h, position, 1, key, data, &length);
    benchmark::DoNotOptimize(data.data());
  }

  void next() {
    if (recman::get(h, recman::kGetNext + recman::kKeyOnly, 1, key, {}, &length) ==
        recman::kEndOfFile) {
      first();
    }
  }
};

void BM_EngineNextKeyOnly(benchmark::State& state) {
  EngineFile f;
  for (auto _ : state) f.next();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineNextKeyOnly);

void BM_EnginePositionAndDirect(benchmark::State& state) {
  EngineFile f;
  for (auto _ : state) {
    f.readByPosition();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EnginePositionAndDirect);

// The sweep's three requests per record: position, read by position, next.
void BM_EngineSweepStep(benchmark::State& state) {
  EngineFile f;
  for (auto _ : state) {
    f.readByPosition();
    f.next();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineSweepStep);

void BM_EngineStat(benchmark::State& state) {
  EngineFile f;
  for (auto _ : state) {
    recman::FileDef def;
    recman::stat(f.h, &def);
    benchmark::DoNotOptimize(def.recordCount);
  }
  state.counters["records"] = static_cast<double>(gRecords);
}
BENCHMARK(BM_EngineStat)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- interrupt 7Bh

// One request through interrupt 7Bh, with the parameter block the system's
// record manager call builds.
struct InterruptFile {
  uint8_t positionBlock[rm::kPositionBlockSize] = {};
  uint8_t key[255] = {};
  std::vector<uint8_t> data = std::vector<uint8_t>(kRecordLength);
  uint16_t status = 0;

  uint16_t call(uint16_t op, void* buffer, uint16_t length, int keyNumber) {
    pc::FarCallScope scope;
    namespace pb = rm::block;
    uint8_t block[pb::kSize] = {};
    pc::FarAddress pos = pc::lendFarAddress(positionBlock, sizeof positionBlock);
    pc::storeFarAddress(block + pb::kDataAddress, pc::lendFarAddress(buffer, buffer ? length : 0));
    storeLe16(block + pb::kDataLength, length);
    pc::storeFarAddress(block + pb::kPositionByte38, pc::farAddressPlus(pos, 38));
    pc::storeFarAddress(block + pb::kPositionBlock, pos);
    storeLe16(block + pb::kOperation, op);
    pc::storeFarAddress(block + pb::kKeyAddress, pc::lendFarAddress(key, sizeof key));
    block[pb::kKeyLength] = 255;
    block[pb::kKeyNumber] = static_cast<uint8_t>(keyNumber);
    pc::storeFarAddress(block + pb::kStatusAddress, pc::lendFarAddress(&status, sizeof status));
    storeLe16(block + pb::kInterfaceId, pb::kInterfaceIdValue);
    pc::FarAddress at = pc::lendFarAddress(block, sizeof block);
    pc::Registers regs;
    regs.ds = at.segment;
    regs.dx = at.offset;
    pc::raiseInterrupt(rm::kInterrupt, regs);
    return status;
  }

  InterruptFile() {
    recman::installRecordManager();
    std::strcpy(reinterpret_cast<char*>(key), gPath.c_str());
    if (call(0, nullptr, 0, 0) != 0) check(recman::kFileNotFound, "open through 7Bh");
    call(62, nullptr, 0, 1);
  }
  ~InterruptFile() { call(1, nullptr, 0, 0); }

  void step() {
    uint8_t position[4];
    call(22, position, sizeof position, 0);
    std::memcpy(data.data(), position, sizeof position);
    call(23, data.data(), kRecordLength, 1);
    benchmark::DoNotOptimize(data.data());
    if (call(56, nullptr, 0, 1) == 9) call(62, nullptr, 0, 1);
  }
};

void BM_InterruptSweepStep(benchmark::State& state) {
  InterruptFile f;
  for (auto _ : state) f.step();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InterruptSweepStep);

void BM_InterruptEmptyCall(benchmark::State& state) {
  InterruptFile f;
  for (auto _ : state) {
    uint8_t position[4];
    benchmark::DoNotOptimize(f.call(22, position, sizeof position, 0));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InterruptEmptyCall);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--records=", 10) == 0) gRecords = std::atol(argv[i] + 10);
  }
  benchmark::Initialize(&argc, argv);
  makeFixture();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  recman::closeAll();
  std::filesystem::remove_all(gDir);
  return 0;
}
