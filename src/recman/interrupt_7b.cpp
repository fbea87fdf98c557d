// The handler of interrupt 7Bh: reads the 28-byte parameter block at DS:DX,
// resolves its far addresses, serves the request through the engine and
// writes the status word and the returned data length. Every write stays
// within the resolved span of its buffer, whatever lengths the block claims.
#include "recman/interrupt_7b.h"

#include <string>

#include "common/byte_order.h"
#include "common/record_manager_wire.h"
#include "pc/dos_files.h"
#include "pc/far_memory.h"
#include "recman/engine.h"

namespace recman {
namespace {

namespace pb = rm::block;  // the parameter block's offsets

constexpr uint16_t kResidentSegment = 0x1F00;
constexpr size_t kHandleBytes = 4;

// The bytes a far address in the block reaches, at most `limit` of them; an
// absent or unknown address gives an empty span.
std::span<uint8_t> bufferAt(const uint8_t* block, size_t at, size_t limit) {
  pc::FarSpan span;
  if (!pc::resolveFarAddress(pc::loadFarAddress(block + at), &span)) return {};
  return std::span<uint8_t>(span.data, span.length < limit ? span.length : limit);
}

struct Request {
  uint16_t op = 0;
  int keyNumber = 0;
  std::span<uint8_t> data;  // bounded by the block's data length
  std::span<uint8_t> key;   // bounded by the block's key length
  std::span<uint8_t> position;
  bool dataFits = true;  // the buffer holds the whole data length claimed
  size_t returned = 0;
  bool returnsLength = false;
};

// The file name in the key buffer: up to its NUL or its end, without
// trailing blanks.
std::string nameIn(std::span<const uint8_t> key) {
  std::string name;
  for (uint8_t b : key) {
    if (b == 0) break;
    name.push_back(static_cast<char>(b));
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

bool validName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

Status handleIn(const Request& r, Handle* handle) {
  if (r.position.size() < kHandleBytes) return kFileNotOpen;
  *handle = loadLe32(r.position.data());
  return kOk;
}

Status serveOpen(Request& r) {
  if (r.position.size() < kHandleBytes) return kFileNotOpen;
  const std::string name = nameIn(r.key);
  if (!validName(name)) return kInvalidFileName;
  Handle handle = 0;
  Status s = open(pc::hostPath(name.c_str()), &handle, r.keyNumber);
  if (s == kOk) storeLe32(r.position.data(), handle);
  return s;
}

Status serveCreate(Request& r) {
  const std::string name = nameIn(r.key);
  if (!validName(name)) return kInvalidFileName;
  FileDef def;
  if (!decodeFileDef(r.data, &def)) return kCreateError;
  return create(pc::hostPath(name.c_str(), true), def);
}

Status serveStat(Request& r, Handle h) {
  FileDef def;
  Status s = stat(h, &def);
  if (s != kOk) return s;
  const size_t needed = encodeFileDef(def, r.data);
  r.returned = needed < r.data.size() ? needed : r.data.size();
  r.returnsLength = true;
  return needed > r.data.size() ? kDataBufferTooShort : kOk;
}

Status serveGetPosition(Request& r, Handle h) {
  uint32_t position = 0;
  Status s = getPosition(h, &position);
  if (s != kOk) return s;
  if (r.data.size() < 4) return kDataBufferTooShort;
  storeLe32(r.data.data(), position);
  r.returned = 4;
  r.returnsLength = true;
  return kOk;
}

Status serveGetDirect(Request& r, Handle h) {
  if (r.data.size() < 4) return kDataBufferTooShort;
  r.returnsLength = true;
  return getDirect(h, loadLe32(r.data.data()), r.keyNumber, r.key, r.data, &r.returned);
}

Status serve(Request& r) {
  if (r.op == kOpen) return serveOpen(r);
  if (r.op == kCreate) return serveCreate(r);
  const bool keyed = (r.op >= kGetEqual && r.op <= kGetLast) ||
                     (r.op >= kGetEqual + kKeyOnly && r.op <= kGetLast + kKeyOnly);
  const bool known = keyed || r.op == kClose || r.op == kInsert || r.op == kUpdate ||
                     r.op == kDelete || r.op == kStat || r.op == kGetPosition ||
                     r.op == kGetDirect || r.op == kStepNext || r.op == kStepFirst;
  if (!known) return kInvalidOperation;
  Handle h = 0;
  if (Status s = handleIn(r, &h); s != kOk) return s;
  if (keyed) {
    r.returnsLength = true;
    return get(h, r.op, r.keyNumber, r.key, r.data, &r.returned);
  }
  switch (r.op) {
    case kClose: return close(h);
    case kInsert: return r.dataFits ? insert(h, r.data, r.keyNumber, r.key) : kDataBufferTooShort;
    case kUpdate: return r.dataFits ? update(h, r.data, r.keyNumber, r.key) : kDataBufferTooShort;
    case kDelete: return erase(h);
    case kStat: return serveStat(r, h);
    case kGetPosition: return serveGetPosition(r, h);
    case kGetDirect: return serveGetDirect(r, h);
    default:
      r.returnsLength = true;
      return step(h, r.op, r.data, &r.returned);
  }
}

}  // namespace

void installRecordManager() {
  pc::setInterruptVector(rm::kInterrupt, pc::FarAddress{kVectorOffset, kResidentSegment},
                         &recordManagerInterrupt);
}

void recordManagerInterrupt(pc::Registers& regs) {
  pc::FarSpan blockSpan;
  if (!pc::resolveFarAddress(pc::FarAddress{regs.dx, regs.ds}, &blockSpan) ||
      blockSpan.length < pb::kSize) {
    return;  // no block: nowhere to answer
  }
  uint8_t* block = blockSpan.data;
  std::span<uint8_t> status = bufferAt(block, pb::kStatusAddress, 2);
  if (status.size() < 2) return;
  if (loadLe16(block + pb::kInterfaceId) != pb::kInterfaceIdValue) {
    storeLe16(status.data(), kRecordManagerInactive);
    return;
  }
  Request r;
  r.op = loadLe16(block + pb::kOperation);
  r.keyNumber = static_cast<int8_t>(block[pb::kKeyNumber]);
  const size_t dataLength = loadLe16(block + pb::kDataLength);
  r.data = bufferAt(block, pb::kDataAddress, dataLength);
  r.dataFits = r.data.size() == dataLength;
  r.key = bufferAt(block, pb::kKeyAddress, block[pb::kKeyLength]);
  r.position = bufferAt(block, pb::kPositionBlock, rm::kPositionBlockSize);
  Status s = serve(r);
  storeLe16(status.data(), s);
  if (r.returnsLength) storeLe16(block + pb::kDataLength, static_cast<uint16_t>(r.returned));
}

}  // namespace recman
