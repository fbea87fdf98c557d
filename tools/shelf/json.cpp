// The JSON writer and reader; see json.h.
#include "tools/shelf/json.h"

#include <cstdio>
#include <cstdlib>

namespace shelf {

std::string jsonText(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x80) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

const JsonValue& JsonValue::operator[](const std::string& name) const {
  // One static null serves every failed lookup, so the returned reference stays valid and a
  // chained lookup through an absent member also ends in null.
  static const JsonValue kNone;
  auto found = members.find(name);
  return found == members.end() ? kNone : found->second;
}

int64_t JsonValue::asInt() const {
  // Conversion stops at the first character that cannot continue a whole number: "12.5" gives 12.
  return kind == kNumber ? std::strtoll(text.c_str(), nullptr, 10) : 0;
}

namespace {

// The outermost value has depth 0 and depth 64 is still accepted; the bound limits the recursion
// of parse, array and object on the stack.
constexpr int kDeepest = 64;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  bool document(JsonValue* value) {
    if (!parse(value, 0)) return false;
    skipBlanks();
    // Only blanks may follow the value: "1 2" stops at byte 2 and is refused.
    return at_ == text_.size();
  }
  size_t offset() const { return at_; }

 private:
  void skipBlanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' ||
                                  text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
  }
  bool take(char c) {
    skipBlanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool word(std::string_view w) {
    // substr clips at the end of the text, so a cut-off word simply compares unequal and at_ stays
    // put.
    if (text_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }

  bool parse(JsonValue* value, int depth) {
    if (depth > kDeepest) return false;
    skipBlanks();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '{') return object(value, depth);
    if (c == '[') return array(value, depth);
    if (c == '"') {
      value->kind = JsonValue::kString;
      return string(&value->text);
    }
    if (word("true") || word("false")) {
      value->kind = JsonValue::kBool;
      // c was read before word() moved at_, so it still tells true from false.
      value->boolean = c == 't';
      return true;
    }
    // A fresh JsonValue is already kNull, so nothing is stored.
    if (word("null")) return true;
    return number(value);
  }

  bool number(JsonValue* value) {
    const size_t begin = at_;
    while (at_ < text_.size() && std::string_view("+-.eE0123456789").find(text_[at_]) !=
                                     std::string_view::npos) {
      ++at_;
    }
    // An empty run means the character begins no kind of value; parse tries numbers last.
    if (at_ == begin) return false;
    value->kind = JsonValue::kNumber;
    value->text = std::string(text_.substr(begin, at_ - begin));
    return true;
  }

  bool string(std::string* out) {
    ++at_;  // the opening quote
    while (at_ < text_.size() && text_[at_] != '"') {
      char c = text_[at_++];
      if (c == '\\') {
        if (at_ >= text_.size() || !escape(out)) return false;
      } else {
        *out += c;
      }
    }
    // The loop ends at the closing quote or at the end of the text; only the quote gives true, and
    // it is stepped over.
    return at_++ < text_.size();
  }

  // An escape after its backslash. \u escapes above 00FF are refused: the
  // writer never makes them.
  bool escape(std::string* out) {
    const char c = text_[at_++];
    // The two views run in parallel: 'n' is at index 5 of the first, and index 5 of the second is
    // a newline.
    const std::string_view plain = "\"\\/bfnrt", meant = "\"\\/\b\f\n\r\t";
    if (size_t i = plain.find(c); i != std::string_view::npos) {
      *out += meant[i];
      return true;
    }
    if (c != 'u' || text_.size() - at_ < 4) return false;
    const std::string hex(text_.substr(at_, 4));
    char* end = nullptr;
    const long code = std::strtol(hex.c_str(), &end, 16);
    // All four characters must be consumed: "00G1" stops after two and is refused.
    if (end != hex.c_str() + 4 || code > 0xFF) return false;
    *out += static_cast<char>(code);
    at_ += 4;
    return true;
  }

  bool array(JsonValue* value, int depth) {
    ++at_;
    value->kind = JsonValue::kArray;
    // The empty array is settled first because the loop demands a value after '[' and after each
    // comma, which also refuses "[1,]".
    if (take(']')) return true;
    do {
      value->items.emplace_back();
      if (!parse(&value->items.back(), depth + 1)) return false;
    } while (take(','));
    return take(']');
  }

  bool object(JsonValue* value, int depth) {
    ++at_;
    value->kind = JsonValue::kObject;
    if (take('}')) return true;
    do {
      std::string name;
      skipBlanks();
      // string() steps over its first character unchecked, so the quote must be tested before the
      // call.
      if (at_ >= text_.size() || text_[at_] != '"' || !string(&name) || !take(':')) return false;
      if (!parse(&value->members[name], depth + 1)) return false;
    } while (take(','));
    return take('}');
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

bool parseJson(std::string_view text, JsonValue* value, std::string* error) {
  Parser parser(text);
  *value = JsonValue();
  // For "[1 2]" the parser stops at the 2, and the error names byte 3.
  if (parser.document(value)) return true;
  *error = "not JSON near byte " + std::to_string(parser.offset());
  return false;
}

}  // namespace shelf
