// Little-endian loads and stores: the one home of the byte order that the
// record manager's parameter block, its stat buffer, far addresses and the
// DOS record manager's files share. Each reads or writes exactly the bytes
// named (2 or 4), whatever the host's own order; on a little-endian host as
// one move (the parameter block is filled and read at every request).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

inline uint16_t loadLe16(const uint8_t* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    uint16_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline uint32_t loadLe32(const uint8_t* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }
  return static_cast<uint32_t>(loadLe16(bytes)) |
         (static_cast<uint32_t>(loadLe16(bytes + 2)) << 16);
}

inline void storeLe16(uint8_t* bytes, uint16_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(bytes, &value, sizeof value);
    return;
  }
  bytes[0] = static_cast<uint8_t>(value & 0xFFu);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}

inline void storeLe32(uint8_t* bytes, uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(bytes, &value, sizeof value);
    return;
  }
  storeLe16(bytes, static_cast<uint16_t>(value & 0xFFFFu));
  storeLe16(bytes + 2, static_cast<uint16_t>(value >> 16));
}
