// The description-file parser of recutil create.
#include "tools/recutil/description.h"

#include <cstdlib>
#include <vector>

namespace recutil {
namespace {

// Turns a description, a run of name=value words, into a file definition, and a definition back
// into such text. The text is first cut into numbered words; the parser then takes them in order,
// header words until the first position= and segment words from there on. Each position= opens a
// segment, which is checked and added to the definition when segment=, the next position= or the
// end closes it. The first fault stops the parse with a message that names the word or the end of
// the text. The writer puts its words in an order the parser accepts.
struct Word {
  std::string text, name, value;
  int number = 0;
};

// Line ends count as plain blanks, so the layout of lines has no meaning, and a Ctrl-Z left at the
// end of a DOS text is skipped as well.
std::vector<Word> splitWords(const std::string& text) {
  std::vector<Word> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' ||
                               text[i] == '\n' || text[i] == '\x1A')) {
      ++i;
    }
    size_t start = i;
    while (i < text.size() && !(text[i] == ' ' || text[i] == '\t' || text[i] == '\r' ||
                                text[i] == '\n' || text[i] == '\x1A')) {
      ++i;
    }
    // Reached when only blanks were left, so trailing space does not produce an empty word.
    if (i == start) break;
    Word w;
    w.text = text.substr(start, i - start);
    w.number = static_cast<int>(words.size()) + 1;
    // Splits at the first '=': "a=b=c" has the name "a" and the value "b=c". Without one, the name
    // stays empty, which the parser refuses.
    size_t eq = w.text.find('=');
    if (eq != std::string::npos) {
      w.name = w.text.substr(0, eq);
      w.value = w.text.substr(eq + 1);
    }
    words.push_back(w);
  }
  return words;
}

// Accepts plain digits only, with no sign or blank. Six digits at most keep strtol far from
// overflow. `out` is also written when the value is out of range, so use it only after true.
bool number(const std::string& v, long low, long high, long* out) {
  if (v.empty() || v.size() > 6) return false;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
  }
  *out = std::strtol(v.c_str(), nullptr, 10);
  return *out >= low && *out <= high;
}

bool yesNo(const std::string& v, bool* out) {
  // The comma operator stores the answer and then returns true for "understood"; the answer itself
  // is in `out`.
  if (v == "y" || v == "Y") return *out = true, true;
  if (v == "n" || v == "N") return *out = false, true;
  return false;
}

class Parser {
 public:
  Parser(recman::FileDef* def, std::string* error) : def_(def), error_(error) {}

  bool run(const std::vector<Word>& words) {
    for (const Word& w : words) {
      if (w.name.empty()) return fail(w, "not a name=value word");
      // The first position= still goes to header, which passes it on; that sets segmentsStarted_,
      // and later words go straight to segmentWord. A false result means the handler has already
      // written the error.
      if (!(inSegment_ || segmentsStarted_) ? header(w) : segmentWord(w)) continue;
      return false;
    }
    return finish();
  }

 private:
  bool fail(const Word& w, const std::string& what) {
    *error_ = "word " + std::to_string(w.number) + " '" + w.text + "': " + what;
    return false;
  }
  bool failEnd(const std::string& what) {
    *error_ = "end of description: " + what;
    return false;
  }

  bool header(const Word& w) {
    long n = 0;
    bool yes = false;
    // Ends the header. segmentWord checks that record= and key= have been seen, as the segment
    // checks depend on both.
    if (w.name == "position") return segmentWord(w);
    if (w.name == "record") {
      if (!number(w.value, 4, 65535, &n)) return fail(w, "record length from 4 to 65535");
      def_->recordLength = static_cast<uint16_t>(n);
      haveRecord_ = true;
    } else if (w.name == "variable") {
      if (!yesNo(w.value, &yes)) return fail(w, "y or n");
      def_->flags = yes ? recman::kFileVariableLength : 0;
    } else if (w.name == "page") {
      if (!number(w.value, 512, 4096, &n) || n % 512 != 0) {
        return fail(w, "page size a multiple of 512 from 512 to 4096");
      }
      def_->pageSize = static_cast<uint16_t>(n);
    } else if (w.name == "key") {
      if (!number(w.value, 1, recman::kMaxKeys, &n)) return fail(w, "1 to 24 keys");
      keys_ = static_cast<int>(n);
      // Kept so that finish can point at this word when too few keys follow.
      keyWord_ = w;
    } else if (isSegmentWord(w.name)) {
      return fail(w, "segment word before position=");
    } else {
      return fail(w, "unknown word");
    }
    return true;
  }

