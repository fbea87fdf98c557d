// sameText: the comparison of whole texts without regard to ASCII case.
#pragma once

// 1 when the two NUL-terminated texts are equal once ASCII capitals are
// turned into small letters, otherwise 0. Two empty texts are equal.
int sameText(const char* a, const char* b);
