// The sweep's scratch formatting.
#include "sweep/sweep_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fatal/fatal.h"

const char* formatScratch(const char* format, ...) {
  static char buffers[4][kScratchSize];
  static int next = 0;

  // Formatted first into a temporary of the text's own size, so that an
  // oversized text never touches a scratch buffer and shows whole in the
  // fatal report.
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::vector<char> text(length < 0 ? 1 : static_cast<size_t>(length) + 1, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);

  if (length >= kScratchSize) fatalError("SPR OVERSIZE: \"%s\"", text.data());
  char* buffer = buffers[next];
  next = (next + 1) % 4;
  std::memcpy(buffer, text.data(), text.size());
  return buffer;
}
