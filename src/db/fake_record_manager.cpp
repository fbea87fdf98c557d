// The stand-in record manager of the layer's tests.
#include "db/fake_record_manager.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/byte_order.h"
#include "common/record_manager_wire.h"
#include "pc/interrupts.h"

namespace fake_rm {
namespace {

namespace pb = rm::block;  // the parameter block's offsets

// Grows with each request, which may move its elements; references from requests() do not outlast
// the next call.
std::vector<Request> recorded;
std::deque<Reply> script;
std::vector<uint8_t> statAnswer;

// Gives an empty span, with null data, when the address does not resolve. Otherwise the length is
// the size lent for the buffer, not the data length stated in the block.
pc::FarSpan spanAt(const uint8_t* block, size_t at) {
  pc::FarSpan span;
  if (!pc::resolveFarAddress(pc::loadFarAddress(block + at), &span)) return {};
  return span;
}

std::vector<uint8_t> bytesOf(const pc::FarSpan& span) {
  return std::vector<uint8_t>(span.data, span.data + span.length);
}

// Has to run during the interrupt and before the answer: the far addresses are lent only for the
// call, the block is a local of the caller, and the answer overwrites the data and status copied
// here.
Request record(const uint8_t* block) {
  Request r{};
  std::memcpy(r.block, block, sizeof r.block);
  r.dataLength = loadLe16(block + pb::kDataLength);
  r.operation = loadLe16(block + pb::kOperation);
  r.keyLength = block[pb::kKeyLength];
  r.keyNumber = block[pb::kKeyNumber];
  r.interfaceId = loadLe16(block + pb::kInterfaceId);
  r.data = spanAt(block, pb::kDataAddress);
  r.position38 = spanAt(block, pb::kPositionByte38);
  r.position = spanAt(block, pb::kPositionBlock);
  r.key = spanAt(block, pb::kKeyAddress);
  r.status = spanAt(block, pb::kStatusAddress);
  if (r.data.data) r.dataBytes = bytesOf(r.data);
  if (r.key.data) r.keyBytes = bytesOf(r.key);
  if (r.status.data && r.status.length >= 2) r.statusAtCall = loadLe16(r.status.data);
  return r;
}

// The script goes first even for a stat. A stat answered by queueStatus therefore gets no data,
// and its buffer stays as the caller left it.
Reply nextReply(uint16_t operation) {
  if (!script.empty()) {
    Reply reply = script.front();
    script.pop_front();
    return reply;
  }
  Reply reply;
  if (operation == rm::kStat) reply.data = statAnswer;
  return reply;
}

void answer(const Request& r, const Reply& reply) {
  if (r.data.data && !reply.data.empty()) {
    // Limited by the lent size, so a 40-byte reply to the 4-byte position area writes 4 bytes.
    std::memcpy(r.data.data, reply.data.data(),
                std::min(reply.data.size(), r.data.length));
  }
  if (r.status.data && r.status.length >= 2) {
    storeLe16(r.status.data, reply.status);
  }
}

void handler(pc::Registers& regs) {
  pc::FarSpan blockSpan;
  // The block is addressed by DS:DX. If it does not resolve or is too short, nothing is recorded
  // and no status is written, so the caller keeps the 0 it set beforehand; only the request count
  // shows it.
  if (!pc::resolveFarAddress({regs.dx, regs.ds}, &blockSpan) ||
      blockSpan.length < pb::kSize) {
    return;
  }
  recorded.push_back(record(blockSpan.data));
  answer(recorded.back(), nextReply(recorded.back().operation));
}

}  // namespace

void install(uint16_t offset) {
  recorded.clear();
  script.clear();
  // Replaces any stat reply set earlier, so setStatReply must follow install.
  statAnswer = statReply(1, {{10, false}});
  pc::setInterruptVector(rm::kInterrupt, {offset, 0x0D00}, handler);
}

void queueReply(Reply reply) { script.push_back(std::move(reply)); }
void queueStatus(uint16_t status) { queueReply(Reply{status, {}}); }
const std::vector<Request>& requests() { return recorded; }
void clearRequests() { recorded.clear(); }
void setStatReply(std::vector<uint8_t> reply) { statAnswer = std::move(reply); }

std::vector<uint8_t> statReply(uint16_t keyCount, const std::vector<Segment>& segments) {
  namespace sb = rm::stat_buffer;
  std::vector<uint8_t> stat(sb::kBufferSize, 0);
  // The count is stored as given and not compared with the segments, which lets tests build
  // replies that contradict themselves. Entries not filled stay zero and read as segments of
  // length 0 that end their key.
  storeLe16(&stat[sb::kKeyCount], keyCount);
  for (size_t s = 0; s < segments.size() &&
                     rm::kDefHeaderSize + rm::kDefSegmentSize * s + 6 <= stat.size();
       ++s) {
    uint8_t* entry = &stat[rm::kDefHeaderSize + rm::kDefSegmentSize * s];
    entry[sb::kSegmentPosition] = 1;
    storeLe16(entry + sb::kSegmentLength, segments[s].length);
    entry[sb::kSegmentFlags] = segments[s].continues ? rm::kSegMoreSegments : 0x00;
  }
  return stat;
}

ScratchDirectory::ScratchDirectory() {
  // A writable array, because mkdtemp puts the real name in place of the X's.
  char pattern[] = "/tmp/shsw_db_XXXXXX";
  path_ = mkdtemp(pattern);
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

ScratchDirectory::~ScratchDirectory() {
  // Leaves the directory before removing it. The error code form keeps a failed removal from
  // throwing out of the destructor.
  std::filesystem::current_path(previous_);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDirectory::lastCatastroLine() const {
  std::ifstream in(path_ + "/CATASTRO.TXT");
  std::string line, last;
  while (std::getline(in, line)) last = line;
  // getline drops only the line feed, so a carriage return before it is still there.
  if (!last.empty() && last.back() == '\r') last.pop_back();
  return last;
}

}  // namespace fake_rm
