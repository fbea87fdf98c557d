/*
 * Compares whole runs of nextOption with one expected text per argument list. The scan helper
 * resets the process-wide scanner state, calls nextOption until it returns -1 and writes down each
 * result, its argument and the final index. Later tests call nextOption directly where that text
 * would not show the point: what the argument points to, a change of vector, and a vector longer
 * than the 16-bit index.
 */
#include "cli/option_scanner.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A ':' marks the letter before it as taking an argument. It can also be found as a letter itself:
// the first one is followed by A, so -: comes back as a plain option.
const char kOptions[] = "adtL:A:D:Ki:x:o:?";

// Scans `args` (element 0 is the program) until the end of the options and
// describes what came back: each result as its letter, with its argument in
// brackets, "end" for -1, then "@" and optionIndex after the end.
// `output` receives what the scanner wrote to standard output.
std::string scan(std::vector<const char*> args, std::string* output = nullptr) {
  resetOptionScanner();
  args.insert(args.begin(), "sh_sw");
  std::string steps;
  testing::internal::CaptureStdout();
  // The limit keeps a scanner that stops advancing from hanging the test; the text then lacks its
  // end and the case fails.
  for (int guard = 0; guard < 32; ++guard) {
    const int16_t result = nextOption(static_cast<int>(args.size()), args.data(), kOptions);
    if (!steps.empty()) steps += ' ';
    if (result == -1) {
      steps += "end@" + std::to_string(optionIndex);
      break;
    }
    // Values outside the printable range are written as numbers, so byte 0xFF appears as #255 and
    // cannot be mistaken for -1.
    if (result > ' ' && result < 0x7F) {
      steps += static_cast<char>(result);
    } else {
      steps += '#' + std::to_string(result);
    }
    if (optionArgument != nullptr) steps += std::string("[") + optionArgument + "]";
  }
  const std::string written = testing::internal::GetCapturedStdout();
  if (output != nullptr) *output = written;
  return steps;
}

// The number after end@ shows where the scan stopped. In -d- the second dash has nothing after it,
// so the index is still 1; an empty argument is stepped over and does raise it.
TEST(OptionScannerTest, Sequences) {
  static const struct {
    std::vector<const char*> args;
    const char* steps;
  } cases[] = {
      {{}, "end@1"},
      {{"-d"}, "d end@2"},
      {{"-dat"}, "d a t end@2"},
      {{"-d", "-a", "-t"}, "d a t end@4"},
      {{"/d", "/a"}, "d a end@3"},
      {{"-d/a"}, "d a end@2"},
      {{"-d-a"}, "d a end@2"},
      {{"/dat"}, "d a t end@2"},
      {{"-K"}, "K end@2"},
      {{"-?"}, "? end@2"},
      {{"-:"}, ": end@2"},
      // Options with arguments.
      {{"-A30"}, "A[30] end@2"},
      {{"-A", "30"}, "A[30] end@3"},
      {{"-A   30"}, "A[30] end@2"},
      {{"-A", " 30"}, "A[ 30] end@3"},
      {{"-Ad"}, "A[d] end@2"},
      {{"-dA30"}, "d A[30] end@2"},
      {{"-A30 -d"}, "A[30 -d] end@2"},
      {{"-o", "-d"}, "o[-d] end@3"},
      {{"-A", ""}, "A[] end@3"},
      {{"-L", "x", "-t"}, "L[x] t end@4"},
      {{"-A", "5", "-A", "7"}, "A[5] A[7] end@5"},
      {{"-A", "30", "rest"}, "A[30] end@3"},
      // What ends the options.
      {{"-"}, "end@1"},
      {{"/"}, "end@1"},
      {{"--"}, "end@1"},
      {{"--d"}, "end@1"},
      {{"- d"}, "end@1"},
      {{"-d-"}, "d end@1"},
      {{"-d", "-"}, "d end@2"},
      {{"foo", "-d"}, "end@1"},
      {{"-d", "foo", "-a"}, "d end@2"},
      {{"-d", "a-t"}, "d end@2"},
      // A blank or an empty argument ends the argument, not the options.
      {{"-d -a"}, "d end@2"},
      {{"-d -a", "-t"}, "d t end@3"},
      {{"-d", "", "-a"}, "d a end@4"},
      {{"-d", " -a", "-t"}, "d t end@4"},
      {{"", ""}, "end@3"},
  };
  for (const auto& c : cases) {
    std::string output;
    std::string label;
    for (const char* a : c.args) label += std::string("'") + a + "' ";
    EXPECT_EQ(c.steps, scan(c.args, &output)) << label;
    EXPECT_EQ("", output) << label;
  }
}

