// The fatal error report and the out-of-memory screen. Both draw the box on
// the text screen through the console, append one dated line to CATASTRO.TXT
// in the current directory and end the process with exit code 90. Nothing is
// undone or closed first; std::exit still flushes the open streams.

#include <cstdio>
#include <cstdlib>

#include "calendar/calendar.h"
#include "fatal/fatal.h"
#include "fatal/fatal_internal.h"
#include "pc/dos_files.h"

int16_t fatalNesting = 0;

namespace {

constexpr int kFatalExitCode = 90;
constexpr const char* kLogName = "CATASTRO.TXT";
constexpr const char* kOutOfMemoryText = "There is not enough memory to continue.";
bool gFailAllocations = false;

// Appends "DD-MON-YY HH:MM:SS message\n". False when the file cannot be
// opened; write errors are not looked at.
bool appendLogLine(const char* format, va_list args) {
  FILE* log = pc::dosOpenStream(kLogName, "at");
  if (log == nullptr) return false;
  std::fprintf(log, "%s %s ", dateText(dateToday()), timeText(timeNow()));
  std::vfprintf(log, format, args);
  std::fprintf(log, "\n");
  std::fclose(log);
  return true;
}

}  // namespace

void showFatalBox(int blinking) {
  if (blinking == 0) {
    for (CellImage& cell : fatalBoxImage) cell = static_cast<CellImage>(cell & 0x7FFFu);
  }
  conShowBlock(fatalBoxImage.data(), 0, 0, 66, 8, 7, 8);
  conSetWindow(nullptr, 12, 10, 70, 14, 0);
  conLocate(12, 10);
  conSetColor(0x4F);
}

void vWriteFatalReport(int blinking, const char* format, va_list args) {
  showFatalBox(blinking);
  conPrintf("%s %s\n", dateText(dateToday()), timeText(timeNow()));
  va_list forScreen;
  va_copy(forScreen, args);
  conVPrintf(format, forScreen);
  va_end(forScreen);
  conPrintf("\n");

  va_list forLog;
  va_copy(forLog, args);
  if (!appendLogLine(format, forLog)) conPrintf("(Can't open CATASTRO.TXT)\n");
  va_end(forLog);

  if (fatalNesting != 1) return;
  // Only a fatal error looks again whether the log can be opened.
  FILE* again = pc::dosOpenStream(kLogName, "at");
  if (again == nullptr)
    conPrintf("(Can't re-open CATASTRO.TXT)\n");
  else
    std::fclose(again);
}

void writeFatalReport(int blinking, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vWriteFatalReport(blinking, format, args);
  va_end(args);
}

void enterFatal() {
  setCursorShape(1);
  ++fatalNesting;
}

void endFatalRun() {
  conPrintf("\n\nUnexpected exit, no recovery method supplied...\n");
  conLocate(0, 23);
  std::exit(kFatalExitCode);
}

void fatalError(const char* format, ...) {
  enterFatal();
  va_list args;
  va_start(args, format);
  vWriteFatalReport(1, format, args);
  va_end(args);
  endFatalRun();
}

void outOfMemory() {
  enterFatal();
  ++fatalNesting;
  writeFatalReport(0, "%s", kOutOfMemoryText);
  conPrintf("Please either reduce your memory requirements\n");
  conPrintf("or install more memory, and try again.\n");
  conSetColor(0x4E);
  conPrintf("    << Press any key to proceed >>");
  conWaitKey();
  endFatalRun();
}

void* allocOrDie(uint16_t size) {
  // A request for 0 bytes still gets a block of its own, never null.
  void* block = gFailAllocations ? nullptr : std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) outOfMemory();
  return block;
}

void failAllocationsForTest(bool fail) { gFailAllocations = fail; }
