// Identical files; see duplicates.h.
#include "tools/shelf/plan/duplicates.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace shelf {
namespace {

std::string hex(const unsigned char* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    // High half first: the byte 0xA3 becomes "a3".
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

bool sameFileSeen(const struct stat& st, const InventoryFile& file) {
  // The same sum as entryOf makes for the inventory, so the two times can be compared exactly.
  const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == file.bytes &&
         mtime == file.mtimeNs;
}

// Reads from the descriptor's current position to the end, in blocks, so the file's size does not
// matter for memory. `digest` is written only on success.
bool digestOf(int fd, std::string* digest) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                   EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return false;
  std::array<unsigned char, 65536> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A read interrupted by a signal has failed at nothing; it is simply made again.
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
    // A file that cannot be deleted still counts as a copy: mayChoose never picks it, but it can
    // be the one that is kept or make another copy redundant.
    const bool regular = f.state == DiskFileState::kPresent ||
                         f.state == DiskFileState::kCannotDelete;
    // The order of the tests matters: `diskFile` stays 0 for a record without a regular file, and
    // inserting that would make the real disk file 0 look already seen.
    if (regular && f.bytes > 0 && seen.insert(f.diskFile).second) bySize[f.bytes].push_back(i);
  }
  return bySize;
}

}  // namespace

bool sha256OfFile(const std::string& path, const InventoryFile& file, std::string* digest,
                  std::string* error) {
  // O_NONBLOCK keeps the open from waiting for a writer if the name has become a FIFO; O_NOFOLLOW
  // makes it fail on a symbolic link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st{};
  // The check is made on the open descriptor, so the file compared with the inventory is the very
  // one that is read, even if the name is given to another file meanwhile.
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
  // More downloads win whatever the age: 12 downloads at 30 days stay before 3 at 900 days. An
  // undated file has age 0 and so comes after an equally downloaded one of a day or more.
  if (x.downloads != y.downloads) return x.downloads > y.downloads;
  if (x.age != y.age) return x.age > y.age;
  return placedBefore(inventory, a, b);
}

std::vector<DuplicateSet> findDuplicates(const Inventory& inventory, const FileDigest& digest,
                                         std::vector<std::string>* warnings) {
  std::vector<DuplicateSet> sets;
  for (const auto& [bytes, copies] : copiesBySize(inventory)) {
    // A size with a single disk file cannot have a twin, so its contents are not read.
    if (copies.size() < 2) continue;
    std::map<std::string, std::vector<size_t>> byDigest;
    for (size_t i : copies) {
      std::string sum, error;
      // `digest` is called once per distinct disk file, since copiesBySize has already merged the
      // records that share one.
      if (digest(hostPathOf(inventory, inventory.files[i]), inventory.files[i], &sum, &error)) {
        byDigest[sum].push_back(i);
      } else {
        warnings->push_back(error + ": left out of the duplicates");
      }
    }
    for (auto& [sum, same] : byDigest) {
      // Files of equal size but different contents end here, each alone under its digest.
      if (same.size() < 2) continue;
      // Puts the copy to keep at index 0, which both the sort below and addDuplicates in the
      // planner rely on.
      std::sort(same.begin(), same.end(),
                [&](size_t a, size_t b) { return keptBefore(inventory, a, b); });
      sets.push_back({bytes, sum, std::move(same)});
    }
  }
  std::stable_sort(sets.begin(), sets.end(), [&](const DuplicateSet& a, const DuplicateSet& b) {
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    // Each set holds at least two copies, so index 0 exists.
    return keptBefore(inventory, a.copies[0], b.copies[0]);
  });
  return sets;
}

}  // namespace shelf
