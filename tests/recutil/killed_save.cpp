// recutil's save with a fault point, built for the tests alone: the process
// kills itself (SIGKILL, nothing tidied) once the given number of records
// is written. Usage: killed_save FILE SEQUENTIAL RECORDS
#include <signal.h>

#include <cstdlib>
#include <string>

#include "tools/recutil/commands.h"

namespace {

class KillAfter : public recutil::SaveObserver {
 public:
  explicit KillAfter(unsigned long records) : records_(records) {}
  void recordWritten(unsigned long count) override {
    if (count == records_) raise(SIGKILL);
  }

 private:
  unsigned long records_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 1;
  KillAfter observer(std::strtoul(argv[3], nullptr, 10));
  return recutil::saveCommand(argv[1], argv[2], -1, &observer);
}
