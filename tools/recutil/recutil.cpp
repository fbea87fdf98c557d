// recutil: the record manager's utility. Makes files from descriptions,
// loads and saves records in the standard sequential format, shows a file's
// definition or describes it for create, checks a file, copies it and
// imports the DOS record manager's files. Exit 0 done, 1 usage fault, 2 failure.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "recman/engine.h"
#include "tools/recutil/commands.h"
#include "tools/recutil/import.h"

namespace {

int usage() {
  std::fputs(recutil::kUsage, stderr);
  return recutil::kUsageFault;
}

bool keyNumber(const char* text, int* key) {
  char* end = nullptr;
  long n = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || n < 0 || n >= recman::kMaxKeys) return false;
  *key = static_cast<int>(n);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("recutil %s\n", SHSW_VERSION);
    return 0;
  }
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(recutil::kUsage, stdout);
    return 0;
  }
  if (argc < 3) return usage();
  const std::string command = argv[1];
  const std::string file = argv[2];
  if (command == "create" && argc == 4) return recutil::createCommand(file, argv[3]);
  if (command == "load" && argc == 4) return recutil::loadCommand(file, argv[3]);
  if (command == "save" && (argc == 4 || argc == 5)) {
    int key = -1;
    if (argc == 5 && !keyNumber(argv[4], &key)) return usage();
    return recutil::saveCommand(file, argv[3], key);
  }
  if (command == "stat" && argc == 3) return recutil::statCommand(file);
  if (command == "check" && argc == 3) return recutil::checkCommand(file);
  if (command == "backup" && argc == 4) return recutil::backupCommand(file, argv[3]);
  if (command == "describe" && argc == 3) return recutil::describeCommand(file);
  if (command == "compact" && (argc == 3 || argc == 5)) {
    int key = 0;
    if (argc == 5 && (std::strcmp(argv[3], "--key") != 0 || !keyNumber(argv[4], &key))) {
      return usage();
    }
    return recutil::compactCommand(file, key);
  }
  if (command == "import") return recutil::importMain(argc - 2, argv + 2);
  return usage();
}
