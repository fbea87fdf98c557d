// A small JSON writer and reader for shelf's manifests and its json output.
// Texts are byte strings (DOS names in code page 437): control characters
// and bytes of 80h and above are written as \u00XX escapes, so the document
// is plain ASCII and every byte reads back as it was.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace shelf {

// `text` as a JSON string, quotes included.
std::string jsonText(std::string_view text);

// A parsed JSON value. Numbers keep their text; asInt reads a whole number.
struct JsonValue {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  bool boolean = false;
  std::string text;  // a string's bytes, or a number's digits
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;

  // The member `name` of an object, or a null value when there is none.
  const JsonValue& operator[](const std::string& name) const;
  int64_t asInt() const;
  const std::string& asText() const { return text; }
};

// Parses one JSON document. False, with `error` giving the byte offset,
// when `text` is not one.
bool parseJson(std::string_view text, JsonValue* value, std::string* error);

}  // namespace shelf
