// The sequential format in memory; see sequential.h.
#include "tools/shelf/sequential.h"

namespace shelf {

// Writes and reads length-prefixed records in memory. appendRecord adds one record to a text, and
// parseRecords walks such a text from front to back, taking each length through readLength and
// then that many bytes unexamined. A record may therefore hold commas, line ends or 1Ah: "a,b" is
// written as 3,a,b and CR LF.
void appendRecord(std::string* out, std::string_view record) {
  out->append(std::to_string(record.size()));
  out->push_back(',');
  out->append(record);
  out->append("\r\n");
}

namespace {

constexpr size_t kLongestRecord = 65535;

// Reads the length digits at `at`; false when there are none or too many.
bool readLength(std::string_view text, size_t* at, size_t* length) {
  size_t digits = 0;
  *length = 0;
  while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9') {
    *length = *length * 10 + static_cast<size_t>(text[*at] - '0');
    ++*at;
    // Five digits are the limit even with leading zeros: 00012 passes, 000012 does not.
    if (++digits > 5 || *length > kLongestRecord) return false;
  }
  return digits > 0;
}

}  // namespace

bool parseRecords(std::string_view text, std::vector<std::string>* records,
                  std::string* error) {
  size_t at = 0;
  // A 1Ah ends the text only here, where a length would start.
  while (at < text.size() && text[at] != '\x1a') {
    const std::string number = "record " + std::to_string(records->size() + 1);
    size_t length = 0;
    if (!readLength(text, &at, &length) || at >= text.size() ||
        (text[at] != ',' && text[at] != ' ')) {
      *error = number + ": no record length and comma";
      return false;
    }
    ++at;
    // Subtracting from the size cannot wrap, as `at` is at most the size here.
    if (text.size() - at < length) {
      *error = number + ": ends inside the record";
      return false;
    }
    records->emplace_back(text.substr(at, length));
    at += length;
    // The CR may be absent, the LF may not.
    if (at < text.size() && text[at] == '\r') ++at;
    if (at >= text.size() || text[at] != '\n') {
      *error = number + ": no CR LF after the record";
      return false;
    }
    ++at;
  }
  return true;
}

}  // namespace shelf
