// The quarantine manifest as a document: DOS names in code page 437 through
// a sweep, the list and a restore; a run written by an earlier shelf still
// restores; a tampered manifest is refused with one line naming the field,
// and nothing moves.
#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "tests/reliability/harness.h"
#include "tests/shelf/shelf_support.h"
#include "tests/sweep/bbs_fixture.h"

namespace shelftest {
namespace {

using reliability::TempDir;

// Names with bytes above 7Fh, as a BBS that came from DOS has them: "Çdem"
// and "Übersicht" in code page 437, in a library whose name has one too.
const std::string kCedilla = "\x80" "DEM.ZIP";
const std::string kUmlaut = "\x9a" "BER.TXT";
const std::string kLibrary = "SP\x84L";  // "SPäL"

// A BBS with the two old, never downloaded files of kLibrary (in the
// directory DOS), one keyword record each, and a young file that stays; or,
// `swept`, the BBS once a sweep took the two: their records and files gone.
void makeDosBbs(const std::string& dir, bool swept = false) {
  const std::string old = bbs::storedDateDaysAgo(900);
  std::vector<bbs::FileRow> files = {{kLibrary, kCedilla, old, "0"}, {kLibrary, kUmlaut, old, "0"}};
  std::vector<bbs::KeywordRow> keywords = {{kCedilla, kLibrary, "SP\x81SS"},
                                           {kUmlaut, kLibrary, "\xe1" "ER"}};
  if (swept) files.clear(), keywords.clear();
  files.push_back({kLibrary, "YOUNG.TXT", bbs::storedDateDaysAgo(3), "0"});
  std::filesystem::create_directories(dir + "/DOS");
  bbs::makeDatabases(dir, files, {{kLibrary, "DOS"}}, keywords);
  for (const bbs::FileRow& f : files) bbs::writeFile(dir + "/DOS/" + f.disk, f.disk + " of the BBS");
}

class ManifestTest : public ::testing::Test {
 protected:
  void SetUp() override { makeDosBbs(bbs()); }
  std::string bbs() const { return temp_ / "bbs"; }
  std::string quarantine() const { return temp_ / "q"; }
  RunResult shelf(const std::vector<std::string>& args) { return runIn(bbs(), "shelf", args); }
  std::string sweptRun() {
    RunResult r = shelf({"sweep", "-A", "365", "--force", "--quarantine", quarantine()});
    EXPECT_EQ(0, r.exitCode) << r.err;
    const auto runs = runsWithManifest(quarantine());
    return runs.empty() ? "" : runs[0];
  }
  TempDir temp_;
};

TEST_F(ManifestTest, DosNamesGoIntoTheQuarantineAndComeBackByteForByte) {
  const auto records = sortedDatabases(bbs());
  const auto disk = diskFiles(bbs());
  RunResult preview = shelf({"preview", "-A", "365", "--format", "json"});
  ASSERT_EQ(0, preview.exitCode) << preview.err;
  // Each byte is the character of its number, written as an escape.
  EXPECT_NE(std::string::npos, preview.out.find("\"library\":\"SP\\u0084L\",\"file\":\"\\u0080DEM.ZIP\""))
      << preview.out;
  EXPECT_EQ("SP\u0084L \u0080DEM.ZIP\nSP\u0084L \u009aBER.TXT\n",
            python("import json,sys\n"
                   "for c in json.load(open(sys.argv[1]))['candidates']: print(c['library'], c['file'])\n",
                   preview.out));

  const std::string run = sweptRun();
  ASSERT_FALSE(run.empty());
  const std::string manifest = reliability::readFile(run + "/manifest.json");
  EXPECT_EQ(std::string::npos, manifest.find_first_of("\x80\x84\x9a")) << "not plain ASCII";
  EXPECT_NE(std::string::npos, manifest.find("\"file\":\"\\u009aBER.TXT\"")) << manifest;
  EXPECT_EQ(kCedilla + " of the BBS", reliability::readFile(run + "/" + kLibrary + "/" + kCedilla));
  EXPECT_FALSE(reliability::exists(bbs() + "/DOS/" + kUmlaut));

  RunResult list = runIn(temp_.path(), "shelf", {"quarantine", "list", quarantine()});
  EXPECT_EQ(0, list.exitCode) << list.err;
  EXPECT_EQ("", list.err);
  EXPECT_NE(std::string::npos, list.out.find("complete")) << list.out;

  RunResult restored = shelf({"restore", run});
  EXPECT_EQ(0, restored.exitCode) << restored.err;
  EXPECT_EQ(records, sortedDatabases(bbs()));
  EXPECT_EQ(disk, diskFiles(bbs()));
}

// A run made by the shelf before this one, kept as it wrote it: its
// manifest (with the BBS's place as @BBS@) and its record copies. Earlier
// still, entries had no "kept", "restored" and "key"; such a run restores too.
TEST_F(ManifestTest, ARunOfAnEarlierShelfRestores) {
  const std::string fixture = SHELF_FIXTURES "/earlier-run";
  const struct {
    const char* name;
    const char* edit;  // Python statements on the manifest m
  } cases[] = {
      {"as written", ""},
      {"entries without kept, restored and key",
       "for f in m['files']:\n  del f['kept'], f['restored'], f['key']"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(bbs());
    std::filesystem::remove_all(quarantine());
    makeDosBbs(bbs(), true);
    const std::string run = quarantine() + "/20261226-050000";
    std::filesystem::create_directories(run + "/" + kLibrary);
    auto records = databases(bbs());
    for (const char* copies : {"GALFILF", "GALFILK"}) {
      const std::string seq = reliability::readFile(fixture + "/" + copies + ".seq");
      reliability::writeFile(run + "/" + copies + ".seq", seq);
      std::vector<std::string> copied;
      ASSERT_TRUE(reliability::parseSequential(seq, &copied));
      auto& list = records[std::string(copies) + ".DAT"];
      list.insert(list.end(), copied.begin(), copied.end());
    }
    for (auto& [name, list] : records) std::sort(list.begin(), list.end());
    std::string text = reliability::readFile(fixture + "/manifest.json");
    for (size_t at; (at = text.find("@BBS@")) != std::string::npos;) text.replace(at, 5, bbs());
    reliability::writeFile(run + "/manifest.json", text);
    if (*c.edit) editManifest(run, c.edit);
    auto disk = diskFiles(bbs());
    for (const std::string& name : {kCedilla, kUmlaut}) {
      bbs::writeFile(run + "/" + kLibrary + "/" + name, name + " of the BBS");
      disk["DOS/" + name] = name + " of the BBS";
    }
    RunResult r = shelf({"restore", run});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(records, sortedDatabases(bbs()));
    EXPECT_EQ(disk, diskFiles(bbs()));
  }
}

}  // namespace
}  // namespace shelftest
