// shelf orphans: the disk files in the library directories that no file
// record names, and the file records whose disk file is missing, per
// library. Names are matched as sh_sw resolves them (exactly, then without
// regard to case), and a directory shared by several libraries is looked at
// once. Reads only.
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <set>

#include "pc/dos_files.h"
#include "tools/shelf/commands.h"
#include "tools/shelf/files.h"
#include "tools/shelf/json.h"
#include "tools/shelf/output.h"
#include "tools/shelf/survey.h"
#include "tools/shelf/walk.h"

namespace shelf {
namespace {

constexpr char kOrphansHelp[] =
    "usage: shelf orphans [--format text|csv|json]\n"
    "\n"
    "Lists, per library, the disk files in its directory that no file record\n"
    "names (orphans), and the file records whose disk file is missing, with the\n"
    "sizes of the orphans. Only libraries in GALFILL.DAT are looked at. Reads\n"
    "only.\n";

struct Finding {
  std::string library;
  std::string kind;  // "orphan", "missing", "not a plain name"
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

  void fileJudged(const uint8_t*, const FileRecord& file, const Judgement&) override {
    if (!isPlainName(file.diskName)) {
      findings_.push_back({file.libraryName, "not a plain name", file.diskName});
      return;
    }
    struct stat st{};
    if (::stat(hostPathOf(directory_, file.diskName).c_str(), &st) == 0) {
      named_.insert({st.st_dev, st.st_ino});
    } else {
      findings_.push_back({file.libraryName, "missing", file.diskName});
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
      struct stat st{};
      if (::lstat((place.hostDirectory + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        continue;
      }
      if (named_.count({st.st_dev, st.st_ino}) == 0) {
        findings_.push_back({place.name, "orphan", name, static_cast<uint64_t>(st.st_size)});
      }
    }
  }

  std::string directory_;  // of the current library
  std::vector<LibraryPlace> places_;
  std::set<Inode> named_;
  std::vector<Finding> findings_;
};

std::string textReport(const std::vector<Finding>& findings) {
  std::string out;
  char line[256];
  std::snprintf(line, sizeof line, "%-8s  %-16s  %-12s  %12s\n", "LIBRARY", "KIND", "FILE", "BYTES");
  out += line;
  uint64_t orphans = 0, bytes = 0, missing = 0;
  for (const Finding& f : findings) {
    std::snprintf(line, sizeof line, "%-8s  %-16s  %-12s  %12" PRIu64 "\n", f.library.c_str(),
                  f.kind.c_str(), f.name.c_str(), f.bytes);
    out += line;
    if (f.kind == "orphan") {
      ++orphans;
      bytes += f.bytes;
    } else {
      ++missing;
    }
  }
  std::snprintf(line, sizeof line,
                "\n%" PRIu64 " orphan files (%" PRIu64 " bytes), %" PRIu64
                " file records without their disk file\n",
                orphans, bytes, missing);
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
  std::string out = "{\"findings\":[";
  const char* comma = "\n";
  for (const Finding& f : findings) {
    out += comma + std::string("{\"library\":") + jsonText(f.library) + ",\"kind\":" +
           jsonText(f.kind) + ",\"file\":" + jsonText(f.name) +
           ",\"bytes\":" + std::to_string(f.bytes) + "}";
    comma = ",\n";
  }
  return out + "]}\n";
}

}  // namespace

int orphansCommand(const std::vector<std::string>& words) {
  Arguments args;
  std::string error;
  if (!parseArguments(words, {{"--format", true}}, &args, &error)) return usageFault("orphans", error);
  if (args.has("--help") || args.has("-h")) return showHelp(kOrphansHelp);
  Format format = Format::kText;
  if (!readFormat(args, &format)) return usageFault("orphans", "--format is text, csv or json");
  if (!args.words.empty()) return usageFault("orphans", "unexpected word " + args.words[0]);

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

}  // namespace shelf
