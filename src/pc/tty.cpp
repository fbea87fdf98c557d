// Opening and writing the controlling terminal.
#include "pc/tty.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace pc {

namespace {

bool detached = false;

}  // namespace

int controllingTerminal() {
  if (detached) return -1;
  static const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  return fd;
}

void detachTerminal() { detached = true; }

bool writeTerminal(const char* bytes, unsigned long length) {
  const int fd = controllingTerminal();
  if (fd < 0) return false;
  while (length > 0) {
    const ssize_t written = write(fd, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    length -= static_cast<unsigned long>(written);
  }
  return true;
}

}  // namespace pc
