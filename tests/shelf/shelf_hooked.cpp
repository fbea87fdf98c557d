// shelf_hooked: shelf with the hooks its tests steer through the
// environment, built for the tests and never installed (see
// tools/shelf/test_hook.h). SHELF_TEST_PAUSE=POINT:PATH makes the process
// stop when it reaches the point named POINT: it makes the file
// PATH.reached and goes on once PATH exists (after two minutes at most).
// SHELF_TEST_FAULT=NAME,NAME... turns on the named faults.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tools/shelf/commands.h"
#include "tools/shelf/test_hook.h"

namespace {

class EnvironmentHooks : public shelf::TestHooks {
 public:
  void pause(const char* point) override {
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

  bool fault(const char* name) override {
    const char* setting = std::getenv("SHELF_TEST_FAULT");
    if (setting == nullptr) return false;
    // Appended, not added to a literal: GCC 12 warns falsely on "," + string.
    std::string faults = ",", wanted = ",";
    faults.append(setting).append(",");
    wanted.append(name).append(",");
    return faults.find(wanted) != std::string::npos;
  }
};

}  // namespace

int main(int argc, char** argv) {
  EnvironmentHooks hooks;
  shelf::setTestHooks(&hooks);
  return shelf::runShelf(argc, argv);
}
