// Pause points, as a build with tests has them; see test_hook.h.
#include "tools/shelf/test_hook.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace shelf {

void pausePoint(const char* point) {
  const char* setting = std::getenv("SHELF_TEST_PAUSE");
  if (setting == nullptr) return;
  const std::string value = setting;
  const size_t colon = value.find(':');
  if (colon == std::string::npos || value.compare(0, colon, point) != 0) return;
  const std::string go = value.substr(colon + 1);
  const int fd = ::open((go + ".reached").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (::access(go.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool testFault(const char* name) {
  const char* setting = std::getenv("SHELF_TEST_FAULT");
  if (setting == nullptr) return false;
  // Appended, not added to a literal: GCC 12 warns falsely on "," + string.
  std::string faults = ",", wanted = ",";
  faults.append(setting).append(",");
  wanted.append(name).append(",");
  return faults.find(wanted) != std::string::npos;
}

}  // namespace shelf
