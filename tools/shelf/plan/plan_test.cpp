// The planner over inventories made by hand: the order, what may never be
// chosen, the budget's marks, the shortfall, the brakes, duplicates and their
// last copies; the directory listing's name rule; which files the duplicate
// finder reads; and the plan document's round trip.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

#include <gtest/gtest.h>

#include "tools/shelf/plan/duplicates.h"
#include "tools/shelf/plan/plan.h"
#include "tools/shelf/plan/plan_file.h"

namespace shelf {
namespace {

// A budget no inventory here can meet, so a plan takes everything that may go and the tests see
// the full order and what is left out.
constexpr uint64_t kAll = std::numeric_limits<uint64_t>::max();

// An inventory built file by file; each file its own disk file unless told.
class Shelf {
 public:
  // The reference points into the vector and holds only until the next add, so tests change the
  // returned file at once.
  InventoryFile& add(const std::string& library, const std::string& disk, int32_t downloads,
                     int16_t age, uint64_t bytes) {
    InventoryFile f;
    f.library = libraryIndex(library);
    f.disk = disk;
    f.downloads = downloads;
    f.age = age;
    f.dated = true;
    f.storedDate = "1234567";
    f.state = DiskFileState::kPresent;
    f.hostName = disk;
    f.bytes = bytes;
    // Numbered from 0 in order of adding; tests give two records one disk file by setting the same
    // number in both.
    f.diskFile = static_cast<uint32_t>(inventory.diskFiles++);
    // Starts as the record's own index, so that no two files share a name until a test says so.
    f.name = static_cast<uint32_t>(inventory.files.size());
    f.namedBy = 1;
    f.position = static_cast<uint32_t>(inventory.files.size() * 1007);
    // Counts each record's bytes, so a test that makes two records share a disk file must take one
    // share off again.
    inventory.bytes += bytes;
    ++inventory.records;
    ++inventory.libraries[f.library].files;
    inventory.files.push_back(f);
    return inventory.files.back();
  }

  // The LIBRARY/NAME of each planned file, in plan order.
  std::vector<std::string> chosen(const PlanOptions& options,
                                  const std::vector<DuplicateSet>& sets = {}) {
    // Kept in the member, so that a test can look at the totals, reasons and refusal of the latest
    // call.
    plan = choosePlan(inventory, sets, options);
    std::vector<std::string> names;
    for (const PlanEntry& e : plan.files) names.push_back(e.library + "/" + e.disk);
    return names;
  }

  Inventory inventory;
  Plan plan;

