// Presentation of the current text buffer on the controlling terminal.
#include "pc/terminal.h"

namespace pc {

void presentScreen() {}

const char* cp437Glyph(uint8_t code) { return " "; }

int presentationsForTest() { return 0; }

}  // namespace pc
