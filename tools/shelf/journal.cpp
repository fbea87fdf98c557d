// Syslog priorities for the journal; see journal.h.
#include "tools/shelf/journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace shelf {
namespace {

// A stream over a descriptor that starts each line with "<N>".
struct PrefixedStream {
  int fd;
  Priority fixed;          // the priority of every line (standard output)
  bool follows;            // whether nextLineAt() sets it (standard error)
  bool atLineStart = true;
};

Priority nextPriority = Priority::kWarning;
PrefixedStream standardOutput{1, Priority::kInfo, false};
PrefixedStream standardError{2, Priority::kWarning, true};

bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

ssize_t writePrefixed(void* cookie, const char* data, size_t size) {
  auto* stream = static_cast<PrefixedStream*>(cookie);
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    if (stream->atLineStart) {
      // One digit: "<3>", "<4>", "<6>".
      const Priority p = stream->follows ? nextPriority : stream->fixed;
      out += '<';
      out += static_cast<char>('0' + static_cast<int>(p));
      out += '>';
      stream->atLineStart = false;
    }
    out += data[i];
    if (data[i] == '\n') {
      stream->atLineStart = true;
      if (stream->follows) nextPriority = Priority::kWarning;
    }
  }
  return writeAll(stream->fd, out) ? static_cast<ssize_t>(size) : -1;
}

// A line-buffered stream that prefixes what it writes to `stream`'s
// descriptor, or null when one cannot be made.
FILE* prefixedStream(PrefixedStream* stream) {
  cookie_io_functions_t functions{};
  functions.write = writePrefixed;
  FILE* file = ::fopencookie(stream, "w", functions);
  if (file != nullptr) std::setvbuf(file, nullptr, _IOLBF, BUFSIZ);
  return file;
}

}  // namespace

bool isJournalStream(int fd, const char* journalStream) {
  if (journalStream == nullptr) return false;
  char* rest = nullptr;
  errno = 0;
  const unsigned long long device = std::strtoull(journalStream, &rest, 10);
  if (errno != 0 || rest == journalStream || *rest != ':') return false;
  const char* inodeText = rest + 1;
  const unsigned long long inode = std::strtoull(inodeText, &rest, 10);
  if (errno != 0 || rest == inodeText || *rest != '\0') return false;
  struct stat st{};
  return ::fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

void useJournalPriorities() {
  const char* journal = std::getenv("JOURNAL_STREAM");
  // In glibc the standard streams are variables that may be set.
  if (!isJournalStream(2, journal)) return;
  if (FILE* err = prefixedStream(&standardError)) stderr = err;
  if (!isJournalStream(1, journal)) return;
  if (FILE* out = prefixedStream(&standardOutput)) stdout = out;
}

void nextLineAt(Priority priority) { nextPriority = priority; }

}  // namespace shelf
