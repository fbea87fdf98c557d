// Host file helpers; see files.h.
#include "tools/shelf/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace shelf {
namespace {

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

// Copies `from` into a new file `to` and syncs it.
bool copySynced(const std::string& from, const std::string& to, std::string* error) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return failed(from, error);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return failed(to, error);
  }
  std::array<char, 65536> buffer;
  ssize_t n = 0;
  bool ok = true;
  while (ok && (n = ::read(in, buffer.data(), buffer.size())) != 0) {
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0 && writeAll(out, buffer.data(), static_cast<size_t>(n));
  }
  const int code = errno;
  ok = ok && ::fsync(out) == 0;
  ::close(in);
  if (::close(out) != 0) ok = false;
  if (!ok) {
    ::unlink(to.c_str());
    return failed(to, error, code);
  }
  return true;
}

// Calls `consume` with each chunk of the file's bytes, in order.
template <typename Consume>
bool readChunks(const std::string& path, std::string* error, Consume consume) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(path, error);
  std::array<unsigned char, 65536> buffer;
  ssize_t n = 0;
  while ((n = ::read(fd, buffer.data(), buffer.size())) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      return failed(path, error, code);
    }
    consume(buffer.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace

bool isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/:") == std::string::npos;
}

std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string absolutePath(const std::string& path) {
  std::error_code code;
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

bool writeFileDurably(const std::string& path, const std::string& bytes, std::string* error) {
  const std::string temporary = path + ".new";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return failed(temporary, error);
  bool ok = writeAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  const int code = errno;
  if (::close(fd) != 0) ok = false;
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return failed(path, error, ok ? errno : code);
  }
  return syncDirectory(parentOf(path), error);
}

bool moveFile(const std::string& from, const std::string& to, std::string* error) {
  // link() never replaces `to`; rename() alone would.
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) == 0) return true;
    const int code = errno;
    ::unlink(to.c_str());
    return failed(from, error, code);
  }
  if (errno != EXDEV && errno != EPERM && errno != EMLINK) return failed(to, error);
  const std::string part = to + ".part";
  ::unlink(part.c_str());
  if (!copySynced(from, part, error)) return false;
  if (::link(part.c_str(), to.c_str()) != 0) {
    const int code = errno;
    ::unlink(part.c_str());
    return failed(to, error, code);
  }
  ::unlink(part.c_str());
  if (!syncDirectory(parentOf(to), error)) return false;
  return ::unlink(from.c_str()) == 0 || failed(from, error);
}

bool fileCrc32(const std::string& path, uint32_t* crc, std::string* error) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  const bool read = readChunks(path, error, [&](const unsigned char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  });
  if (!read) return false;
  *crc = c ^ 0xFFFFFFFFu;
  return true;
}

bool makeDirectories(const std::string& path, std::string* error) {
  std::error_code code;
  std::filesystem::create_directories(path, code);
  if (code) {
    *error = path + ": " + code.message();
    return false;
  }
  return true;
}

}  // namespace shelf
