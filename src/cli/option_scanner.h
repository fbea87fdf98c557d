// The option scanner: cuts the argument vector into options, one per call,
// guided by an option string of letters, each followed by ':' when the option
// takes an argument. Its rules are the system's own: '/' introduces options
// exactly like '-', a blank ends an argument, a '-' or '/' inside a group of
// letters starts a new group, a missing option argument is reported as 'c',
// and both of its messages go to standard output.
//
// The scanner keeps its state in the globals below, for the whole process;
// it is not reentrant.
#pragma once

#include <cstdint>

// Index in the argument vector of the argument being scanned; starts at 1.
extern int16_t optionIndex;

// The argument of the option just returned, pointing into the argument
// vector; null after every call that returns no option with an argument.
extern const char* optionArgument;

// Returns the next option letter, or:
//  - the offending character for a letter not in `optionString`, after
//    "%s: illegal option -- %c" on standard output;
//  - 'c' for an option that needs an argument and came last without one,
//    after "%s: option requires an argument -- %c" on standard output;
//  - -1 at the end of the options.
// Element 0 of the vector names the program in both messages. Characters
// are returned as values 0-255, so that no byte of an argument can pass for
// the end of the options. A vector other than the one of the previous call
// starts the scan again at argument 1. Arguments beyond index 32766 are not
// scanned: the index is a 16-bit number.
int16_t nextOption(int argumentCount, const char* const* argumentVector,
                   const char* optionString);

// Forgets the remembered vector, so that the next call starts afresh even
// with a vector at the same address as before.
void resetOptionScanner();
