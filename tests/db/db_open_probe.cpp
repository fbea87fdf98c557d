// A small program that opens GALFILF.DAT in the current directory through the
// database layer, as the sweep's first step does, then closes it. With
// --no-record-manager it leaves the record manager out, as a run without it
// loaded would. Exit 0 after a clean open and close; a failure ends the run
// through the fatal error report (exit 90).
#include <cstdio>
#include <cstring>

#include "db/db_file.h"
#include "recman/interrupt_7b.h"

int main(int argc, char** argv) {
  bool withRecordManager = !(argc > 1 && std::strcmp(argv[1], "--no-record-manager") == 0);
  if (withRecordManager) recman::installRecordManager();
  DbFile* file = dbOpen("galfilf.dat", 1007);
  std::printf("opened %s\n", file->fileName);
  dbClose(file);
  return 0;
}
