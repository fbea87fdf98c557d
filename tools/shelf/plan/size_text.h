// Byte counts as a sysop writes them on a command line or in a policy: a
// whole number of bytes, or one followed by K, M, G or T (powers of 1024, in
// either case): "512M", "50G", "1048576".
#pragma once

#include <cstdint>
#include <string>

namespace shelf {

// Reads `text` as a SIZE. False, with a line in `error` that says what a
// SIZE looks like, for anything else: blanks, signs, fractions, other
// suffixes ("50GB", "1.5G"), or a count beyond 2^64 - 1 bytes.
bool parseSize(const std::string& text, uint64_t* bytes, std::string* error);

// `bytes` as a sysop would write it for parseSize: with the largest of K, M,
// G and T that divides it exactly ("50G", "1536K"), else in bytes ("1000").
std::string sizeText(uint64_t bytes);

// `bytes` for people: "1.5 GiB", "312 KiB", "17 bytes".
std::string humanBytes(uint64_t bytes);

}  // namespace shelf
