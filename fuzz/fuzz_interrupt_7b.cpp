// Fuzzes the handler of interrupt 7Bh with arbitrary parameter blocks and
// buffers, reached through far addresses as the database layer lends them.
// A file of the file-library layout is open for the whole run; each input
// sends a few requests whose operation, lengths, key number, interface
// identifier, buffer contents and far addresses (proper, shifted, absent,
// raw or pointing at the text screen) all come from the input. The handler
// must never touch memory outside the buffers (AddressSanitizer watches)
// and must always answer a status when it has a status word to write.
//
// Each input runs inside a transaction on the open file that is rolled back
// afterwards, so that every input meets the same file; files opened or made
// by an input are closed and removed again. The sandbox keeps every name
// inside a scratch directory.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bbs/file_defs.h"
#include "common/byte_order.h"
#include "common/record_manager_wire.h"
#include "fuzz/fuzz_sandbox.h"
#include "fuzz/fuzz_support.h"
#include "pc/far_memory.h"
#include "pc/interrupts.h"
#include "pc/video.h"
#include "recman/engine.h"
#include "recman/interrupt_7b.h"

namespace {

using fuzz::require;

constexpr const char* kFileName = "FILES.DAT";
// Names an open or create request may carry; the last one never exists.
constexpr const char* kNames[] = {"FILES.DAT", "files.dat", "NEW.DAT", "NOFILE.DAT"};
constexpr uint16_t kOperations[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                    22, 23, 24, 33, 55, 56, 57, 58, 59, 60, 61, 62, 63};

recman::Handle openFile = 0;

// The file of the run: GALFILF.DAT's layout with a few records.
void makeFile() {
  recman::Options options;
  options.lockWait = std::chrono::milliseconds(0);
  recman::start(options);
  const recman::FileDef def = bbs::fileDef();
  require(recman::create(kFileName, def) == recman::kOk, "create");
  require(recman::open(kFileName, &openFile) == recman::kOk, "open");
  for (int i = 0; i < 24; ++i) {
    std::vector<uint8_t> record(1007, 0);
    std::snprintf(reinterpret_cast<char*>(record.data()), 9, "LIB%d", i % 3);
    std::snprintf(reinterpret_cast<char*>(record.data()) + 9, 13, "FILE%02d.ZIP", i / 2);
    std::memcpy(record.data() + 22, "1050916", 7);
    require(recman::insert(openFile, record) == recman::kOk, "insert");
  }
}

struct Buffers {
  std::vector<uint8_t> block, data, key, position, status;
};

// A far address for a buffer, as the input chooses it.
pc::FarAddress chooseAddress(FuzzedDataProvider& in, pc::FarAddress proper) {
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return pc::farAddressPlus(proper, in.ConsumeIntegral<uint16_t>());
    case 1: return pc::FarAddress{};
    case 2: return pc::FarAddress{in.ConsumeIntegral<uint16_t>(), in.ConsumeIntegral<uint16_t>()};
    case 3: return pc::FarAddress{in.ConsumeIntegral<uint16_t>(), pc::kColourTextSegment};
    default: return proper;
  }
}

void fill(FuzzedDataProvider& in, std::vector<uint8_t>& buffer, size_t maxLength) {
  buffer.assign(in.ConsumeIntegralInRange<size_t>(0, maxLength), 0);
  std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(buffer.size());
  if (!bytes.empty()) std::memcpy(buffer.data(), bytes.data(), bytes.size());
}

