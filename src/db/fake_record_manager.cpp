// The stand-in record manager of the layer's tests.
#include "db/fake_record_manager.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "pc/interrupts.h"

namespace fake_rm {
namespace {

std::vector<Request> recorded;
std::deque<Reply> script;
std::vector<uint8_t> statAnswer;

uint16_t word(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

pc::FarSpan spanAt(const uint8_t* block, size_t at) {
  pc::FarSpan span;
  if (!pc::resolveFarAddress(pc::loadFarAddress(block + at), &span)) return {};
  return span;
}

std::vector<uint8_t> bytesOf(const pc::FarSpan& span) {
  return std::vector<uint8_t>(span.data, span.data + span.length);
}

Request record(const uint8_t* block) {
  Request r{};
  std::memcpy(r.block, block, sizeof r.block);
  r.dataLength = word(block + 4);
  r.operation = word(block + 14);
  r.keyLength = block[20];
  r.keyNumber = block[21];
  r.interfaceId = word(block + 26);
  r.data = spanAt(block, 0);
  r.position38 = spanAt(block, 6);
  r.position = spanAt(block, 10);
  r.key = spanAt(block, 16);
  r.status = spanAt(block, 22);
  if (r.data.data) r.dataBytes = bytesOf(r.data);
  if (r.key.data) r.keyBytes = bytesOf(r.key);
  if (r.status.data && r.status.length >= 2) r.statusAtCall = word(r.status.data);
  return r;
}

Reply nextReply(uint16_t operation) {
  if (!script.empty()) {
    Reply reply = script.front();
    script.pop_front();
    return reply;
  }
  Reply reply;
  if (operation == 15) reply.data = statAnswer;
  return reply;
}

void answer(const Request& r, const Reply& reply) {
  if (r.data.data && !reply.data.empty()) {
    std::memcpy(r.data.data, reply.data.data(),
                std::min(reply.data.size(), r.data.length));
  }
  if (r.status.data && r.status.length >= 2) {
    r.status.data[0] = static_cast<uint8_t>(reply.status & 0xFF);
    r.status.data[1] = static_cast<uint8_t>(reply.status >> 8);
  }
}

void handler(pc::Registers& regs) {
  pc::FarSpan blockSpan;
  if (!pc::resolveFarAddress({regs.dx, regs.ds}, &blockSpan) ||
      blockSpan.length < 28) {
    return;
  }
  recorded.push_back(record(blockSpan.data));
  answer(recorded.back(), nextReply(recorded.back().operation));
}

}  // namespace

void install(uint16_t offset) {
  recorded.clear();
  script.clear();
  statAnswer = statReply(1, {{10, false}});
  pc::setInterruptVector(0x7B, {offset, 0x0D00}, handler);
}

void queueReply(Reply reply) { script.push_back(std::move(reply)); }
void queueStatus(uint16_t status) { queueReply(Reply{status, {}}); }
const std::vector<Request>& requests() { return recorded; }
void clearRequests() { recorded.clear(); }
void setStatReply(std::vector<uint8_t> reply) { statAnswer = std::move(reply); }

std::vector<uint8_t> statReply(uint16_t keyCount, const std::vector<Segment>& segments) {
  std::vector<uint8_t> stat(665, 0);
  stat[4] = static_cast<uint8_t>(keyCount & 0xFF);
  stat[5] = static_cast<uint8_t>(keyCount >> 8);
  for (size_t s = 0; s < segments.size() && 16 + 16 * s + 6 <= stat.size(); ++s) {
    uint8_t* entry = &stat[16 + 16 * s];
    entry[0] = 1;
    entry[2] = static_cast<uint8_t>(segments[s].length & 0xFF);
    entry[3] = static_cast<uint8_t>(segments[s].length >> 8);
    entry[4] = segments[s].continues ? 0x10 : 0x00;
  }
  return stat;
}

ScratchDirectory::ScratchDirectory() {
  char pattern[] = "/tmp/shsw_db_XXXXXX";
  path_ = mkdtemp(pattern);
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

ScratchDirectory::~ScratchDirectory() {
  std::filesystem::current_path(previous_);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDirectory::lastCatastroLine() const {
  std::ifstream in(path_ + "/CATASTRO.TXT");
  std::string line, last;
  while (std::getline(in, line)) last = line;
  if (!last.empty() && last.back() == '\r') last.pop_back();
  return last;
}

}  // namespace fake_rm
