// A sweep and its restore over BBSes whose records name their disk files in
// every way a careless upload or a hostile hand can leave them: names that
// are not plain (a path out of the library, a backslash, a slash, a drive,
// ".", "..", empty), names in code page 437, names of the BBS's own files,
// twelve characters with no dot. Whatever the records say, the sweep moves
// nothing outside the library folders, the run it writes is one restore
// reads, and the restore leaves every database and every file as before.
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "tests/reliability/harness.h"
#include "tests/shelf/shelf_support.h"
#include "tests/sweep/bbs_fixture.h"

namespace shelftest {
namespace {

using reliability::TempDir;

struct Library {
  std::string name;
  std::string directory;  // as GALFILL.DAT holds it
  std::string folder;     // the host folder it names
};

// HOME keeps its files in the BBS directory itself, beside the databases.
const std::vector<Library> kLibraries = {{"FILES", "FILES", "FILES"},
                                         {"SP\x84L", ".\\DOS", "DOS"},
                                         {"ARC", "ARC\\", "ARC"},
                                         {"HOME", ".", "."}};

// Disk names that are never joined to a path, and plain ones (each within
// the twelve bytes and NUL of the field).
const std::vector<std::string> kNotPlain = {
    "..\\EVIL.TXT", "..", ".", "", "A\\B.ZIP", "SUB/X.ZIP", "C:X.ZIP", "..\\SH_SW.TXT",
    "..\\..\\O.TXT", "\\", ":"};
const std::vector<std::string> kPlain = {
    "GOOD.ZIP", "\x80" "DEM.ZIP", "\x9a\xe1.TXT", "ABCDEFGHIJKL", "GALFILF.DAT", "GALFILK.DAT",
    "GALFILL.DAT", "SHELF.LOCK", "shelf.toml", "SH_SW.TXT", "CATASTRO.TXT", "\xdb\xdb\xdb"};
const std::set<std::string> kOwnFiles = {"GALFILF.DAT", "GALFILK.DAT", "GALFILL.DAT", "SHELF.LOCK",
                                         "shelf.toml", "SH_SW.TXT", "CATASTRO.TXT"};

// Files standing where a name that is not plain would lead if it were
// joined to a library's folder, and the BBS's own files besides its
// databases: none may move.
void makeDecoys(const std::string& root, const std::string& bbs) {
  reliability::writeFile(bbs + "/EVIL.TXT", "a file beside the libraries");
  reliability::writeFile(root + "/O.TXT", "a file outside the BBS");
  reliability::writeFile(bbs + "/SH_SW.TXT", "the help text");
  reliability::writeFile(bbs + "/CATASTRO.TXT", "an old fatal report");
  reliability::writeFile(bbs + "/shelf.toml", "[sweep]\nage = 365\nquarantine = \"../q\"\n");
  for (const Library& l : kLibraries) {
    std::filesystem::create_directories(bbs + "/" + l.folder + "/A");
    std::filesystem::create_directories(bbs + "/" + l.folder + "/SUB");
    reliability::writeFile(bbs + "/" + l.folder + "/A/B.ZIP", "in a folder of " + l.folder);
    reliability::writeFile(bbs + "/" + l.folder + "/SUB/X.ZIP", "in a folder of " + l.folder);
  }
}

// A BBS of random records drawn from the names above, each (library, disk
// name) once, old ones and young ones, with keyword records, and disk files
// for most plain names. Returns how many records a sweep of -A 365 takes.
size_t makeHostileBbs(const std::string& root, const std::string& bbs, unsigned seed) {
  std::mt19937 random(seed);
  const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  std::vector<bbs::FileRow> files;
  std::vector<bbs::KeywordRow> keywords;
  std::set<std::pair<std::string, std::string>> named;
  size_t old = 0;
  const size_t count = 6 + pick(10);
  std::filesystem::create_directories(bbs);
  makeDecoys(root, bbs);
  while (files.size() < count) {
    const Library& library = kLibraries[pick(kLibraries.size())];
    const bool plain = pick(2) == 0;
    const std::string disk = plain ? kPlain[pick(kPlain.size())] : kNotPlain[pick(kNotPlain.size())];
    if (!named.insert({library.name, disk}).second) continue;
    const bool isOld = pick(4) != 0;
    old += isOld;
    files.push_back({library.name, disk, bbs::storedDateDaysAgo(isOld ? 900 : 3), "0"});
    for (size_t k = pick(3); k > 0; --k) {
      // Built by appends, which GCC 12's Release build does not mistake for
      // an overlapping copy (-Werror=restrict).
      std::string keyword = "K";
      keyword += std::to_string(k);
      keyword += '\xe1';
      keywords.push_back({disk, library.name, keyword});
    }
    // The BBS's own files stand in HOME's folder already (or will: the
    // databases, the lock).
    const bool own = library.folder == "." && kOwnFiles.count(disk) != 0;
    if (plain && !own && pick(5) != 0) {
      reliability::writeFile(bbs + "/" + library.folder + "/" + disk, disk + " of " + library.folder);
    }
  }
  std::vector<bbs::LibraryRow> libraries;
  for (const Library& l : kLibraries) libraries.push_back({l.name, l.directory});
  bbs::makeDatabases(bbs, files, libraries, keywords);
  return old;
}

// Every file and folder below `root` but the quarantine, the databases and
// their journals (compared by their records instead) and the lock file a
// command leaves.
std::map<std::string, std::string> everythingButTheDatabases(const std::string& root) {
  auto entries = filesAndRecords(root);
  std::erase_if(entries, [](const auto& entry) {
    const std::string& path = entry.first;
    return path == "q" || path.starts_with("q/") || path == "bbs/shelf.lock" ||
           (path.starts_with("bbs/GALFIL") && path.find('/', 4) == std::string::npos);
  });
  return entries;
}

TEST(HostileNames, ASweepAndItsRestoreLeaveEveryDatabaseAndFileAsBefore) {
  for (unsigned seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir temp;
    const std::string bbs = temp / "bbs";
    const size_t old = makeHostileBbs(temp.path(), bbs, seed);
    const auto records = sortedDatabases(bbs);
    const auto files = everythingButTheDatabases(temp.path());

    RunResult swept = runIn(bbs, "shelf", {"sweep", "-A", "365", "--force", "--quarantine", "../q"});
    ASSERT_EQ(0, swept.exitCode) << swept.err;
    if (old == 0) continue;

    const std::string run = runsWithManifest(temp / "q").at(0);
    // Every old record went, whatever its name.
    EXPECT_EQ(std::to_string(old) + "\n",
              python("import json,sys\nprint(len(json.load(open(sys.argv[1]))['files']))\n",
                     reliability::readFile(run + "/manifest.json")));
    EXPECT_EQ(records.at("GALFILF.DAT").size() - old, sortedDatabases(bbs).at("GALFILF.DAT").size());

    RunResult restored = runIn(bbs, "shelf", {"restore", run});
    EXPECT_EQ(0, restored.exitCode) << restored.err;
    EXPECT_EQ(records, sortedDatabases(bbs));
    EXPECT_EQ(files, everythingButTheDatabases(temp.path()));
  }
}

}  // namespace
}  // namespace shelftest
