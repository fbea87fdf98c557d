// The fatal error report and the out-of-memory screen. Both draw the box on
// the text screen through the console, append one dated line to CATASTRO.TXT
// in the current directory and end the process with exit code 90. Nothing is
// undone or closed first; std::exit still flushes the open streams. Where
// there is no terminal to draw on (cron, ssh without a terminal), the log
// line goes to standard error as well, so that the run leaves a trace even
// when CATASTRO.TXT cannot be written.

#include <cstdio>
#include <cstdlib>

#include "calendar/calendar.h"
#include "fatal/fatal.h"
#include "fatal/fatal_internal.h"
#include "pc/dos_files.h"
#include "pc/stop_signals.h"
#include "pc/terminal.h"

int16_t fatalNesting = 0;

namespace {

constexpr int kFatalExitCode = 90;
constexpr const char* kLogName = "CATASTRO.TXT";
constexpr const char* kOutOfMemoryText = "There is not enough memory to continue.";
bool gFailAllocations = false;

// "DD-MON-YY HH:MM:SS " from a fresh reading of the clock, for the log line.
struct LogStamp {
  char text[24];
};

LogStamp logStamp() {
  LogStamp stamp;
  std::snprintf(stamp.text, sizeof stamp.text, "%s %s ", dateText(dateToday()),
                timeText(timeNow()));
  return stamp;
}

// Writes the log line "DD-MON-YY HH:MM:SS message\n" to `stream`.
void writeLogLine(FILE* stream, const LogStamp& stamp, const char* format, va_list args) {
  std::fputs(stamp.text, stream);
  std::vfprintf(stream, format, args);
  std::fputs("\n", stream);
}

// Appends the log line to CATASTRO.TXT. False when the file cannot be
// opened; write errors are not looked at.
bool appendLogLine(const LogStamp& stamp, const char* format, va_list args) {
  FILE* log = pc::dosOpenStream(kLogName, "at");
  if (log == nullptr) return false;
  writeLogLine(log, stamp, format, args);
  std::fclose(log);
  return true;
}

// The same line on standard error when the screen is seen by no one.
void echoLogLineWithoutTerminal(const LogStamp& stamp, const char* format, va_list args) {
  if (pc::terminalPresent()) return;
  writeLogLine(stderr, stamp, format, args);
  std::fflush(stderr);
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

  const LogStamp stamp = logStamp();
  va_list forLog;
  va_copy(forLog, args);
  if (!appendLogLine(stamp, format, forLog)) conPrintf("(Can't open CATASTRO.TXT)\n");
  va_end(forLog);
  va_list forStandardError;
  va_copy(forStandardError, args);
  echoLogLineWithoutTerminal(stamp, format, forStandardError);
  va_end(forStandardError);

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
  // A stop signal ends the report's key wait as it always did.
  pc::releaseStopSignals();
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
