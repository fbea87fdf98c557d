// Identical files; see duplicates.h.
#include "tools/shelf/plan/duplicates.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <thread>

namespace shelf {
namespace {

// Finds the disk files of an inventory that have the same content. Files are first grouped by
// size, and sizes held by a single file drop out. The rest are hashed on several threads, and the
// results are matched back to their groups by position. Within a group, files with equal digests
// form a set with the copy to keep at its front. The hashing function is passed in; sha256OfFile
// is the one that reads the disk, and it refuses a file that no longer looks as the inventory
// recorded it.
std::string hex(const unsigned char* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

bool sameFileSeen(const struct stat& st, const InventoryFile& file) {
  // Seconds and nanoseconds are joined into one count of nanoseconds, the unit of mtimeNs: 2 s and
  // 5 ns give 2000000005.
  const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == file.bytes &&
         mtime == file.mtimeNs;
}

// Hashes from the descriptor's current position to the end in blocks of 64 KiB, so memory use does
// not grow with the file. `digest` is written only on success.
bool digestOf(int fd, std::string* digest) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                   EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return false;
  std::array<unsigned char, 65536> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A read interrupted by a signal is tried again and not taken as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(n)) != 1) return false;
  }
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), sum, &length) != 1) return false;
  *digest = hex(sum, length);
  return true;
}

// One index per distinct disk file of a regular file a record names, the
// first record in walk order standing for it.
std::map<uint64_t, std::vector<size_t>> copiesBySize(const Inventory& inventory) {
  std::map<uint64_t, std::vector<size_t>> bySize;
  std::set<uint32_t> seen;
  for (size_t i = 0; i < inventory.files.size(); ++i) {
    const InventoryFile& f = inventory.files[i];
    const bool regular = f.state == DiskFileState::kPresent ||
                         f.state == DiskFileState::kCannotDelete;
    // The insert stands last, so only a record that passes the other tests claims the disk file.
    // Hard links share one diskFile number, so they count as one copy and not as duplicates of
    // each other.
    if (regular && f.bytes > 0 && seen.insert(f.diskFile).second) bySize[f.bytes].push_back(i);
  }
  return bySize;
}

struct Digested {
  bool read = false;
  std::string sum;
  std::string error;
};

// The digest of each of `files` (indices into the inventory), by up to
// `threads` threads; with one, in the order given.
std::vector<Digested> digestAll(const Inventory& inventory, const std::vector<size_t>& files,
                                const FileDigest& digest, size_t threads) {
  std::vector<Digested> out(files.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    // Each thread draws the next position from the shared counter and writes only to that slot of
    // `out`, which has its full size beforehand. No lock is needed, and the results keep the order
    // of `files`.
    for (size_t k = next++; k < files.size(); k = next++) {
      const InventoryFile& f = inventory.files[files[k]];
      out[k].read = digest(hostPathOf(inventory, f), f, &out[k].sum, &out[k].error);
    }
  };
  std::vector<std::thread> workers;
  // The calling thread works too, so counting starts at 1: four threads and ten files start three
  // workers. With one file or one thread none is started.
  for (size_t t = 1; t < std::min(threads, files.size()); ++t) workers.emplace_back(work);
  work();
  for (std::thread& w : workers) w.join();
  return out;
}

}  // namespace

bool sha256OfFile(const std::string& path, const InventoryFile& file, std::string* digest,
                  std::string* error) {
  // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps it from waiting on a
  // FIFO before the check below can reject it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st{};
  // The check uses the open descriptor and not the path, so the file checked is the same one that
  // is read.
  bool ok = ::fstat(fd, &st) == 0 && sameFileSeen(st, file);
  if (!ok) *error = path + ": changed while the files were looked at";
  if (ok && !digestOf(fd, digest)) {
    ok = false;
    *error = path + ": " + std::strerror(errno);
  }
  ::close(fd);
  return ok;
}

bool keptBefore(const Inventory& inventory, size_t a, size_t b) {
  const InventoryFile& x = inventory.files[a];
  const InventoryFile& y = inventory.files[b];
  if (x.downloads != y.downloads) return x.downloads > y.downloads;
  // A greater age means older. The inventory gives undated files age 0, so among equal downloads
  // they come after any file at least a day old.
  if (x.age != y.age) return x.age > y.age;
  return placedBefore(inventory, a, b);
}

std::vector<DuplicateSet> findDuplicates(const Inventory& inventory, const FileDigest& digest,
                                         std::vector<std::string>* warnings, size_t threads) {
  // Only files whose size another file has are read.
  std::vector<std::pair<uint64_t, std::vector<size_t>>> groups;
  std::vector<size_t> toRead;
  for (auto& [bytes, copies] : copiesBySize(inventory)) {
    if (copies.size() < 2) continue;
    // The indices are copied before the vector is moved into `groups`. Both lists thus hold the
    // same files in the same order, which the matching below relies on.
    toRead.insert(toRead.end(), copies.begin(), copies.end());
    groups.emplace_back(bytes, std::move(copies));
  }
  const std::vector<Digested> digests = digestAll(inventory, toRead, digest, threads);
  std::vector<DuplicateSet> sets;
  size_t at = 0;
  for (const auto& [bytes, copies] : groups) {
    std::map<std::string, std::vector<size_t>> byDigest;
    for (size_t i : copies) {
      // `at` advances for every file, failed ones included; skipping one would give all later
      // files the wrong digest.
      const Digested& d = digests[at++];
      if (d.read) {
        byDigest[d.sum].push_back(i);
      } else {
        warnings->push_back(d.error + ": left out of the duplicates");
      }
    }
    for (auto& [sum, same] : byDigest) {
      // Files of equal size but different content end up alone under their digest and are dropped
      // here.
      if (same.size() < 2) continue;
      std::sort(same.begin(), same.end(),
                [&](size_t a, size_t b) { return keptBefore(inventory, a, b); });
      sets.push_back({bytes, sum, std::move(same)});
    }
  }
  std::stable_sort(sets.begin(), sets.end(), [&](const DuplicateSet& a, const DuplicateSet& b) {
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    // Sets of equal size are ordered by their first copies, so the copies must already be sorted
    // at this point.
    return keptBefore(inventory, a.copies[0], b.copies[0]);
  });
  return sets;
}

}  // namespace shelf
