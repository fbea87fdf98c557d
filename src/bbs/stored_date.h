// The stored date of a file record: seven digits, each part counted down
// (year part 3 digits from 200 for the years since 1900, month part 2 from
// 12, day part 2 from 31), so that "1050916" is 15 March 1995. Readers
// decode it here; writers (mkbbs, the tests' fixtures) encode it here.
#pragma once

#include <string>

// Decodes seven inverted date digits to "MM/DD/YY". Any other length gives the
// empty text. The result lives in the next of four 9-byte slots, so it stays
// valid until four further calls; a part out of range is cut to fit the slot.
const char* decodeStoredDate(const char* storedDate);

// The decoded month, day and two-digit year of seven inverted date digits,
// before they are written as text.
struct StoredDateParts {
  int month;
  int day;
  int year;
};

// Splits `storedDate` as decodeStoredDate does; false when it is not seven
// characters long.
bool splitStoredDate(const char* storedDate, StoredDateParts* parts);

// The stored date of `year` (1900-2099), `month` (1-12) and `day` (1-31).
std::string encodeStoredDate(int year, int month, int day);

// The stored date of a file `age` days old by the host's local calendar,
// for the writers of sample and test databases.
std::string storedDateDaysAgo(long age);