  // Used only to choose the message: a known word in the wrong place is told apart from an unknown
  // one.
  static bool isSegmentWord(const std::string& n) {
    return n == "length" || n == "duplicates" || n == "modifiable" || n == "type" ||
           n == "caseinsensitive" || n == "segment";
  }

  bool segmentWord(const Word& w) {
    long n = 0;
    bool yes = false;
    if (w.name == "position") {
      // segment= may be left out: a segment that ends without it is the
      // last of its key.
      if (inSegment_ && !endSegment(segmentStart_, false)) return false;
      if (!haveRecord_) return fail(w, "record= must come first");
      if (keys_ == 0) return fail(w, "key= must come before the segments");
      if (!number(w.value, 1, def_->recordLength, &n)) return fail(w, "position outside the record");
      seg_ = recman::SegmentDef{};
      seg_.position = static_cast<uint16_t>(n);
      // Zero marks the length as not given yet; endSegment refuses a segment still at zero.
      seg_.length = 0;
      segmentStart_ = w;
      inSegment_ = segmentsStarted_ = true;
      return true;
    }
    // After segment= no segment is open, so its words are refused until the next position=.
    if (!inSegment_) {
      if (w.name == "record" || w.name == "variable" || w.name == "page" || w.name == "key") {
        return fail(w, "out of place after the segments");
      }
      return isSegmentWord(w.name) ? fail(w, "segment word before position=")
                                   : fail(w, "unknown word");
    }
    if (w.name == "length") {
      if (!number(w.value, 1, 255, &n)) return fail(w, "length from 1 to 255");
      // Positions count from 1. With record=80, position=77 length=4 ends at 76 + 4 = 80 and fits;
      // length=5 would end at 81 and is refused.
      if (seg_.position - 1 + n > def_->recordLength) return fail(w, "segment outside the record");
      seg_.length = static_cast<uint16_t>(n);
    } else if (w.name == "duplicates" || w.name == "modifiable" || w.name == "caseinsensitive") {
      if (!yesNo(w.value, &yes)) return fail(w, "y or n");
      const uint16_t flag = w.name == "duplicates"   ? recman::kSegDuplicates
                            : w.name == "modifiable" ? recman::kSegModifiable
                                                     : recman::kSegCaseInsensitive;
      // "n" clears the bit, so when a word is repeated in a segment the last one counts.
      seg_.flags = static_cast<uint16_t>(yes ? (seg_.flags | flag) : (seg_.flags & ~flag));
    } else if (w.name == "type") {
      if (w.value == "string") {
        seg_.type = recman::kTypeString;
      } else if (w.value == "zstring") {
        seg_.type = recman::kTypeZString;
      } else {
        return fail(w, "type string or zstring");
      }
    } else if (w.name == "segment") {
      if (!yesNo(w.value, &yes)) return fail(w, "y or n");
      // Closes the segment at once, so segment= has to be its last word.
      return endSegment(w, yes);
    } else {
      return fail(w, "unknown word");
    }
    return true;
  }

  // Checks the segment in seg_ against those before it and adds it to the definition. `more` says
  // that the key goes on in the next segment; `w` is the word to blame.
  bool endSegment(const Word& w, bool more) {
    if (seg_.length == 0) return fail(w, "segment without length=");
    if (more) seg_.flags |= recman::kSegMoreSegments;
    const auto& segs = def_->segments;
    const uint16_t wide = recman::kSegDuplicates | recman::kSegModifiable;
    // Compared only when the previous segment continues into this one. As each is held against the
    // one before, all the segments of a key agree.
    if (!segs.empty() && (segs.back().flags & recman::kSegMoreSegments) &&
        (segs.back().flags & wide) != (seg_.flags & wide)) {
      return fail(w, "segments of one key disagree on duplicates or modifiable");
    }
    if (segs.size() >= static_cast<size_t>(recman::kMaxSegments)) return fail(w, "too many segments");
    size_t keyLength = seg_.length;
    // Walks back while the earlier segment continues, which gives the total of this key alone:
    // segments of 100 and 100 followed by 60 make 260 and are refused.
    for (size_t i = segs.size(); i > 0 && (segs[i - 1].flags & recman::kSegMoreSegments); --i) {
      keyLength += segs[i - 1].length;
    }
    if (keyLength > 255) return fail(w, "key longer than 255 bytes");
    def_->segments.push_back(seg_);
    // The count goes up only when a key is complete. With key=1, the segment that completes a
    // second key fails here, at its own word.
    if (!more && ++keysSeen_ > keys_) {
      return fail(w, "more keys than key=" + std::to_string(keys_));
    }
    inSegment_ = false;
    return true;
  }

