// Host file helpers; see files.h.
#include "tools/shelf/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "tools/shelf/test_hook.h"

namespace shelf {
namespace {

// Reads, checksums, writes and moves files with POSIX calls, so that a written or copied file gets
// its final name only once its bytes are synced. The bytes go to a temporary file in the target's
// directory, which rename or link then names, and syncing the directory makes the name last.
// Low-level loops report failure through errno; the functions above them turn it into a "path:
// reason" line, so errno has to be saved before a close or unlink can change it.
bool failed(const std::string& path, std::string* error, int code = errno) {
  *error = path + ": " + std::strerror(code);
  return false;
}

// Writes all of `size` bytes; false with errno set otherwise.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies what `in` reads into `out` and syncs `out`; false with errno set.
bool copyAll(int in, int out) {
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return ::fsync(out) == 0;
    if (!writeAll(out, buffer.data(), static_cast<size_t>(n))) return false;
  }
}

// A new file beside `to`, made with O_EXCL under a name of this process, so
// that nothing that was there before is ever opened or removed. -1 with
// `error` on failure.
int newTemporaryBeside(const std::string& to, std::string* temporary, std::string* error) {
  // The serial is never reset, so each attempt tries a new name. Only EEXIST is worth another try;
  // other errors end the loop at once.
  static unsigned serial = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temporary = parentOf(to) + "/.shelf-" + std::to_string(::getpid()) + "-" +
                 std::to_string(++serial) + ".part";
    const int fd = ::open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0644);
    if (fd >= 0 || errno != EEXIST) {
      if (fd < 0) failed(*temporary, error);
      return fd;
    }
  }
  failed(*temporary, error, EEXIST);
  return -1;
}

// Calls `consume` with each chunk of what `fd` reads, in order; false with
// errno set.
template <typename Consume>
bool readChunks(int fd, Consume consume) {
  std::array<unsigned char, 65536> buffer;
  ssize_t n = 0;
  while ((n = ::read(fd, buffer.data(), buffer.size())) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    consume(buffer.data(), static_cast<size_t>(n));
  }
  return true;
}

// The same for the file at `path`.
template <typename Consume>
bool readChunks(const std::string& path, std::string* error, Consume consume) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(path, error);
  const bool read = readChunks(fd, consume);
  const int code = errno;
  ::close(fd);
  return read || failed(path, error, code);
}

}  // namespace

// Matches the names newTemporaryBeside makes; a change to one needs the other changed too.
bool isTemporaryName(const std::string& name) {
  return name.starts_with(".shelf-") && name.ends_with(".part");
}

// The explicit length 4 brings the zero byte into the set of refused characters; without it the
// view would end at that byte.
bool isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("\\/:\0", 4)) == std::string::npos;
}

std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string absolutePath(const std::string& path) {
  std::error_code code;
  // Normalizes the text alone and follows no symbolic links: from /data, a/../b/ becomes /data/b/,
  // and the loop below drops the last slash.
  std::string full = std::filesystem::absolute(path, code).lexically_normal().string();
  if (code) return path;
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  return full;
}

std::string currentDirectory() {
  std::error_code code;
  std::string here = std::filesystem::canonical(".", code).string();
  return code ? absolutePath(".") : here;
}

bool readWholeFile(const std::string& path, std::string* bytes, std::string* error) {
  bytes->clear();
  return readChunks(path, error, [&](const unsigned char* data, size_t size) {
    bytes->append(reinterpret_cast<const char*>(data), size);
  });
}

bool syncDirectory(const std::string& path, std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failed(path, error);
  const bool ok = ::fsync(fd) == 0;
  const int code = errno;
  ::close(fd);
  return ok || failed(path, error, code);
}

