// The maintenance policy of a BBS: what `shelf run` does each night, read
// from a TOML file (shelf.toml in the BBS directory, or one named with
// --config). Its tables and keys:
//   [sweep]       downloads, age (sh_sw's -D and -A), quarantine (a
//                 directory), max_share, max_library_share, compact
//   [budget]      keep_under, low, free (sizes: bytes, or a number with K,
//                 M, G or T, powers of 1024), min_age, duplicates
//   [protect]     patterns (LIBRARY/NAME shell patterns), libraries
//   [quarantine]  purge_after (days)
//   [page]        path (the HTML page `shelf page` writes, after each run),
//                 title (its heading)
//   [monitor]     metrics (the file a run writes its metrics to)
// Anything else, a value of the wrong type or one out of range is an error
// that names the key and its line: a typo must never loosen a limit.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/shelf/walk.h"

namespace shelf {

constexpr char kPolicyName[] = "shelf.toml";

struct Policy {
  std::string file;            // where it was read from
  std::map<std::string, uint32_t> lines;  // "[table] key" -> its line in the file
  // [sweep]
  Limits limits;               // 0: no test, as on the command line
  std::string quarantine;
  long maxShare = 50;
  std::optional<long> maxLibraryShare;
  bool compact = false;
  // [budget]
  std::optional<uint64_t> keepUnder;
  std::optional<uint64_t> low;
  std::optional<uint64_t> freeBytes;
  std::optional<long> minAge;
  bool duplicates = false;
  // [protect]
  std::vector<std::string> protectPatterns;
  std::vector<std::string> protectLibraries;
  // [quarantine]
  std::optional<long> purgeAfter;
  // [page]
  std::string pagePath;
  std::string pageTitle;
  // [monitor]
  std::string metrics;

  bool hasBudget() const { return keepUnder || freeBytes || duplicates; }
  bool sweeps() const { return limits.downloads != 0 || limits.ageDays != 0 || hasBudget(); }
};

// Reads the policy in `text`, read from `file`. False with `error`
// ("FILE:LINE: [table] key: what is wrong") when it does not hold.
bool parsePolicy(const std::string& text, const std::string& file, Policy* policy,
                 std::string* error);

// Reads the policy file `file`.
bool readPolicy(const std::string& file, Policy* policy, std::string* error);

// "FILE:LINE: [table] key TEXT", the form of every fault of the policy.
std::string policyFault(const Policy& policy, const std::string& table, const std::string& key,
                        const std::string& text);

// A size as a sysop reads it: "53687091200 bytes (50 GiB)"; sizes are read
// by parseSize (plan/size_text.h), as shelf plan reads them.
std::string sizeInWords(uint64_t bytes);

// The policy in words, one line per thing a run does, for `shelf run --check`.
std::string explainPolicy(const Policy& policy);

}  // namespace shelf