 private:
  // Gives the index of the library, adding it with no files when the name is new.
  uint32_t libraryIndex(const std::string& name) {
    for (size_t i = 0; i < inventory.libraries.size(); ++i) {
      if (inventory.libraries[i].name == name) return static_cast<uint32_t>(i);
    }
    inventory.libraries.push_back({name, "C:\\" + name, "/srv/" + name, 0});
    return static_cast<uint32_t>(inventory.libraries.size() - 1);
  }
};

// Force is on because these small inventories are often taken nearly whole, which the brakes would
// otherwise refuse.
PlanOptions freeing(uint64_t bytes) {
  PlanOptions o;
  o.free = true;
  o.freeBytes = bytes;
  o.force = true;
  return o;
}

// UTILS/X is added before GAMES/X, with equal rate, size and age, so that the order of adding
// cannot pass for the order by library name.
TEST(PlanOrder, FewestDownloadsPerYearThenLargerOlderLibraryName) {
  Shelf s;
  s.add("GAMES", "A.ZIP", 0, 400, 100);
  s.add("GAMES", "B.ZIP", 0, 400, 200);    // larger than A
  s.add("GAMES", "C.ZIP", 0, 500, 100);    // as large as A, older
  s.add("GAMES", "D.ZIP", 1, 3650, 900);   // 0.1 a year
  s.add("GAMES", "E.ZIP", 1, 40, 900);     // 9.1 a year
  s.add("GAMES", "F.ZIP", 1, 10, 900);     // a month at least: 12 a year
  s.add("GAMES", "G.ZIP", 1, 20, 900);     // 12 a year too, and older than F
  s.add("GAMES", "H.ZIP", 10, 3650, 900);  // 1 a year
  s.add("UTILS", "X.ZIP", 3, 365, 50);     // 3 a year, as UTILS/X
  s.add("GAMES", "X.ZIP", 3, 365, 50);
  PlanOptions o = freeing(kAll);
  // The default of 30 days would leave out F (10 days) and G (20 days).
  o.minAgeDays = 0;
  const std::vector<std::string> expected = {"GAMES/B.ZIP", "GAMES/C.ZIP", "GAMES/A.ZIP",
                                             "GAMES/D.ZIP", "GAMES/H.ZIP", "GAMES/X.ZIP",
                                             "UTILS/X.ZIP", "GAMES/E.ZIP", "GAMES/G.ZIP",
                                             "GAMES/F.ZIP"};
  EXPECT_EQ(expected, s.chosen(o));
  for (const PlanEntry& e : s.plan.files) EXPECT_EQ(PlanReason::kBudget, e.reason);
}

// The budget asks for everything and no file has a download, so a file missing from the plan was
// held back by its own state, age or protection.
TEST(PlanChoice, NeverChoosesWhatMayNotGo) {
  Shelf s;
  s.add("GAMES", "OK.ZIP", 0, 400, 10);
  s.add("GAMES", "UNDATED.ZIP", 0, 400, 10).dated = false;
  s.add("GAMES", "YOUNG.ZIP", 0, 29, 10);
  // A stored date in the future gives a negative age, which counts as too young.
  s.add("GAMES", "FUTURE.ZIP", 0, -5, 10);
  s.add("GAMES", "KEEP.ZIP", 0, 400, 10);
  s.add("GAMES", "KEEP2.TXT", 0, 400, 10);
  s.add("SACRED", "ANY.ZIP", 0, 400, 10);
  s.add("GAMES", "MISSING.ZIP", 0, 400, 0).state = DiskFileState::kMissing;
  s.add("GAMES", "LINK.ZIP", 0, 400, 0).state = DiskFileState::kNotRegular;
  s.add("GAMES", "RO.ZIP", 0, 400, 10).state = DiskFileState::kCannotDelete;
  // Exactly the minimum age may go; YOUNG.ZIP, at 29 days, may not.
  s.add("GAMES", "30DAYS.ZIP", 0, 30, 10);
  PlanOptions o = freeing(kAll);
  // The first pattern holds KEEP.ZIP in any library; in the second, the question mark stands for
  // the one character 2 of KEEP2.TXT.
  o.protect = {"*/KEEP.*", "GAMES/KEEP?.TXT"};
  o.protectLibraries = {"SACRED"};
  // Both have the same rate and size, so the one of 400 days goes before the one of 30.
  EXPECT_EQ((std::vector<std::string>{"GAMES/OK.ZIP", "GAMES/30DAYS.ZIP"}), s.chosen(o));
  // DOS names match in any case, protections too.
  o.protect.push_back("games/30days.zip");
  o.protectLibraries = {"sacred"};
  EXPECT_EQ((std::vector<std::string>{"GAMES/OK.ZIP"}), s.chosen(o));
  // 30DAYS.ZIP loses its protection again, so that its absence below is the limits' doing.
  o.protect.pop_back();

  // With limits only sh_sw's candidates may go, budget or not.
  s.inventory.files[0].meetsLimits = true;
  o.limits.ageDays = 365;
  EXPECT_EQ((std::vector<std::string>{"GAMES/OK.ZIP"}), s.chosen(o));
  // With no budget the limits alone choose, and the reason given changes to match.
  o.free = false;
  EXPECT_EQ((std::vector<std::string>{"GAMES/OK.ZIP"}), s.chosen(o));
  EXPECT_EQ(PlanReason::kLimits, s.plan.files.at(0).reason);
}

// GAME is the start of GAMES and still names nothing: a library name must match whole. A pattern
// without a slash, such as *.NFO, has no library part that could fail.
TEST(PlanProtections, ThoseThatWouldProtectNothingAreNamed) {
  const std::vector<std::string> libraries = {"GAMES", "UTILS", "SYSOP"};
  const struct {
    std::vector<std::string> names, patterns;
    std::string fault;  // empty: every protection holds
    bool pattern;
  } cases[] = {
      {{"games", "SYSOP"}, {"*.NFO", "*/KEEP.*", "u?ils/*", "[GS]*/X"}, "", false},
      {{"GAMEZ"}, {}, "\"GAMEZ\" names no library of GALFILL.DAT", false},
      {{"GAME"}, {}, "\"GAME\" names no library of GALFILL.DAT", false},
      {{}, {"gamez/*"}, "\"gamez/*\": its library part \"gamez\" matches no library of GALFILL.DAT",
       true},
      {{}, {"/X.ZIP"}, "\"/X.ZIP\": its library part \"\" matches no library of GALFILL.DAT", true},
  };
  for (const auto& c : cases) {
    // Tells a faulty pattern from a faulty library name; it is compared only when there is a
    // fault.
    bool pattern = false;
    EXPECT_EQ(c.fault, unmatchedProtection(libraries, c.names, c.patterns, &pattern));
    if (!c.fault.empty()) {
      EXPECT_EQ(c.pattern, pattern) << c.fault;
    }
  }
}

// One disk file that two records name stays while either stays: a budget
// never takes it; the limits take it only with every record naming it, and
// it frees its bytes once, with the last. The BBS's own files never go.
TEST(PlanChoice, AFileOtherRecordsNameGoesOnlyWithAllOfThem) {
  Shelf s;
  s.add("OLDLIB", "SHARED.ZIP", 0, 3000, 500);
  s.add("HOTLIB", "SHARED.ZIP", 500, 30, 500);
  s.add("BBS", "GALFILK.DAT", 0, 3000, 9000).state = DiskFileState::kBbsFile;
  s.add("OLDLIB", "ALONE.ZIP", 0, 3000, 10);
  // True for each record but HOTLIB's, which has 500 downloads. The BBS's own file meets the
  // limits too, so only its state keeps it out.
  for (InventoryFile& f : s.inventory.files) f.meetsLimits = f.downloads < 5;
  // Makes records 0 and 1 two mentions of one disk file: the same name, named by two records, one
  // disk file number.
  for (size_t i : {0, 1}) {
    s.inventory.files[i].name = 0;
    s.inventory.files[i].namedBy = 2;
    s.inventory.files[i].diskFile = 0;
  }
  // add counted the 500 shared bytes twice.
  s.inventory.bytes -= 500;
  PlanOptions o = freeing(kAll);
  EXPECT_EQ((std::vector<std::string>{"OLDLIB/ALONE.ZIP"}), s.chosen(o));
  o.free = false;
  o.limits.downloads = 5;
  // OLDLIB's record of SHARED.ZIP is in the plan although its file stays; the 10 bytes freed below
  // are ALONE.ZIP's.
  EXPECT_EQ((std::vector<std::string>{"OLDLIB/SHARED.ZIP", "OLDLIB/ALONE.ZIP"}), s.chosen(o));
  EXPECT_EQ(10u, s.plan.bytesFreed) << "HOTLIB's record keeps SHARED.ZIP";
  s.inventory.files[1].meetsLimits = true;
  s.inventory.files[1].downloads = 0;
  s.chosen(o);
  // An entry for each record, but SHARED.ZIP counts once: 500 + 10 = 510 bytes.
  ASSERT_EQ(3u, s.plan.files.size());
  EXPECT_EQ(510u, s.plan.bytesFreed) << "both records go: the file with the last";
}

// Passing the keep-under mark starts the plan, and the low mark says how far down it goes. With
// 1000 bytes held, a mark of 1000 starts nothing; 999 with a low of 500 needs 500 bytes, two files
// of 250.
TEST(PlanBudget, KeepUnderDownToLowAndShortfall) {
  Shelf s;
  for (const char* name : {"A", "B", "C", "D"}) s.add("GAMES", name, 0, 400, 250);  // 1000 bytes
  PlanOptions o;
  o.force = true;
  o.keepUnder = true;
  o.keepUnderBytes = 1000;
  o.lowBytes = 500;
  EXPECT_TRUE(s.chosen(o).empty()) << "at the mark: nothing to do";
  o.keepUnderBytes = 999;
  EXPECT_EQ(2u, s.chosen(o).size());
  EXPECT_EQ(500u, s.plan.bytesFreed);
  EXPECT_EQ(500u, s.plan.bytesAfter);
  EXPECT_EQ(0u, s.plan.shortfall);
  // Now 501 bytes are needed, one more than two files free, so a third goes and 250 bytes stay.
  o.lowBytes = 499;
  EXPECT_EQ(3u, s.chosen(o).size());
  EXPECT_EQ(250u, s.plan.bytesAfter);

  s.inventory.files[3].age = 3;  // too young: 250 bytes can never go
  // Needs 1000 - 100 = 900 bytes; the three files old enough free 750, which leaves 150 short.
  o.lowBytes = 100;
  EXPECT_EQ(3u, s.chosen(o).size());
  EXPECT_EQ(900u, s.plan.needed);
  EXPECT_EQ(150u, s.plan.shortfall);
}

// Two records in different libraries reach one disk file of 600 bytes. Once the first is chosen
// the second would free nothing, so a budget passes it over.
TEST(PlanBudget, ASecondNameOfOneFileFreesNothing) {
  Shelf s;
  s.add("GAMES", "A.ZIP", 0, 400, 600);
  InventoryFile& alias = s.add("OTHER", "A.ZIP", 0, 400, 600);
  // Points the second record at the first one's disk file; the two lines below take its bytes and
  // its count out of the totals.
  alias.diskFile = 0;
  s.inventory.bytes -= 600;
  --s.inventory.diskFiles;
  EXPECT_EQ(1u, s.chosen(freeing(kAll)).size());
  EXPECT_EQ(600u, s.plan.bytesFreed);
  EXPECT_EQ(0u, s.plan.bytesAfter);

  // A file with another name elsewhere frees nothing: never taken for a budget.
  s.add("GAMES", "LINKED.ZIP", 0, 900, 5000).linked = true;
  EXPECT_EQ((std::vector<std::string>{"GAMES/A.ZIP"}), s.chosen(freeing(kAll)));
  // 5600 bytes held less the 600 of A.ZIP: the linked file's 5000 stay, although it is the older
  // and larger.
  EXPECT_EQ(5000u, s.plan.bytesAfter);
}

// "G7" for ('G', 7). (GCC 12 takes "G" + std::to_string(7) in a Release
// build for an overlapping copy.)
std::string numbered(char letter, int i) { return std::string(1, letter) += std::to_string(i); }

// GAMES has no downloads and goes first, UTILS with 50 each after it. Files of 10 bytes make the
// budget a count: 80 bytes are 8 files, exactly the default 80% of GAMES.
TEST(PlanBrake, NamesTheLibraryAndTheShare) {
  Shelf s;
  for (int i = 0; i < 10; ++i) s.add("GAMES", numbered('G', i), 0, 400 + i, 10);
  for (int i = 0; i < 30; ++i) s.add("UTILS", numbered('U', i), 50, 400, 10);
  PlanOptions o = freeing(80);
  o.force = false;
  EXPECT_EQ(8u, s.chosen(o).size());
  EXPECT_EQ("", s.plan.refusal) << "80% of a library is allowed";
  // A ninth file makes 90% of GAMES, past the mark.
  o.freeBytes = 90;
  s.chosen(o);
  EXPECT_NE(std::string::npos, s.plan.refusal.find("of library GAMES (9 of 10 files)"))
      << s.plan.refusal;
  // Lifts the brake on one library, so that the one on all files shows: 210 bytes are 21 of 40
  // files, or 52.5%.
  o.maxLibraryShare = 100;
  o.freeBytes = 210;
  s.chosen(o);
  EXPECT_NE(std::string::npos, s.plan.refusal.find("takes 21 of 40 files, more than 50%"))
      << s.plan.refusal;
  // The same plan passes once forced.
  o.force = true;
  s.chosen(o);
  EXPECT_EQ("", s.plan.refusal);
}

// A set lists its copies with the one to keep first: here file 0, GAMES/DOOM.ZIP. Of the other
// two, DOOM1.ZIP is protected, so only the UTILS copy goes.
TEST(PlanDuplicates, KeepsTheFirstCopyAndNeverTheLast) {
  Shelf s;
  s.add("GAMES", "DOOM.ZIP", 9, 900, 100);
  s.add("UTILS", "DOOM.ZIP", 2, 900, 100);
  s.add("UPLOADS", "DOOM1.ZIP", 2, 900, 100);
  s.add("UPLOADS", "KEPT.ZIP", 0, 900, 100);
  s.add("GAMES", "OTHER.ZIP", 0, 900, 100);
  const std::vector<DuplicateSet> sets = {{100, "aa", {0, 1, 2}}};
  PlanOptions o;
  o.duplicates = true;
  o.force = true;
  o.protect = {"UPLOADS/DOOM1.ZIP"};
  EXPECT_EQ((std::vector<std::string>{"UTILS/DOOM.ZIP"}), s.chosen(o, sets));
  EXPECT_EQ(PlanReason::kDuplicate, s.plan.files[0].reason);

  // A budget takes the duplicates first, then by the order; the copy kept
  // never goes, however much is asked.
  o.duplicates = true;
  o.free = true;
  o.freeBytes = kAll;
  // UTILS/DOOM.ZIP goes first in spite of its 2 downloads, being a duplicate. The other two tie on
  // rate, size and age, so GAMES comes before UPLOADS although KEPT.ZIP was added earlier.
  EXPECT_EQ((std::vector<std::string>{"UTILS/DOOM.ZIP", "GAMES/OTHER.ZIP", "UPLOADS/KEPT.ZIP"}),
            s.chosen(o, sets));
  EXPECT_EQ(PlanReason::kBudget, s.plan.files[1].reason);
}

// Gives each test a fresh directory of its own, removed with its contents afterwards.
class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the name it made over the
    // X's.
    char pattern[] = "/tmp/shelf-plan-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  // remove_all removes a symbolic link itself, never what it points to.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }
  std::string dir_;
};

// An exact spelling wins; without one, a name that differs only in case is found. Each file has
// its own length, so a size tells which was taken.
TEST_F(ListingTest, ResolvesNamesAsShSwDoesAndNeverFollowsLinks) {
  write("doom.zip", "1");
  write("Doom.zip", "22");
  write("DOOM.ZIP", "333");
  write("quake.zip", "4444");
  // The link is found by name but must not count as a regular file, whatever its target is.
  ASSERT_EQ(0, ::symlink("/etc/passwd", (dir_ + "/LINK.ZIP").c_str()));
  std::filesystem::create_directory(dir_ + "/SUB");
  DirectoryListing listing(dir_);
  const struct {
    const char* name;
    const char* found;  // null: none
  } cases[] = {{"doom.zip", "doom.zip"}, {"Doom.zip", "Doom.zip"}, {"dOOM.zip", "DOOM.ZIP"},
               {"QUAKE.ZIP", "quake.zip"}, {"LINK.ZIP", "LINK.ZIP"}, {"NONE.ZIP", nullptr}};
  for (const auto& c : cases) {
    const DiskEntry* e = listing.find(c.name);
    if (c.found == nullptr) {
      EXPECT_EQ(nullptr, e) << c.name;
    } else {
      ASSERT_NE(nullptr, e) << c.name;
      EXPECT_EQ(c.found, e->name) << c.name;
    }
  }
  EXPECT_FALSE(listing.find("LINK.ZIP")->isRegular);
  EXPECT_FALSE(listing.find("SUB")->isRegular);
  // Three bytes are DOOM.ZIP's: with no exact match it is preferred to doom.zip and Doom.zip.
  EXPECT_EQ(3u, listing.find("dOOm.zip")->size);
  EXPECT_TRUE(listing.writable());
}

// A, B, C and E share the size 4 and are read. D is alone with 5 bytes; F and G share a size, but
// empty files are not read.
TEST(Duplicates, ReadsOnlyFilesWhoseSizeIsShared) {
  Shelf s;
  const std::map<std::string, std::string> content = {
      {"A", "same"}, {"B", "same"}, {"C", "diff"}, {"D", "once!"}, {"E", "same"}, {"F", ""},
      {"G", ""}};
  s.add("GAMES", "A", 1, 400, 4);
  s.add("UTILS", "B", 5, 300, 4);
  s.add("UTILS", "C", 0, 400, 4);
  s.add("GAMES", "D", 0, 400, 5);
  s.add("MISC", "E", 5, 350, 4);
  s.add("MISC", "F", 0, 400, 0);
  s.add("MISC", "G", 0, 400, 0);
  std::vector<std::string> read;
  // Stands in for reading the disk: it notes the name and gives the content itself as the digest,
  // so equal contents have equal digests.
  const FileDigest digest = [&](const std::string&, const InventoryFile& f, std::string* sum,
                                std::string*) {
    read.push_back(f.disk);
    *sum = content.at(f.disk);
    return true;
  };
  std::vector<std::string> warnings;
  const auto sets = findDuplicates(s.inventory, digest, &warnings, 1);
  EXPECT_EQ((std::vector<std::string>{"A", "B", "C", "E"}), read);
  // C was read for its size, but its content differs, so it is in no set.
  ASSERT_EQ(1u, sets.size());
  // The most downloaded first, then the older of two as downloaded.
  EXPECT_EQ((std::vector<size_t>{4, 1, 0}), sets[0].copies);
  EXPECT_TRUE(warnings.empty());
}

TEST(PlanDocument, RoundTripsEveryByteAndRefusesWhatDoesNotAddUp) {
  FrozenPlan frozen;
  frozen.created = "2026-12-26T03:00:00Z";
  frozen.createdUnix = 1798254000;
  frozen.bbs = "/srv/bbs\xe9";
  frozen.options = freeing(512ull << 20);
  frozen.options.protect = {"GAMES/\x80*"};
  std::string all;
  for (int b = 1; b < 256; ++b) {
    // Left out are the three characters that separate the parts of a DOS path.
    if (b != '/' && b != '\\' && b != ':') all += static_cast<char>(b);
  }
  // The 10 bytes freed and the size of 12 differ on purpose, so that a mix-up of the two fields
  // would show.
  frozen.plan.files.push_back({"G\xff", all, "C:\\G", 1007, 3, "7998877", 400, 10, 12,
                               1798254000123456789, PlanReason::kDuplicate});
  frozen.plan.bytesNow = 1000;
  frozen.plan.bytesFreed = 10;
  const std::string text = planDocument(frozen, true);
  // Without the cast a signed char above 7Fh would be negative and pass.
  for (char c : text) EXPECT_LT(static_cast<unsigned char>(c), 0x80u);
  FrozenPlan back;
  std::string error;
  ASSERT_TRUE(readPlanDocument(text, &back, &error)) << error;
  // Writing the document again compares every field it holds at once.
  EXPECT_EQ(text, planDocument(back, true));
  EXPECT_EQ(all, back.plan.files.at(0).disk);
  // Far above 2^53, so a reader that went through a double would lose the last digits.
  EXPECT_EQ(1798254000123456789, back.plan.files.at(0).mtimeNs);

  const std::string unstamped = planDocument(frozen, false);
  // The search finds created_unix as well, so one check covers both stamps.
  EXPECT_EQ(std::string::npos, unstamped.find("created"));
  // In turn: no members, not an object, cut off halfway, an unknown reason, a negative position.
  // Each replacement works on its own copy of the good text.
  for (const std::string& bad :
       {std::string("{}"), std::string("[1]"), text.substr(0, text.size() / 2),
        std::string(text).replace(text.find("\"duplicate\""), 11, "\"whim\""),
        std::string(text).replace(text.find("1007"), 4, "-1")}) {
    EXPECT_FALSE(readPlanDocument(bad, &back, &error)) << bad;
  }
}

}  // namespace
}  // namespace shelf
