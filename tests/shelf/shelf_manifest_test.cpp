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

// A tampering with the manifest: Python statements on it (m), and the
// reason restore gives after "RUN/manifest.json: ".
struct Tampered {
  std::string edit;
  std::string says;
};

// For each member: removed, and given a value of another type. "kept",
// "restored" and "key" may be missing (earlier manifests lack them).
std::vector<Tampered> eachMemberRemovedAndMistyped() {
  const std::string text = "must be a text, not ", whole = "must be a whole number from ";
  const std::string int16 = whole + "-32768 to 32767, not \"x\"";
  const struct {
    std::string owner, name, shown;  // Python of its object, its name, its place
    std::string wrong, says;         // a value of another type, and the reason
    bool optional = false;
  } members[] = {
      {"m", "format", "format", "5", text + "5"},
      {"m", "state", "state", "None", text + "null"},
      {"m", "created", "created", "[]", text + "[]"},
      {"m", "created_unix", "created_unix", "'x'",
       whole + "-9223372036854775808 to 9223372036854775807, not \"x\""},
      {"m", "bbs", "bbs", "{}", text + "{}"},
      {"m", "limits", "limits", "5", "must be an object, not 5"},
      {"m['limits']", "downloads", "limits.downloads", "'x'", int16},
      {"m['limits']", "age_days", "limits.age_days", "'x'", int16},
      {"m", "files", "files", "{}", "must be a list, not {}"},
      {"m['files'][1]", "library", "files[1].library", "5", text + "5"},
      {"m['files'][1]", "file", "files[1].file", "5", text + "5"},
      {"m['files'][1]", "directory", "files[1].directory", "True", text + "true"},
      {"m['files'][1]", "origin", "files[1].origin", "5", text + "5"},
      {"m['files'][1]", "quarantined", "files[1].quarantined", "5", text + "5"},
      {"m['files'][1]", "position", "files[1].position", "'x'", whole + "0 to 4294967295, not \"x\""},
      {"m['files'][1]", "downloads", "files[1].downloads", "1.5",
       whole + "-2147483648 to 2147483647, not 1.5"},
      {"m['files'][1]", "age_days", "files[1].age_days", "'x'", int16},
      {"m['files'][1]", "bytes", "files[1].bytes", "'x'", whole + "0 to 18446744073709551615, not \"x\""},
      {"m['files'][1]", "keyword_records", "files[1].keyword_records", "False",
       whole + "0 to 4294967295, not false"},
      {"m['files'][1]", "crc32", "files[1].crc32", "5", "must be eight hexadecimal digits or null, not 5"},
      {"m['files'][1]", "kept", "files[1].kept", "'no'", "must be true or false, not \"no\"", true},
      {"m['files'][1]", "restored", "files[1].restored", "0", "must be true or false, not 0", true},
      {"m['files'][1]", "key", "files[1].key", "5", text + "5", true},
  };
  std::vector<Tampered> cases;
  for (const auto& m : members) {
    const std::string member = m.owner + "['" + m.name + "']";
    if (!m.optional) cases.push_back({"del " + member, m.shown + ": missing"});
    cases.push_back({member + "=" + m.wrong, m.shown + ": " + m.says});
  }
  return cases;
}