  bool finish() {
    if (!haveRecord_) return failEnd("no record=");
    if (keys_ == 0) return failEnd("no key=");
    // A last segment without segment= is still open and is closed here, before the key count is
    // compared.
    if (inSegment_ && !endSegment(segmentStart_, false)) return false;
    if (!def_->segments.empty() && (def_->segments.back().flags & recman::kSegMoreSegments)) {
      return failEnd("last key ends with segment=y");
    }
    // Too many keys were refused earlier, so this catches too few: key=3 with two complete keys
    // gives "2 keys described".
    if (keysSeen_ != keys_) {
      return fail(keyWord_, std::to_string(keysSeen_) + " keys described");
    }
    return true;
  }

  recman::FileDef* def_;
  std::string* error_;
  recman::SegmentDef seg_;
  Word keyWord_;
  Word segmentStart_;  // the position= word of the segment being read
  bool haveRecord_ = false;
  bool inSegment_ = false;
  bool segmentsStarted_ = false;
  int keys_ = 0;
  int keysSeen_ = 0;
};

}  // namespace

// Starts from a fresh definition, so nothing set by the caller survives. After a failure `def`
// holds whatever was read up to the fault and should not be used.
bool parseDescription(const std::string& text, recman::FileDef* def, std::string* error) {
  *def = recman::FileDef{};
  Parser parser(def, error);
  return parser.run(splitWords(text));
}

namespace {

// Null marks a type that the type= word cannot express; describeDefinition then refuses the file.
const char* describedType(uint8_t type) {
  switch (type) {
    case recman::kTypeString: return "string";
    case recman::kTypeZString: return "zstring";
    default: return nullptr;
  }
}

const char* yn(bool b) { return b ? "y" : "n"; }

}  // namespace

bool describeDefinition(const recman::FileDef& def, std::string* text, std::string* error) {
  constexpr uint16_t kDescribedFlags = recman::kSegDuplicates | recman::kSegModifiable |
                                       recman::kSegMoreSegments | recman::kSegCaseInsensitive;
  *text = "record=" + std::to_string(def.recordLength) +
          " variable=" + yn(def.flags & recman::kFileVariableLength) +
          " page=" + std::to_string(def.pageSize) + " key=" + std::to_string(def.keyCount()) +
          "\n";
  int key = 0;
  for (const recman::SegmentDef& g : def.segments) {
    const char* type = describedType(g.type);
    // A bit outside the described flags, such as descending order, is refused instead of dropped,
    // because a file made from the text would then differ from this one. `text` already holds the
    // earlier lines by then, so use it only after true.
    if (type == nullptr || (g.flags & ~kDescribedFlags) != 0) {
      *error = "key " + std::to_string(key) + " has a type or flags that a description cannot say";
      return false;
    }
    const bool more = (g.flags & recman::kSegMoreSegments) != 0;
    *text += "position=" + std::to_string(g.position) + " length=" + std::to_string(g.length) +
             " duplicates=" + yn(g.flags & recman::kSegDuplicates) +
             " modifiable=" + yn(g.flags & recman::kSegModifiable) + " type=" + type +
             " caseinsensitive=" + yn(g.flags & recman::kSegCaseInsensitive) +
             " segment=" + yn(more) + "\n";
    // Moves on after the last segment of a key, so an error names the key by its number from 0, as
    // the stat command does.
    if (!more) ++key;
  }
  return true;
}

}  // namespace recutil
