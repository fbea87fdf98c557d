// Which records name one disk file; see shared_files.h.
#include "sweep/shared_files.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <numeric>
#include <tuple>

namespace {

// Copies `text` into `field` zero-filled; a text that does not fit (never
// one read from a record field) is cut, which can only make two records
// look alike and so keep a file.
void putText(char* field, size_t size, std::string_view text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

std::string textOf(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

}  // namespace

bool SharedFiles::File::operator<(const File& o) const {
  return std::tie(device, inode, name) < std::tie(o.device, o.inode, o.name);
}

bool SharedFiles::File::operator==(const File& o) const {
  return device == o.device && inode == o.inode && name == o.name;
}

SharedFiles::Key SharedFiles::keyOf(std::string_view library, std::string_view diskName) {
  Key key;
  putText(key.data(), kLibraryNameSize, library);
  putText(key.data() + kLibraryNameSize, kDiskNameSize, diskName);
  return key;
}

void SharedFiles::add(std::string_view library, std::string_view diskName,
                      const pc::FileIdentity& identity) {
  assert(!sealed_);
  Record record{};
  record.key = keyOf(library, diskName);
  record.file.device = identity.directoryDevice;
  record.file.inode = identity.directoryInode;
  putText(record.file.name.data(), kDiskNameSize, identity.name);
  records_.push_back(record);
}

void SharedFiles::seal() {
  sealed_ = true;
  // Records of one key name one file: their order among themselves is free.
  std::sort(records_.begin(), records_.end(),
            [](const Record& a, const Record& b) { return a.key < b.key; });
  std::vector<uint32_t> byFile(records_.size());
  std::iota(byFile.begin(), byFile.end(), 0u);
  std::sort(byFile.begin(), byFile.end(), [this](uint32_t a, uint32_t b) {
    return records_[a].file < records_[b].file;
  });
  for (size_t begin = 0, end = 0; begin < byFile.size(); begin = end) {
    end = begin + 1;
    while (end < byFile.size() && records_[byFile[end]].file == records_[byFile[begin]].file) {
      ++end;
    }
    if (end - begin < 2) continue;
    Group& group = shared_[records_[byFile[begin]].file];
    group.records.assign(byFile.begin() + static_cast<long>(begin),
                         byFile.begin() + static_cast<long>(end));
    group.named = static_cast<uint32_t>(end - begin);
  }
}

const SharedFiles::Namer* SharedFiles::release(std::string_view library,
                                               std::string_view diskName) {
  assert(sealed_);
  const Key key = keyOf(library, diskName);
  auto [first, last] = std::equal_range(
      records_.begin(), records_.end(), Record{{}, key, true},
      [](const Record& a, const Record& b) { return a.key < b.key; });
  auto record = std::find_if(first, last, [](const Record& r) { return r.live; });
  if (record == last) return nullptr;
  record->live = false;
  auto found = shared_.find(record->file);
  if (found == shared_.end()) return nullptr;
  Group& group = found->second;
  if (--group.named == 0) return nullptr;
  // A removed record never comes back, so the search goes on from where
  // the last one ended: a file named by many records costs no more.
  while (!records_[group.records[group.firstLive]].live) ++group.firstLive;
  const Key& other = records_[group.records[group.firstLive]].key;
  namer_.library = textOf(other.data(), kLibraryNameSize);
  namer_.diskName = textOf(other.data() + kLibraryNameSize, kDiskNameSize);
  return &namer_;
}