namespace {

// A device or a named pipe (/dev/null, /dev/stdout, a pipe a script reads)
// is written into as it is: a new file renamed over it would take its place,
// and as root over /dev/null that breaks the machine.
bool isDeviceOrPipe(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool writeInto(const std::string& path, const std::string& bytes, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return failed(path, error);
  const bool ok = writeAll(fd, bytes.data(), bytes.size());
  const int code = errno;
  if (::close(fd) != 0 && ok) return failed(path, error);
  return ok || failed(path, error, code);
}

}  // namespace

bool writeFileDurably(const std::string& path, const std::string& bytes, std::string* error) {
  if (isDeviceOrPipe(path)) return writeInto(path, bytes, error);
  std::string temporary;
  const int fd = newTemporaryBeside(path, &temporary, error);
  if (fd < 0) return false;
  bool ok = writeAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  const int code = errno;
  if (::close(fd) != 0) ok = false;
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return failed(path, error, ok ? errno : code);
  }
  return syncDirectory(parentOf(path), error);
}

// Reads from the current offset of `in`, so the caller positions it first, and fails when `to`
// exists. The temporary name is removed either way: after a successful link the file lives on as
// `to`.
bool copyToNewName(int in, const std::string& to, std::string* error) {
  std::string temporary;
  const int out = newTemporaryBeside(to, &temporary, error);
  if (out < 0) return false;
  bool ok = copyAll(in, out);
  int code = errno;
  if (::close(out) != 0 && ok) {
    ok = false;
    code = errno;
  }
  // link() never replaces `to`; rename() would.
  if (ok && ::link(temporary.c_str(), to.c_str()) != 0) {
    ok = false;
    code = errno;
  }
  ::unlink(temporary.c_str());
  if (!ok) return failed(to, error, code);
  return syncDirectory(parentOf(to), error);
}

// Reads the errno of the link just tried, so no other call may come between. EEXIST is not listed:
// an existing target must fail the move, not start a copy.
bool linkFailedAcrossDevices() {
  return errno == EXDEV || errno == EPERM || errno == EMLINK || testFault("cross-device");
}

bool moveFile(const std::string& from, const std::string& to, std::string* error) {
  if (!testFault("cross-device") && ::link(from.c_str(), to.c_str()) == 0) {
    // For a moment the file has both names, so stopping here cannot lose it. If the old name
    // cannot be removed, the new one is taken back.
    if (::unlink(from.c_str()) == 0) return true;
    const int code = errno;
    ::unlink(to.c_str());
    return failed(from, error, code);
  }
  if (!linkFailedAcrossDevices()) return failed(to, error);
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return failed(from, error);
  const bool copied = copyToNewName(in, to, error);
  ::close(in);
  // The source goes only after the copy is synced; if its removal fails, both files remain and the
  // result is false.
  return copied && (::unlink(from.c_str()) == 0 || failed(from, error));
}

// zlib's CRC-32 (the ISO-HDLC one of zip and PNG), which every manifest
// has used, so that the checksums of earlier runs still match.
bool fileCrc32(const std::string& path, uint32_t* crc, std::string* error) {
  // The value runs on from chunk to chunk, so chunk sizes do not affect it; an empty file gives 0.
  uLong c = ::crc32(0L, Z_NULL, 0);
  const bool read = readChunks(path, error, [&](const unsigned char* data, size_t size) {
    c = ::crc32_z(c, data, size);
  });
  if (!read) return false;
  *crc = static_cast<uint32_t>(c);
  return true;
}

bool openCrc32(int fd, uint32_t* crc) {
  uLong c = ::crc32(0L, Z_NULL, 0);
  // Rewinds before reading and again after, so the same descriptor can then be read from its
  // start, as copyToNewName needs. It must be seekable.
  if (::lseek(fd, 0, SEEK_SET) != 0 ||
      !readChunks(fd, [&](const unsigned char* data, size_t size) { c = ::crc32_z(c, data, size); })) {
    return false;
  }
  *crc = static_cast<uint32_t>(c);
  return ::lseek(fd, 0, SEEK_SET) == 0;
}

bool makeDirectories(const std::string& path, std::string* error) {
  std::error_code code;
  std::filesystem::create_directories(path, code);
  // `code` is tested rather than the return value, which is false also when the directory already
  // exists.
  if (code) {
    *error = path + ": " + code.message();
    return false;
  }
  return true;
}

}  // namespace shelf