// One request. Returns the handle an open request left in the position
// block, or 0.
recman::Handle sendRequest(FuzzedDataProvider& in, std::vector<recman::Handle>& opened) {
  Buffers b;
  uint16_t op = in.ConsumeBool() ? in.PickValueInArray(kOperations) : in.ConsumeIntegral<uint16_t>();
  fill(in, b.data, 1200);
  fill(in, b.key, 300);
  b.position.assign(in.ConsumeBool() ? 128 : in.ConsumeIntegralInRange<size_t>(0, 130), 0);
  recman::Handle handle = openFile;
  if (!opened.empty() && in.ConsumeBool()) handle = opened[in.ConsumeIntegralInRange<size_t>(0, opened.size() - 1)];
  if (in.ConsumeIntegralInRange<int>(0, 5) == 0) handle = in.ConsumeIntegral<uint32_t>();
  if (b.position.size() >= 4) std::memcpy(b.position.data(), &handle, 4);
  if (op == 0 || op == 14) {
    // The file name stays one of ours, wherever the key buffer points.
    const char* name = in.PickValueInArray(kNames);
    b.key.assign(name, name + std::strlen(name) + 1);
  }
  b.status.assign(in.ConsumeBool() ? 2 : in.ConsumeIntegralInRange<size_t>(0, 4), 0xEE);
  b.block.assign(in.ConsumeBool() ? rm::block::kSize : in.ConsumeIntegralInRange<size_t>(0, 40), 0);

  pc::FarCallScope scope;
  pc::FarAddress blockAddress = pc::lendFarAddress(b.block.data(), b.block.size());
  pc::FarAddress data = pc::lendFarAddress(b.data.data(), b.data.size());
  pc::FarAddress key = pc::lendFarAddress(b.key.data(), b.key.size());
  pc::FarAddress position = pc::lendFarAddress(b.position.data(), b.position.size());
  pc::FarAddress status = pc::lendFarAddress(b.status.data(), b.status.size());
  namespace pb = rm::block;
  std::vector<uint8_t> block(pb::kSize, 0);
  pc::storeFarAddress(&block[pb::kDataAddress], chooseAddress(in, data));
  uint16_t dataLength = in.ConsumeBool() ? static_cast<uint16_t>(b.data.size()) : in.ConsumeIntegral<uint16_t>();
  storeLe16(&block[pb::kDataLength], dataLength);
  pc::storeFarAddress(&block[pb::kPositionByte38], chooseAddress(in, pc::farAddressPlus(position, 38)));
  pc::storeFarAddress(&block[pb::kPositionBlock], chooseAddress(in, position));
  storeLe16(&block[pb::kOperation], op);
  pc::storeFarAddress(&block[pb::kKeyAddress], chooseAddress(in, key));
  block[pb::kKeyLength] = in.ConsumeBool() ? 255 : in.ConsumeIntegral<uint8_t>();
  block[pb::kKeyNumber] = in.ConsumeIntegral<uint8_t>();
  pc::storeFarAddress(&block[pb::kStatusAddress], chooseAddress(in, status));
  uint16_t id = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? in.ConsumeIntegral<uint16_t>() : pb::kInterfaceIdValue;
  storeLe16(&block[pb::kInterfaceId], id);
  if (!b.block.empty()) std::memcpy(b.block.data(), block.data(), std::min(block.size(), b.block.size()));

  pc::FarAddress ds = in.ConsumeIntegralInRange<int>(0, 9) == 0 ? chooseAddress(in, blockAddress) : blockAddress;
  pc::Registers regs;
  regs.ds = ds.segment;
  regs.dx = ds.offset;
  pc::raiseInterrupt(rm::kInterrupt, regs);

  // A well-formed block with a status word always gets its answer.
  const bool wellFormed = ds == blockAddress && b.block.size() >= rm::block::kSize &&
                          b.status.size() >= 2 && pc::loadFarAddress(&block[rm::block::kStatusAddress]) == status;
  if (wellFormed) {
    uint16_t answer = loadLe16(b.status.data());
    require(answer != 0xEEEE, "no status written");
    if (op == 0 && answer == 0 && b.position.size() >= 4 && pc::loadFarAddress(&block[rm::block::kPositionBlock]) == position) {
      recman::Handle made = 0;
      std::memcpy(&made, b.position.data(), 4);
      return made;
    }
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enterSandbox();
  recman::installRecordManager();
  makeFile();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  require(recman::beginTransaction(openFile) == recman::kOk, "begin");
  std::vector<recman::Handle> opened;
  int requests = in.ConsumeIntegralInRange<int>(1, 6);
  for (int i = 0; i < requests && in.remaining_bytes() > 0; ++i) {
    if (recman::Handle made = sendRequest(in, opened)) opened.push_back(made);
  }
  for (recman::Handle h : opened) recman::close(h);
  // A close request of the input may have closed the run's own handle.
  if (recman::abortTransaction(openFile) != recman::kOk) {
    recman::closeAll();
    std::remove(kFileName);
    std::remove("FILES.DAT-wal");
    std::remove("FILES.DAT-shm");
    makeFile();
  }
  std::remove("NEW.DAT");
  std::remove("NEW.DAT-wal");
  std::remove("NEW.DAT-shm");
  return 0;
}
