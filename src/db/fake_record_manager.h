// A stand-in record manager for the layer's tests: installed at interrupt
// 7Bh, it records every parameter block it is sent (with copies of the
// buffers it addresses as they were at the call) and answers with scripted
// statuses and data. Unscripted requests succeed; a stat request then gets
// the stat reply set by setStatReply.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/record_manager_wire.h"
#include "pc/far_memory.h"

namespace fake_rm {

// One request as the record manager saw it.
struct Request {
  uint8_t block[rm::block::kSize];
  uint16_t operation;
  uint16_t dataLength;
  uint8_t keyLength;
  uint8_t keyNumber;
  uint16_t interfaceId;
  // Resolved buffers (data null when the address is 0 or unknown).
  pc::FarSpan data, key, position, position38, status;
  std::vector<uint8_t> dataBytes;  // the data buffer's bytes at the call
  std::vector<uint8_t> keyBytes;   // the key buffer's bytes at the call
  uint16_t statusAtCall;           // the status word when the call came
};

// One scripted answer: the status, and bytes written at the start of the
// data buffer (never past its end).
struct Reply {
  uint16_t status = 0;
  std::vector<uint8_t> data;
};

// Installs the fake at 7Bh with `offset` (0x33 = resident) and forgets any
// earlier requests and script.
void install(uint16_t offset = rm::kVectorOffset);
void queueReply(Reply reply);
void queueStatus(uint16_t status);
const std::vector<Request>& requests();
void clearRequests();

// A key segment of a stat reply.
struct Segment {
  uint16_t length;
  bool continues;  // another segment of the same key follows
};
// Builds a 665-byte stat reply with `keyCount` at bytes 4-5 and the
// segments from byte 16 on (as many as fit).
std::vector<uint8_t> statReply(uint16_t keyCount, const std::vector<Segment>& segments);
// The reply to unscripted stat requests.
void setStatReply(std::vector<uint8_t> reply);

// A fresh temporary directory made the current one for the life of the
// object, so that a fatal report's CATASTRO.TXT lands there.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::string& path() const { return path_; }
  // The last line of CATASTRO.TXT in it, without its line end; "" if none.
  std::string lastCatastroLine() const;

 private:
  std::string path_;
  std::string previous_;
};

}  // namespace fake_rm
