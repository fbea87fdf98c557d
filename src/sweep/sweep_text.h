// Text helper of the library sweep: printf-style formatting into a small
// ring of scratch buffers.
#pragma once

// The size of each of the four scratch buffers of formatScratch.
constexpr int kScratchSize = 120;

// Formats into the next of four 120-byte scratch buffers and returns it; the
// text stays valid until four further calls. A text of 120 characters or
// more does not fit: the run ends in the fatal error report
// "SPR OVERSIZE: \"text\"".
const char* formatScratch(const char* format, ...) __attribute__((format(printf, 1, 2)));
