// shelf's JSON documents; see document.h.
#include "tools/shelf/document.h"

namespace shelf {
namespace {

std::string dumped(const Json& value) {
  return value.dump(-1, ' ', true, Json::error_handler_t::strict);
}

}  // namespace

std::string bytesAsUtf8(const std::string& bytes) {
  std::string utf8;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      utf8 += c;
    } else {
      // Two bytes share the 8 bits: E9h gives C3h (top two bits 11) and A9h (low six bits 29h).
      utf8 += static_cast<char>(0xC0 | (b >> 6));
      utf8 += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return utf8;
}

bool utf8AsBytes(const std::string& text, std::string* bytes) {
  bytes->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      *bytes += text[i];
    } else if ((b == 0xC2 || b == 0xC3) && i + 1 < text.size()) {
      // C3h A9h gives back (3 << 6) | 29h = E9h. A lead byte above C3h would mean a character
      // above FFh, which no single byte can hold.
      const auto next = static_cast<unsigned char>(text[++i]);
      *bytes += static_cast<char>(((b & 0x03) << 6) | (next & 0x3F));
    } else {
      return false;
    }
  }
  return true;
}

Json byteText(const std::string& bytes) { return bytesAsUtf8(bytes); }

std::string documentText(const Json& document) {
  std::string out = "{";
  const char* comma = "";
  for (const auto& [name, value] : document.items()) {
    out += comma + dumped(name) + ":";
    comma = ",\n";
    if (!value.is_array()) {
      out += dumped(value);
      continue;
    }
    out += "[";
    for (size_t i = 0; i < value.size(); ++i) out += (i ? ",\n" : "\n") + dumped(value[i]);
    out += "]";
  }
  return out + "}\n";
}

std::string shownValue(const Json& value) {
  constexpr size_t kLongest = 60;
  std::string shown = dumped(value);
  // Cutting by bytes cannot split a character, as the dump is all ASCII.
  if (shown.size() > kLongest) shown = shown.substr(0, kLongest) + "...";
  return shown;
}

Json Field::parse(const std::string& text) {
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
    throw DocumentFault("not JSON near byte " + std::to_string(e.byte));
  }
}

void Field::refuse(const std::string& why) const {
  throw DocumentFault((path_.empty() ? "the document" : path_) + ": " + why);
}

void Field::expect(bool holds, const char* what) const {
  if (!holds) refuse(std::string("must be ") + what + ", not " + shownValue(value()));
}

Field Field::at(const char* name) const {
  expect(value().is_object(), "an object");
  const std::string path = path_.empty() ? name : path_ + "." + name;
  const auto found = value().find(name);
  if (found == value().end()) throw DocumentFault(path + ": missing");
  // The new Field points into the parsed Json, which must outlive it. Member `file` of files[3]
  // gets the path files[3].file.
  return Field(*found, path);
}

bool Field::has(const char* name) const {
  expect(value().is_object(), "an object");
  return value().contains(name);
}

std::vector<Field> Field::items() const {
  expect(value().is_array(), "a list");
  std::vector<Field> out;
  for (size_t i = 0; i < value().size(); ++i) {
    out.emplace_back(value()[i], path_ + "[" + std::to_string(i) + "]");
  }
  return out;
}

std::string Field::text() const {
  expect(value().is_string(), "a text");
  std::string bytes;
  // JSON allows characters that no byte stands for, so the type check alone is not enough.
  if (!utf8AsBytes(value().get_ref<const std::string&>(), &bytes)) {
    refuse("holds a character above \\u00ff: " + shownValue(value()));
  }
  return bytes;
}

bool Field::flag() const {
  expect(value().is_boolean(), "true or false");
  return value().get<bool>();
}

}  // namespace shelf
