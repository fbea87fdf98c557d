// What a BBS keeps in a file record beyond the fields sh_sw reads: who
// uploaded the file and from where, its size in bytes, the time of the
// upload, a title and a description of one to ten lines. mkbbs fills these
// so that the databases are as large as a real BBS's; sh_sw never reads them.
// Offsets count from 0 in the 1007-byte record; each text ends with a NUL
// inside its field.
//   uploader      36, 36 bytes     location   72, 30 bytes
//   size         102, 10 bytes     time      112, 9 bytes (HH:MM:SS)
//   title        121, 46 bytes     lines     167, 10 x 46 bytes (to 627)
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mkbbs {

constexpr size_t kUploaderOffset = 36;
constexpr size_t kUploaderSize = 36;
constexpr size_t kLocationOffset = 72;
constexpr size_t kLocationSize = 30;
constexpr size_t kSizeOffset = 102;
constexpr size_t kSizeSize = 10;
constexpr size_t kTimeOffset = 112;
constexpr size_t kTimeSize = 9;
constexpr size_t kTitleOffset = 121;
constexpr size_t kLineSize = 46;  // 45 characters and the NUL
constexpr size_t kDescriptionOffset = 167;
constexpr size_t kDescriptionLines = 10;

// Fills the details of one file record from `seed` (the same seed, the same
// details). `record` holds at least kDescriptionOffset + 10 x kLineSize bytes,
// zero where the details go.
void fillFileDetails(uint64_t seed, std::vector<uint8_t>& record);

}  // namespace mkbbs
