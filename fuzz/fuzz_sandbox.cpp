// The fuzz sandbox: see fuzz_sandbox.h.
#include "fuzz/fuzz_sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {

// The static initialiser runs the setup on the first call only; later calls just return the same
// path.
const std::string& enterSandbox() {
  static const std::string root = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/shsw-fuzz-XXXXXX";
    // mkdtemp makes the directory with mode 0700, so the chmod is what lets the process still
    // create files there after root is dropped below.
    if (mkdtemp(pattern.data()) == nullptr || chmod(pattern.c_str(), 0777) != 0 ||
        chdir(pattern.c_str()) != 0) {
      std::perror("fuzz sandbox");
      std::abort();
    }
    for (char drive = 'A'; drive <= 'Z'; ++drive) {
      std::string name = std::string("DOS_DRIVE_") + drive;
      setenv(name.c_str(), pattern.c_str(), 1);
    }
    // The group goes first: after setuid the process may no longer change it.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
      std::perror("fuzz sandbox: dropping root");
      std::abort();
    }
    return pattern;
  }();
  return root;
}

bool mayLeaveSandbox(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == ':') return true;
    // Matches two adjacent dots anywhere, so "A..B" counts too; the bound keeps a final dot from
    // reading past length.
    if (i + 1 < length && text[i] == '.' && text[i + 1] == '.') return true;
  }
  return false;
}

}  // namespace fuzz
