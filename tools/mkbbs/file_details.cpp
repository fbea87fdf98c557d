// The details of a sample file record; see file_details.h.
#include "tools/mkbbs/file_details.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/mkbbs/random.h"

namespace mkbbs {
namespace {


// Fills the descriptive fields of a file record with made-up text drawn from the tables below.
// fillFileDetails starts a random stream from its seed and draws from it field by field, so adding
// or moving a draw changes the details that follow. line() builds the title and the description
// lines, and putText copies each text to its offset in the record.
constexpr const char* kFirstNames[] = {"JOHN", "MARY", "DAVE", "SUSAN", "BOB", "LINDA", "MIKE",
                                       "KAREN", "STEVE", "NANCY", "TOM", "LISA", "RICK", "JOAN",
                                       "PAUL", "CAROL", "GARY", "DONNA", "FRANK", "SANDY"};
constexpr const char* kLastNames[] = {"SMITH", "JOHNSON", "WILLIAMS", "BROWN", "JONES", "MILLER",
                                      "DAVIS", "GARCIA", "WILSON", "ANDERSON", "TAYLOR", "THOMAS",
                                      "MOORE", "MARTIN", "JACKSON", "THOMPSON", "WHITE", "HARRIS",
                                      "CLARK", "LEWIS", "ROBINSON", "WALKER"};
constexpr const char* kPlaces[] = {"SPRINGFIELD, IL", "AUSTIN, TX", "PORTLAND, OR",
                                   "BOSTON, MA", "DENVER, CO", "TAMPA, FL", "RALEIGH, NC",
                                   "MADISON, WI", "TUCSON, AZ", "BOISE, ID", "FRESNO, CA",
                                   "AKRON, OH", "OMAHA, NE", "TOLEDO, OH", "DAYTON, OH"};
constexpr const char* kWords[] = {
    "the", "best", "shareware", "version", "of", "a", "classic", "game", "for", "dos", "with",
    "vga", "graphics", "and", "sound", "blaster", "support", "fast", "small", "utility", "to",
    "copy", "files", "between", "disks", "menu", "driven", "editor", "registered", "users",
    "get", "more", "levels", "needs", "386", "or", "better", "runs", "under", "windows", "3.1",
    "includes", "docs", "source", "code", "in", "pascal", "c", "new", "release", "fixes",
    "bugs", "modem", "terminal", "zmodem", "protocol", "printer", "fonts", "pcx", "gif",
    "viewer", "archive", "tool", "freeware", "from", "author", "bbs", "door", "adventure"};

// The NUL is not copied: it is the zero already in the record, so the text must be shorter than
// its field.
void putText(std::vector<uint8_t>& record, size_t offset, const std::string& text) {
  std::memcpy(record.data() + offset, text.data(), text.size());
}

// A line of words of up to `most` characters, capitalised like a sentence.
std::string line(Random& s, size_t most) {
  // Gives 20 to `most` characters: for 45, 20 plus 0 to 25. `most` must be at least 20, since the
  // subtraction is unsigned.
  const size_t wanted = 20 + s.below(static_cast<uint32_t>(most - 19));
  std::string text;
  for (;;) {
    const std::string word = pick(s, kWords);
    const size_t grown = text.size() + (text.empty() ? 0 : 1) + word.size();
    // Ends the line at the first word that does not fit. With 20 wanted and 17 characters so far,
    // "menu" would make 17 + 1 + 4 = 22, so the line stays at 17.
    if (grown > wanted && !text.empty()) break;
    if (grown > most) break;
    if (!text.empty()) text += ' ';
    text += word;
  }
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

void fillFileDetails(uint64_t seed, std::vector<uint8_t>& record) {
  // A stream of its own: the fields sh_sw reads come out the same with or
  // without the details.
  Random s{seed * 0xD1B54A32D192ED03ull + 0x5851F42D4C957F2Dull};
  putText(record, kUploaderOffset, std::string(pick(s, kFirstNames)) + " " + pick(s, kLastNames));
  putText(record, kLocationOffset, pick(s, kPlaces));
  // At most 1500999, seven digits in a field of ten.
  putText(record, kSizeOffset, std::to_string(1000 + s.below(1500000)));
  char time[kTimeSize];
  // Eight characters and the NUL fill kTimeSize exactly.
  std::snprintf(time, sizeof time, "%02u:%02u:%02u", s.below(24), s.below(60), s.below(60));
  putText(record, kTimeOffset, time);
  putText(record, kTitleOffset, line(s, kLineSize - 1));
  const uint32_t lines = 1 + s.below(kDescriptionLines);
  for (uint32_t i = 0; i < lines; ++i) {
    // The tenth line starts at 167 + 9 x 46 = 581 and its field ends at 627. Lines beyond the
    // number drawn stay zero.
    putText(record, kDescriptionOffset + i * kLineSize, line(s, kLineSize - 1));
  }
}

}  // namespace mkbbs
