// copyPadded: the fixed-size text copy used for record fields.
#pragma once

// Copies at most n - 1 characters of `source` (stopping at its NUL) into
// `destination`, then fills the rest of its n bytes with zero bytes, so the
// destination holds exactly n bytes ending in at least one zero. For n of 0
// or less nothing is written. Returns `destination`.
char* copyPadded(char* destination, const char* source, int n);
