// shelf's JSON documents (the json reports, plans and the quarantine's
// manifests) through nlohmann-json, and their strict reading.
// Texts are byte strings (DOS names in code page 437): each byte is written
// as the character of its number, \u00XX above 7Fh, so a document is plain
// ASCII and every byte reads back as it was.
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace shelf {

// Members keep the order they are added in, which is the order written.
using Json = nlohmann::ordered_json;

// Each byte as the character of its number, in UTF-8; and back, false for a
// character above FFh.
std::string bytesAsUtf8(const std::string& bytes);
bool utf8AsBytes(const std::string& text, std::string* bytes);

// `bytes` as a JSON text, each byte the character of its number. Every text
// of a document goes through here, so a dump never meets bytes that are not
// UTF-8 (and dumps are strict: a text that bypassed this throws).
Json byteText(const std::string& bytes);

// A top-level object as shelf writes its documents: one member to a line,
// and one item to a line for a member that is a list.
std::string documentText(const Json& document);

// A JSON value compact and in ASCII, cut to about 60 characters: how a
// faulty value is shown in a message.
std::string shownValue(const Json& value);

// A fault found reading a document; what() is "PATH: why".
struct DocumentFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A value of a document being read, and where it is ("files[3].file"). The
// readers throw DocumentFault naming the place for a member that is
// missing, of the wrong type or out of range.
class Field {
 public:
  Field(const Json& value, std::string path) : value_(&value), path_(std::move(path)) {}

  // Parses `text`; a DocumentFault when it is not JSON.
  static Json parse(const std::string& text);

  const Json& value() const { return *value_; }
  const std::string& path() const { return path_; }

  Field at(const char* name) const;           // a member that must be there
  bool has(const char* name) const;           // whether an object has it
  std::vector<Field> items() const;           // the items of a list
  std::string text() const;                   // a byte string, see byteText
  bool flag() const;
  template <typename T>
  T whole() const;  // a whole number within T's range

  [[noreturn]] void refuse(const std::string& why) const;

 private:
  void expect(bool holds, const char* what) const;
  const Json* value_;
  std::string path_;
};

template <typename T>
T Field::whole() const {
  const Json& n = value();
  if (n.is_number_unsigned()) {
    const uint64_t u = n.get<uint64_t>();
    if (std::cmp_less_equal(u, std::numeric_limits<T>::max())) return static_cast<T>(u);
  } else if (n.is_number_integer()) {
    const int64_t i = n.get<int64_t>();
    if (std::in_range<T>(i)) return static_cast<T>(i);
  }
  refuse("must be a whole number from " + std::to_string(std::numeric_limits<T>::min()) + " to " +
         std::to_string(std::numeric_limits<T>::max()) + ", not " + shownValue(n));
}

}  // namespace shelf
