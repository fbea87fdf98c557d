// The files installed with the running program; see installed_files.h.
#include "pc/installed_files.h"

#include <unistd.h>

#include <string>

namespace pc {
namespace {

// The folder of the running program, from /proc/self/exe; empty when it
// cannot be read.
std::string programFolder() {
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  const std::string self(path, static_cast<size_t>(length));
  const size_t slash = self.rfind('/');
  return slash == std::string::npos ? "" : self.substr(0, slash);
}

}  // namespace

FILE* openInstalledDoc(const char* name) {
  const std::string folder = programFolder();
  if (folder.empty()) return nullptr;
  return std::fopen((folder + "/" + SHSW_INSTALLED_DOC + "/" + name).c_str(), "r");
}

}  // namespace pc
