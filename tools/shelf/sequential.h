// The record manager's standard sequential format, kept in memory: for each
// record its length in decimal digits, a comma, the record's bytes, CR LF;
// an optional Ctrl-Z (1Ah) ends the text. recutil load reads what
// appendRecord writes, so a quarantined record can also be put back by hand.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shelf {

// Appends `record` to `out` in the sequential format.
void appendRecord(std::string* out, std::string_view record);

// Splits `text` into its records. False, with `error` naming the record
// number, when the text is not in the format.
bool parseRecords(std::string_view text, std::vector<std::string>* records,
                  std::string* error);

}  // namespace shelf