// Values of the right type that are still not what a manifest may hold.
std::vector<Tampered> valuesOutOfBounds() {
  const std::string file = "m['files'][0]['file']=", quarantined = "m['files'][0]['quarantined']=";
  const std::string plain = "files[0].file: must be a plain file name when its file is in the run, not ";
  const std::string inside = "files[0].quarantined: must be LIBRARY/NAME inside the run, not ";
  return {
      {"m['format']='shelf quarantine 2'",
       "format: unknown version \"shelf quarantine 2\" (this shelf reads \"shelf quarantine 1\")"},
      {"m['state']='gone'", "state: unknown state \"gone\""},
      {"m['limits']['age_days']=40000",
       "limits.age_days: must be a whole number from -32768 to 32767, not 40000"},
      {"m['files'][0]['position']=-1",
       "files[0].position: must be a whole number from 0 to 4294967295, not -1"},
      {"m['files'][0]['crc32']='d7256d1'",
       "files[0].crc32: must be eight hexadecimal digits or null, not \"d7256d1\""},
      {"m['files'][0]['crc32']='d7256d1x'",
       "files[0].crc32: must be eight hexadecimal digits or null, not \"d7256d1x\""},
      {"m['files'][0]['key']='\\u0100'",
       "files[0].key: holds a character above \\u00ff: \"\\u0100\""},
      {file + "'../x'", plain + "\"../x\""},
      {file + "'..'", plain + "\"..\""},
      {file + "'.'", plain + "\".\""},
      {file + "''", plain + "\"\""},
      {file + "'DOS/x'", plain + "\"DOS/x\""},
      {file + "'/etc/passwd'", plain + "\"/etc/passwd\""},
      {file + "'A\\0.ZIP'", plain + "\"A\\u0000.ZIP\""},
      {quarantined + "'../x'", inside + "\"../x\""},
      {quarantined + "'SP\\x84L/../../x'", inside + "\"SP\\u0084L/../../x\""},
      {quarantined + "'/etc/passwd'", inside + "\"/etc/passwd\""},
      {quarantined + "'SP\\x84L'", inside + "\"SP\\u0084L\""},
      {quarantined + "'SP\\x84L/a/b'", inside + "\"SP\\u0084L/a/b\""},
      {quarantined + "'SP\\x84L/'", inside + "\"SP\\u0084L/\""},
      {quarantined + "'SP\\x84L/A\\0'", inside + "\"SP\\u0084L/A\\u0000\""},
      {"m=[m]", "the document: must be an object, not "
                "[{\"format\":\"shelf quarantine 1\",\"state\":\"complete\",\"created\"..."},
  };
}

// Restore refuses a tampered manifest whole, with one line, before anything
// moves: the BBS and the quarantine stay byte for byte as they were. The
// list passes the run over with the same reason.
TEST_F(ManifestTest, ATamperedManifestIsRefusedWithOneLineAndNothingMoves) {
  const std::string run = sweptRun();
  ASSERT_FALSE(run.empty());
  reliability::copyTree(quarantine(), temp_ / "q-as-swept");
  std::vector<Tampered> cases = eachMemberRemovedAndMistyped();
  for (const Tampered& c : valuesOutOfBounds()) cases.push_back(c);
  for (const Tampered& c : cases) {
    SCOPED_TRACE(c.edit);
    std::filesystem::remove_all(quarantine());
    reliability::copyTree(temp_ / "q-as-swept", quarantine());
    editManifest(run, c.edit);
    const auto bbsBefore = filesAndRecords(bbs());
    const auto quarantineBefore = filesAndRecords(quarantine());
    RunResult r = shelf({"restore", run});
    EXPECT_EQ(2, r.exitCode);
    EXPECT_EQ("shelf: " + run + "/manifest.json: " + c.says + "\n", r.err);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(bbsBefore, filesAndRecords(bbs()));
    EXPECT_EQ(quarantineBefore, filesAndRecords(quarantine()));
    RunResult list = shelf({"quarantine", "list", quarantine()});
    EXPECT_NE(std::string::npos, list.err.find(run + ": not a readable shelf run (" + run +
                                               "/manifest.json: " + c.says + "); passed over"))
        << list.err;
  }
  // Not JSON at all, as a manifest cut short would be.
  const std::string path = run + "/manifest.json";
  const std::string swept = temp_ / "q-as-swept" / std::filesystem::path(run).filename();
  reliability::writeFile(path, reliability::readFile(swept + "/manifest.json").substr(0, 40));
  RunResult r = shelf({"restore", run});
  EXPECT_EQ(2, r.exitCode);
  EXPECT_EQ("shelf: " + path + ": not JSON near byte 41\n", r.err);
}

}  // namespace
}  // namespace shelftest
