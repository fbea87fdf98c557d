// Host file helpers of shelf: whole-file reads, durable writes and moves, a
// CRC-32 of a file, and the plain-name test that keeps every path built from
// a record field inside the directory it is joined to. Each returns false
// with a one-line `error` (the path and the system's reason) on failure.
#pragma once

#include <cstdint>
#include <string>

namespace shelf {

// A name that stays inside a directory when joined to it: not empty, not
// "." or "..", and without '\', '/', ':' or a NUL.
bool isPlainName(const std::string& name);

bool readWholeFile(const std::string& path, std::string* bytes, std::string* error);

// Writes `bytes` to `path` through a temporary file beside it (one of this
// process, made with O_EXCL), syncs the file, renames it into place and
// syncs the directory: afterwards `path` holds either its old content or
// all of the new, whatever crashes. A device or a named pipe is written
// into as it is, never replaced.
bool writeFileDurably(const std::string& path, const std::string& bytes, std::string* error);

// Whether `name` is one of the temporary names this program makes beside
// a file (".shelf-PID-N.part"), so that a crash's leftovers can be known.
bool isTemporaryName(const std::string& name);

// Syncs a directory, so that the names made or removed in it are on disk.
bool syncDirectory(const std::string& path, std::string* error);

// Moves the file `from` to `to`, which must not exist. A hard link and the
// removal of `from` where it can be; across file systems copyToNewName,
// then `from` goes. `to` is never replaced.
bool moveFile(const std::string& from, const std::string& to, std::string* error);

// True after a failed link() (errno) that a copy may stand in for: the two
// names lie on different file systems, or that one cannot link.
bool linkFailedAcrossDevices();

// Copies what the open file `in` reads into a new file `to`: through a
// temporary of this process beside it (made with O_EXCL, so nothing found
// there is touched), synced, then linked to `to`, which is never replaced.
bool copyToNewName(int in, const std::string& to, std::string* error);

// The CRC-32 (as zlib computes it) of the file's bytes.
bool fileCrc32(const std::string& path, uint32_t* crc, std::string* error);
// The same of an open file, read from its start; it is left at its start.
bool openCrc32(int fd, uint32_t* crc);

// Makes `path` and its missing parents.
bool makeDirectories(const std::string& path, std::string* error);

// `path` made absolute and without "." and ".." components.
std::string absolutePath(const std::string& path);

// The current directory with symbolic links resolved: the name a BBS
// directory is known by in manifests.
std::string currentDirectory();

// The directory part of `path` ("." when it has none).
std::string parentOf(const std::string& path);

}  // namespace shelf