// An illegal letter does not end its group, so -zd gives z and then d. Case matters: K is an
// option, k is not.
TEST(OptionScannerTest, IllegalLetters) {
  static const struct {
    std::vector<const char*> args;
    const char* steps;
    const char* output;
  } cases[] = {
      {{"-z"}, "z end@2", "sh_sw: illegal option -- z\n"},
      {{"-zd"}, "z d end@2", "sh_sw: illegal option -- z\n"},
      {{"-k"}, "k end@2", "sh_sw: illegal option -- k\n"},
      {{"/k", "-c"}, "k c end@3",
       "sh_sw: illegal option -- k\nsh_sw: illegal option -- c\n"},
      {{"-d\xff"}, "d #255 end@2", "sh_sw: illegal option -- \xff\n"},
  };
  for (const auto& c : cases) {
    std::string output;
    EXPECT_EQ(c.steps, scan(c.args, &output)) << c.args[0];
    EXPECT_EQ(c.output, output) << c.args[0];
  }
}

// The index moves past the option before the check for a next word, so -A alone ends at 2, the
// argument count. Blanks after -o are skipped and do not count as its argument.
TEST(OptionScannerTest, MissingArgument) {
  static const struct {
    std::vector<const char*> args;
    const char* steps;
    const char* output;
  } cases[] = {
      {{"-A"}, "c end@2", "sh_sw: option requires an argument -- A\n"},
      {{"-d", "-A"}, "d c end@3", "sh_sw: option requires an argument -- A\n"},
      {{"-dL"}, "d c end@2", "sh_sw: option requires an argument -- L\n"},
      {{"-o   "}, "c end@2", "sh_sw: option requires an argument -- o\n"},
  };
  for (const auto& c : cases) {
    std::string output;
    EXPECT_EQ(c.steps, scan(c.args, &output)) << c.args[0];
    EXPECT_EQ(c.output, output) << c.args[0];
  }
}

TEST(OptionScannerTest, MessagesNameElementZeroAsGiven) {
  resetOptionScanner();
  const char* args[] = {"C:\\BBS\\SH_SW.EXE", "-z", "-A"};
  testing::internal::CaptureStdout();
  EXPECT_EQ('z', nextOption(3, args, kOptions));
  EXPECT_EQ('c', nextOption(3, args, kOptions));
  EXPECT_EQ(
      "C:\\BBS\\SH_SW.EXE: illegal option -- z\n"
      "C:\\BBS\\SH_SW.EXE: option requires an argument -- A\n",
      testing::internal::GetCapturedStdout());
}

TEST(OptionScannerTest, ArgumentPointsIntoTheVector) {
  resetOptionScanner();
  const char* args[] = {"sh_sw", "-A30", "-D", "5"};
  EXPECT_EQ('A', nextOption(4, args, kOptions));
  // Two characters in, past the dash and the letter: the scanner hands out a pointer, not a copy.
  EXPECT_EQ(args[1] + 2, optionArgument);
  EXPECT_EQ('D', nextOption(4, args, kOptions));
  EXPECT_EQ(args[3], optionArgument);
  EXPECT_EQ(-1, nextOption(4, args, kOptions));
  EXPECT_EQ(nullptr, optionArgument);
}

TEST(OptionScannerTest, AnotherVectorStartsAgain) {
  resetOptionScanner();
  const char* first[] = {"sh_sw", "-da"};
  const char* second[] = {"sh_sw", "-t"};
  EXPECT_EQ('d', nextOption(2, first, kOptions));
  EXPECT_EQ('t', nextOption(2, second, kOptions));
  EXPECT_EQ(-1, nextOption(2, second, kOptions));
  // Just the latest vector is remembered, so going back to the first starts over at d instead of
  // continuing with a.
  EXPECT_EQ('d', nextOption(2, first, kOptions));
  EXPECT_EQ('a', nextOption(2, first, kOptions));
}

TEST(OptionScannerTest, CountBeyondSixteenBitsStopsAtTheLimit) {
  // The index never wraps to a negative value however long the vector is.
  resetOptionScanner();
  std::vector<const char*> args(40000, "-d");
  args[0] = "sh_sw";
  int options = 0;
  while (nextOption(static_cast<int>(args.size()), args.data(), kOptions) == 'd') ++options;
  // Of the 40000 elements, indexes 1 to 32766 are scanned, one option each; the step to 32767
  // reaches the limit and ends the scan.
  EXPECT_EQ(INT16_MAX - 1, options);
  EXPECT_EQ(INT16_MAX, optionIndex);
}

}  // namespace
