// shelf orphans: the disk files in the library directories that no file
// record names, and the file records whose disk file is missing, per
// library. Names are matched as sh_sw resolves them (exactly, then without
// regard to case), and a directory shared by several libraries is looked at
// once. Reads only.
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <filesystem>
#include <set>

#include "pc/dos_files.h"
#include "tools/shelf/commands.h"
#include "tools/shelf/files.h"
#include "tools/shelf/document.h"
#include "tools/shelf/output.h"
#include "tools/shelf/survey.h"
#include "tools/shelf/walk.h"

namespace shelf {
namespace {

constexpr char kOrphansHelp[] =
    "Lists, per library, the disk files in its directory that no file record\n"
    "names (orphans), the symlinks no record names, further hard-link names of\n"
    "a file (hard link), and the file records whose disk file is missing (a\n"
    "dangling symlink is missing), with the sizes of the files. Only libraries\n"
    "in GALFILL.DAT are looked at. Reads only.";

struct Finding {
  std::string library;
  std::string kind;  // "orphan", "symlink", "hard link", "missing", "not a plain name"
  std::string name;
  uint64_t bytes = 0;
};

using Inode = std::pair<dev_t, ino_t>;

struct LibraryPlace {
  std::string name;
  std::string hostDirectory;
};

class OrphanVisitor : public WalkVisitor {
 public:
  void libraryBegins(const char* name, const char* directory) override {
    directory_ = directory;
    places_.push_back({name, pc::hostPath(directory)});
  }
  void libraryMissing(const char*) override {}
  void malformedRecord(const uint8_t* record, const FileRecord& file) override {
    warnMalformed(record, file);
  }
  void walkEnds() override {}

  // A record names its disk file's name; a symlink counts as its file
  // only when it leads to one (a dangling one is missing, as preview says).
  void fileJudged(const uint8_t*, const FileRecord& file, const Judgement&) override {
    if (!isPlainName(file.diskName)) {
      findings_.push_back({file.libraryName, "not a plain name", file.diskName});
      return;
    }
    const std::string path = hostPathOf(directory_, file.diskName);
    struct stat st{}, target{};
    const bool there = ::lstat(path.c_str(), &st) == 0;
    if (there) namedPaths_.insert(absolutePath(path));
    if (!there || (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &target) != 0)) {
      findings_.push_back({file.libraryName, "missing", file.diskName});
    } else if (S_ISREG(st.st_mode)) {
      namedFiles_.insert({st.st_dev, st.st_ino});
    }
  }

  // The orphans of every library directory, each directory once.
  void findOrphans() {
    std::set<std::string> seen;
    for (const LibraryPlace& place : places_) {
      if (seen.insert(absolutePath(place.hostDirectory)).second) listOrphans(place);
    }
  }

  const std::vector<Finding>& findings() const { return findings_; }

 private:
  void listOrphans(const LibraryPlace& place) {
    std::error_code code;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(place.hostDirectory, code)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string path = place.hostDirectory + "/" + name;
      struct stat st{};
      if (namedPaths_.count(absolutePath(path)) != 0 || ::lstat(path.c_str(), &st) != 0) continue;
      if (S_ISLNK(st.st_mode)) {
        findings_.push_back({place.name, "symlink", name});
      } else if (S_ISREG(st.st_mode)) {
        // A further name of a file already named or listed frees nothing.
        const bool further = namedFiles_.count({st.st_dev, st.st_ino}) != 0 ||
                             !listed_.insert({st.st_dev, st.st_ino}).second;
        findings_.push_back({place.name, further ? "hard link" : "orphan", name,
                             static_cast<uint64_t>(st.st_size)});
      }
    }
  }

  std::string directory_;  // of the current library
  std::vector<LibraryPlace> places_;
  std::set<std::string> namedPaths_;  // the names records give, resolved
  std::set<Inode> namedFiles_;        // the plain files they name
  std::set<Inode> listed_;            // the files listed as orphans
  std::vector<Finding> findings_;
};

// One row of the text table, its columns `widths` wide.
std::string textRow(const std::string (&cells)[4], const int (&widths)[4]) {
  std::string row;
  for (int i = 0; i < 3; ++i) row += cells[i] + std::string(widths[i] - cells[i].size() + 2, ' ');
  return row + std::string(widths[3] - cells[3].size(), ' ') + cells[3] + "\n";
}

std::string textReport(const std::vector<Finding>& findings) {
  int widths[4] = {8, 16, 12, 12};
  for (const Finding& f : findings) {
    const size_t cells[4] = {f.library.size(), f.kind.size(), f.name.size(), std::to_string(f.bytes).size()};
    for (int i = 0; i < 4; ++i) widths[i] = std::max(widths[i], static_cast<int>(cells[i]));
  }
  std::string out = textRow({"LIBRARY", "KIND", "FILE", "BYTES"}, widths);
  uint64_t orphans = 0, bytes = 0, missing = 0, others = 0;
  for (const Finding& f : findings) {
    out += textRow({f.library, f.kind, f.name, std::to_string(f.bytes)}, widths);
    if (f.kind == "orphan") {
      ++orphans;
      bytes += f.bytes;
    } else if (f.kind == "missing" || f.kind == "not a plain name") {
      ++missing;
    } else {
      ++others;
    }
  }
  char line[256];
  std::snprintf(line, sizeof line,
                "\n%" PRIu64 " orphan files (%" PRIu64 " bytes), %" PRIu64
                " symlinks and further names of files, %" PRIu64
                " file records without their disk file\n",
                orphans, bytes, others, missing);
  return out + line;
}

std::string csvReport(const std::vector<Finding>& findings) {
  std::string out = "library,kind,file,bytes\r\n";
  for (const Finding& f : findings) {
    out += csvField(f.library) + "," + f.kind + "," + csvField(f.name) + "," +
           std::to_string(f.bytes) + "\r\n";
  }
  return out;
}

std::string jsonReport(const std::vector<Finding>& findings) {
  Json list = Json::array();
  for (const Finding& f : findings) {
    list.push_back({{"library", byteText(f.library)},
                    {"kind", f.kind},
                    {"file", byteText(f.name)},
                    {"bytes", f.bytes}});
  }
  return documentText({{"findings", list}});
}

int orphans(Format format) {
  std::string error;
  Bbs bbs;
  if (!openBbs(true, &bbs, &error)) return failure(error);
  BbsSource source(bbs);
  OrphanVisitor visitor;
  const bool walked = walkBbs(source, visitor, Limits{}, &error);
  closeBbs(&bbs);
  if (!walked) return failure(error);
  visitor.findOrphans();
  std::vector<Finding> findings = visitor.findings();
  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& a, const Finding& b) { return a.library < b.library; });
  std::string report;
  if (format == Format::kText) report = textReport(findings);
  if (format == Format::kCsv) report = csvReport(findings);
  if (format == Format::kJson) report = jsonReport(findings);
  return writeOut(report) ? kDone : failure("standard output: write failed");
}

}  // namespace

Action defineOrphans(CLI::App& command) {
  auto format = std::make_shared<Format>(Format::kText);
  command.footer(kOrphansHelp);
  addFormatOption(command, format.get());
  return [format] { return orphans(*format); };
}

}  // namespace shelf
