// sh_sw: the file-library sweeper's entry point.
#include "cli/command_line.h"
#include "recman/interrupt_7b.h"

int main(int argc, char** argv) {
  // The record manager is resident before the program runs.
  recman::installRecordManager();
  runCommandLine(argc, argv);
}
