// The reader of DOS record-manager files and `recutil import`, on files of
// both formats made by the test writer, on files damaged on purpose, and on
// the real pre-6.x sample in data/.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "bbs/file_defs.h"
#include "dosfile/dos_file.h"
#include "tests/import/dos_writer.h"

namespace {

namespace fs = std::filesystem;
using Records = std::vector<std::vector<uint8_t>>;

// Checks the reader and the import command by building files with known records and comparing what
// comes back, byte for byte and in order. Small functions describe good files; the fixture writes
// them into a temporary folder, runs recutil through the shell and parses the sequential text that
// its save command prints. The refusal cases start from a complete file, alter a few bytes where
// needed, and expect exit code 2 with a given message. Import does not replace a destination, so
// tests that import repeatedly remove DEST.DAT between runs. The last test compares whole program
// runs on original and converted databases.
const std::string kRecutil = std::string(SHSW_BIN_DIR) + "/recutil";
const std::string kSample =
    std::string(SHSW_SOURCE_DIR) + "/tests/import/data/sample-fixed-600live-400deleted.dat";

std::string slurp(const fs::path& p) {
  // A file that cannot be opened reads as an empty string, so a missing output shows up as a
  // failed comparison.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Records of the sequential format (length, comma, bytes, CR LF).
Records parseSequential(const std::string& text) {
  Records out;
  size_t at = 0;
  while (at < text.size()) {
    // The length decides where a record ends, so its bytes may contain commas and line ends. For
    // "4,ABCD" and CR LF the comma is at 1, the record at 2 to 5, and the next one starts at 1 + 1
    // + 4 + 2 = 8. Text without a further comma ends the loop.
    const size_t comma = text.find(',', at);
    if (comma == std::string::npos) break;
    const size_t length = std::stoul(text.substr(at, comma - at));
    out.emplace_back(text.begin() + static_cast<long>(comma + 1),
                     text.begin() + static_cast<long>(comma + 1 + length));
    at = comma + 1 + length + 2;
  }
  return out;
}

// A record of `length` bytes: a 4-byte id, then bytes that depend on it.
std::vector<uint8_t> record(uint32_t id, size_t length) {
  std::vector<uint8_t> r(length);
  // The letters come first and the id then overwrites the first four, low byte first. Record 1
  // starts 01 00 00 00 and goes on with 'L', since (7 + 4) % 26 is 11. Neighbouring records differ
  // throughout, so mixed-up slots or fragments show.
  for (size_t i = 0; i < length; ++i) r[i] = static_cast<uint8_t>('A' + (id * 7 + i) % 26);
  for (size_t i = 0; i < 4 && i < length; ++i) r[i] = static_cast<uint8_t>(id >> (8 * i));
  return r;
}

Records records(size_t n, size_t fixed, size_t longestTail = 0) {
  Records out;
  for (uint32_t id = 1; id <= n; ++id) {
    // Multiplying by 389 scatters the tail lengths between 0 and longestTail without random
    // numbers. With 2500, record 1 has 389 tail bytes and record 7 has 2723 % 2501 = 222.
    const size_t tail = longestTail == 0 ? 0 : (id * 389u) % (longestTail + 1);
    out.push_back(record(id, fixed + tail));
  }
  return out;
}

doswriter::Segment segment(uint16_t offset, uint16_t length, uint16_t flags = 0, uint8_t type = 0) {
  doswriter::Segment s;
  s.offset = offset;
  s.length = length;
  // `collation` stays 0; a 6.x file with a second sequence sets it afterwards.
  s.flags = flags;
  s.type = type;
  return s;
}

// A collating sequence that orders the letters backwards (Z first).
doswriter::Collation backwards(const std::string& name) {
  doswriter::Collation c;
  c.name = name;
  for (int b = 0; b < 256; ++b) {
    // 'A' gets the weight of 'Z', 'B' that of 'Y'; all other bytes keep their own value.
    c.table[static_cast<size_t>(b)] =
        static_cast<uint8_t>(b >= 'A' && b <= 'Z' ? 'Z' - (b - 'A') : b);
  }
  return c;
}

bool readAll(const std::string& path, Records* out, std::string* reason,
             dosfile::Definition* def = nullptr) {
  dosfile::Reader reader;
  // False comes with `reason` filled by the reader, from here or from readRecords. The definition
  // is copied in between, so a caller has it even when the records fail, and `out` may then hold
  // those read so far.
  if (!reader.open(path, reason)) return false;
  if (def != nullptr) *def = reader.definition();
  return reader.readRecords(
      [&](std::span<const uint8_t> r, std::string*) {
        out->emplace_back(r.begin(), r.end());
        return true;
      },
      reason);
}

class ImportTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name into the array itself, so this cannot be a pointer to a
    // literal.
    char pattern[] = "/tmp/import_test_XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }

  struct Result {
    int code;
    std::string out, err;
  };
  Result run(const std::string& args) { return shell(".", kRecutil + " " + args); }
  // Runs `command` in the subfolder `where` of the test's folder.
  Result shell(const std::string& where, const std::string& command) {
    // The two output files have absolute names because the command may run in a subfolder. Each
    // run replaces them, and input comes from /dev/null so that a command that asks for something
    // does not hang the test.
    const std::string cmd = "cd " + dir_.string() + " && cd " + where + " && " + command +
                            " </dev/null >" + dir_.string() + "/out.txt 2>" + dir_.string() +
                            "/err.txt";
    int status = std::system(cmd.c_str());
    // A command ended by a signal gives -1, which matches none of the expected exit codes.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir_ / "out.txt"),
            slurp(dir_ / "err.txt")};
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string write(const doswriter::Blueprint& blueprint, const std::string& name = "SRC.DAT") {
    // A second call with the same name replaces the file, which lets the loops over formats reuse
    // SRC.DAT.
    doswriter::writeFile(path(name), doswriter::build(blueprint));
    return path(name);
  }
  // Imports SRC.DAT and returns DEST's records in insertion order.
  Records imported(const std::string& key = "") {
    // The EXPECTs do not stop the test: after a failed import the records come back empty or wrong
    // and the caller's comparison fails as well. A key number in `key` asks save for that key's
    // order instead.
    Result r = run("import SRC.DAT DEST.DAT");
    EXPECT_EQ(0, r.code) << r.err;
    Result saved = run("save DEST.DAT - " + key);
    EXPECT_EQ(0, saved.code) << saved.err;
    return parseSequential(saved.out);
  }
  // Nothing but SRC.DAT and the run's output files in the folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string n = e.path().filename().string();
      if (n != "SRC.DAT" && n != "out.txt" && n != "err.txt") names.push_back(n);
    }
    return names;
  }

  fs::path dir_;
};

// Holds a function rather than a blueprint, so the thousands of records are made when a test needs
// them and not at program start.
struct FormatCase {
  const char* name;
  std::function<doswriter::Blueprint()> blueprint;
};

// At 25 slots of 40 bytes per page, 500 records and 124 deleted slots take 624 slots on 25 data
// pages. One slot is left over, never used, so this file has live, chained and zero slots
// together. Many refusal cases damage this one.
doswriter::Blueprint pre6Fixed() {
  doswriter::Blueprint s;
  s.version = 3;
  s.recordLength = 40;
  s.segments = {segment(0, 4)};
  s.records = records(500, 40);
  s.deleteEvery = 5;
  return s;
}

doswriter::Blueprint pre6Variable() {
  doswriter::Blueprint s;
  s.version = 4;
  s.recordLength = 20;
  s.variable = true;
  // 0x11 is duplicates plus the join flag, so both segments form one key and the slot has one
  // 8-byte area: 20 + 4 + 8 = 32 bytes. Tails of up to 2500 bytes at 300 per fragment need nine or
  // more pieces.
  s.segments = {segment(4, 6, 0x11), segment(0, 4, 0x01)};  // duplicates, two segments
  s.records = records(300, 20, 2500);
  s.fragmentBytes = 300;
  s.deleteEvery = 7;
  return s;
}

doswriter::Blueprint pre6Collation() {
  doswriter::Blueprint s;
  s.version = 5;
  s.pageSize = 512;
  s.recordLength = 12;
  // 0x23 joins duplicates, modifiable and the collating sequence flag. No slot is deleted, so the
  // chain is empty; 120 records at 25 per page leave five zero slots on the last page, which must
  // not come back as records.
  s.segments = {segment(0, 4), segment(4, 8, 0x23)};  // collating sequence, duplicates
  s.collations = {backwards("BACKWARD")};
  s.records = records(120, 12);
  return s;
}

// `page1` picks which header copy is the current one; both choices are tested, so a reader fixed
// on one page fails. Slots are 2 + 30 + 8 = 40 bytes, and every other data page has a stale copy.
doswriter::Blueprint v6(bool page1) {
  doswriter::Blueprint s;
  s.v6 = true;
  s.version = 0x0600;
  s.pageSize = 1024;
  s.recordLength = 30;
  s.segments = {segment(0, 4, 0x0100, 14), segment(4, 3, 0x03)};
  s.records = records(700, 30);
  s.deleteEvery = 4;
  s.currentHeaderOnPage1 = page1;
  return s;
}

doswriter::Blueprint v6Variable() {
  doswriter::Blueprint s = v6(true);
  s.variable = true;
  // The shorter fixed part still covers the inherited keys, which end at byte 7. The records have
  // to be made again to match it.
  s.recordLength = 16;
  s.records = records(250, 16, 3000);
  s.fragmentBytes = 200;
  s.deleteEvery = 9;
  return s;
}

doswriter::Blueprint v61Collations() {
  doswriter::Blueprint s = v6(false);
  s.version = 0x0610;
  s.pageSize = 4096;
  s.segments = {segment(0, 4, 0x0100, 14), segment(4, 6, 0x0421), segment(10, 6, 0x0423)};
  // The third segment uses the second sequence. Changing the weight of 'q' makes the two tables
  // differ in more than their names.
  s.segments[2].collation = 1;
  s.collations = {backwards("ALLCAPS"), backwards("LOWER")};
  s.collations[1].table['q'] = 0;
  return s;
}

// The two plain 6.0 entries differ only in the header page. Lambdas supply the argument that the
// table's function type has no place for.
const FormatCase kFormats[] = {
    {"pre-6.x fixed, deleted slots", pre6Fixed},
    {"pre-6.x variable, tails over fragments", pre6Variable},
    {"pre-6.x collating sequence, 512-byte pages", pre6Collation},
    {"6.0 current header on page 0", [] { return v6(false); }},
    {"6.0 current header on page 1", [] { return v6(true); }},
    {"6.0 variable, tails over fragments", v6Variable},
    {"6.1 two collating sequences, 4096-byte pages", v61Collations},
};

// What stat of the imported file says of a segment of the DOS file.
std::string segmentWords(const doswriter::Blueprint& blueprint, const doswriter::Segment& g) {
  // With a collating sequence, flag 0x400 no longer counts as case-insensitive: 0x0421 is expected
  // as acs=ALLCAPS with caseinsensitive=n. Positions are printed from 1, while the blueprint
  // counts offsets from 0.
  const bool alternate = (g.flags & 0x20) != 0;
  std::string acs;
  if (alternate) acs = " acs=" + blueprint.collations[blueprint.v6 ? g.collation : 0].name;
  return "position=" + std::to_string(g.offset + 1) + " length=" + std::to_string(g.length) +
         " duplicates=" + ((g.flags & 1) ? "y" : "n") +
         " modifiable=" + ((g.flags & 2) ? "y" : "n") +
         " type=" + ((g.flags & 0x100) ? "unsigned" : "string") +
         " caseinsensitive=" + ((g.flags & 0x400) && !alternate ? "y" : "n") + acs +
         " segment=" + ((g.flags & 0x10) ? "y" : "n");
}

TEST_F(ImportTest, ReaderFindsEveryLiveRecordOfBothFormats) {
  for (const FormatCase& c : kFormats) {
    const doswriter::Blueprint blueprint = c.blueprint();
    Records got;
    std::string reason;
    ASSERT_TRUE(readAll(write(blueprint), &got, &reason)) << c.name << ": " << reason;
    // Comparing the whole lists also checks the order, and one deleted, stale or zero slot taken
    // for a record would make them differ.
    EXPECT_EQ(blueprint.records, got) << c.name;
  }
}

TEST_F(ImportTest, ImportKeepsEveryRecordAndTheDefinition) {
  for (const FormatCase& c : kFormats) {
    const doswriter::Blueprint blueprint = c.blueprint();
    // The previous format's DEST.DAT has to go, or import would refuse to write.
    fs::remove(path("DEST.DAT"));
    write(blueprint);
    EXPECT_EQ(blueprint.records, imported()) << c.name;
    Result stat = run("stat DEST.DAT");
    EXPECT_NE(std::string::npos,
              stat.out.find("record length: " + std::to_string(blueprint.recordLength) + "\n"))
        << c.name;
    EXPECT_NE(std::string::npos,
              stat.out.find("page size: " + std::to_string(blueprint.pageSize) + "\n"))
        << c.name;
    EXPECT_NE(std::string::npos,
              stat.out.find(std::string("variable length: ") + (blueprint.variable ? "yes" : "no")))
        << c.name;
    // Each segment is looked for as a complete line of properties, so one wrong flag is enough to
    // fail; the output is shown then.
    for (const doswriter::Segment& g : blueprint.segments) {
      EXPECT_NE(std::string::npos, stat.out.find(segmentWords(blueprint, g))) << c.name << "\n"
                                                                         << stat.out;
    }
    EXPECT_EQ(0, run("check DEST.DAT").code) << c.name;
  }
}

// Slots are 2 + 8 = 10 bytes, 50 to a page, and the last slot of each full page is deleted. The
// 66000 records therefore take 1347 data pages; with the index page that makes 1348 logical pages,
// and at 126 per pair eleven pairs. Since the current copy alternates between pairs, a reader that
// takes the first or the second page throughout goes wrong.
TEST_F(ImportTest, ManyRecordsOverSeveralPageTablePairs) {
  doswriter::Blueprint s;
  s.v6 = true;
  s.version = 0x0600;
  s.pageSize = 512;
  s.recordLength = 8;
  s.segments = {segment(0, 4, 0x0100, 14)};
  s.records = records(66000, 8);  // 1320 data pages: eleven pairs of tables
  s.deleteEvery = 50;
  write(s);
  Records got = imported();
  // ASSERT on the size first, so that a lost page is reported by count and not by printing the
  // records.
  ASSERT_EQ(s.records.size(), got.size());
  EXPECT_EQ(s.records, got);
}

// 70000 is 0x11170, so the count in the header needs its high word: 1, then 0x1170. A reader that
// takes only the low word would expect 4464 records.
TEST_F(ImportTest, Pre6CountsAbove65535) {
  doswriter::Blueprint s;
  s.version = 4;
  s.pageSize = 4096;
  s.recordLength = 4;
  s.segments = {segment(0, 4, 0x0100, 14)};
  s.records = records(70000, 4);
  Records got;
  std::string reason;
  ASSERT_TRUE(readAll(write(s), &got, &reason)) << reason;
  EXPECT_EQ(s.records, got);
}

// The real file: 600 live records, 400 slots on the deleted-record chain,
// 100 records written into reused slots.
TEST_F(ImportTest, RealPre6SampleImportsItsLiveRecords) {
  Records got;
  std::string reason;
  dosfile::Definition def;
  ASSERT_TRUE(readAll(kSample, &got, &reason, &def)) << reason;
  EXPECT_EQ(1024, def.pageSize);
  EXPECT_EQ(64, def.recordLength);
  // Equal to the record length: no tail pointer and no duplicate key, so nothing follows the
  // record in its slot.
  EXPECT_EQ(64, def.physicalLength);
  EXPECT_EQ(600u, def.recordCount);
  ASSERT_EQ(1u, def.segments.size());
  EXPECT_EQ(0, def.segments[0].offset);
  EXPECT_EQ(4, def.segments[0].length);
  EXPECT_EQ(0, def.segments[0].flags);
  ASSERT_EQ(600u, got.size());
  auto id = [](const std::vector<uint8_t>& r) {
    // The top byte is cast before the shift, because shifting a set high bit into a signed int
    // would overflow.
    return r[0] | (r[1] << 8) | (r[2] << 16) | (static_cast<uint32_t>(r[3]) << 24);
  };
  std::set<uint32_t> ids;
  size_t reused = 0, at1100 = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    ids.insert(id(got[i]));
    const std::string text(got[i].begin() + 4, got[i].end());
    if (text.rfind("NewRec-", 0) == 0) ++reused;
    if (id(got[i]) == 1100) at1100 = i;
  }
  // A set of 600 ids from 600 records means that none was read twice.
  EXPECT_EQ(600u, ids.size());
  EXPECT_EQ(100u, reused);
  EXPECT_EQ(1u, id(got[0]));
  // Built from a char pointer, so it ends at the first zero byte; the text is shorter than the
  // space after the id.
  EXPECT_EQ("Record-0001-ABCDEFGHIJ", std::string(reinterpret_cast<const char*>(&got[0][4])));
  // Record 1100 was written into a reused slot, and its neighbours 801 and 803 show that records
  // come in slot order, not in id order. The check also keeps the index below from going under
  // zero.
  ASSERT_GT(at1100, 0u);
  EXPECT_EQ(801u, id(got[at1100 - 1]));
  EXPECT_EQ(803u, id(got[at1100 + 1]));

  fs::copy_file(kSample, path("SRC.DAT"));
  EXPECT_EQ(got, imported());
  // Reading by key 0 must reach as many records as reading in insertion order.
  EXPECT_EQ(got.size(), parseSequential(run("save DEST.DAT - 0").out).size());
  fs::remove(path("DEST.DAT"));
  EXPECT_EQ("DEST.DAT: 600 records imported from SRC.DAT (pre-6.x format, version byte 3)\n",
            run("import SRC.DAT DEST.DAT").out);
}

// Each case damages a good file; the import refuses it with one line that
// names SRC and the reason, exit 2, and leaves no DEST.
struct Refusal {
  const char* reason;
  std::function<doswriter::Blueprint()> blueprint;
  std::function<void(std::vector<uint8_t>&, const doswriter::Blueprint&)> damage;
};

// The byte offset of the current header, 0 or one page. Damage to the other copy would not be what
// the case is about.
size_t header(const doswriter::Blueprint& s) {
  return doswriter::currentHeaderPage(s) * s.pageSize;
}

// `reason` is a part of the expected message. The pre-6.x cases use plain offsets, as their header
// is at 0; the 6.x cases add header(s) to reach the current copy.
const Refusal kRefusals[] = {
    {"unknown header", pre6Fixed, [](auto& f, auto&) { f[1] = 'X'; }},
    {"version 0x0600", pre6Fixed, [](auto& f, auto&) { f[7] = 6; }},
    {"version 0x0800", [] { return v6(true); },
     [](auto& f, auto& s) { doswriter::put16(f, header(s) + 0x4A, 0x0800); }},
    {"version 0x0700 (not verified)", [] { return v6(false); },
     [](auto& f, auto& s) { doswriter::put16(f, header(s) + 0x4A, 0x0700); }},
    {"compressed records", pre6Fixed, [](auto& f, auto&) { f[0x106] |= 0x08; }},
    {"blank truncation", pre6Variable, [](auto& f, auto&) { f[0x38] = 0xFD; }},
    {"variable-tail allocation tables", [] { return v6(true); },
     [](auto& f, auto& s) { f[header(s) + 0x107] |= 0x08; }},
    {"marked inconsistent", pre6Fixed, [](auto& f, auto&) { doswriter::put16(f, 0x22, 0xFFFF); }},
    {"page size 1000", pre6Fixed, [](auto& f, auto&) { doswriter::put16(f, 0x08, 1000); }},
    {"unknown header word 0x4000", [] { return v6(false); },
     [](auto& f, auto& s) { doswriter::put16(f, header(s) + 0x0A, 0x4000); }},
    {"record slot of 41 bytes, expected 40", pre6Fixed,
     [](auto& f, auto&) { doswriter::put16(f, 0x18, 41); }},
    {"header count 501, 500 records found", pre6Fixed,
     [](auto& f, auto&) { doswriter::putWs32(f, 0x1A, 501); }},
    {"more records than the header's count 699", [] { return v6(true); },
     [](auto& f, auto& s) { doswriter::putWs32(f, header(s) + 0x1A, 699); }},
    {"deleted-record chain loops", pre6Fixed,
     [](auto& f, auto&) {  // the first slot on the chain points to itself
       // The head is a long with its high word first. For this file it is 27390, slot 619 on page
       // 26: 26 * 1024 + 6 + 19 * 40. It is a file offset and can be used directly to overwrite
       // the link in that slot.
       const uint32_t head = (static_cast<uint32_t>(f[0x10] | f[0x11] << 8) << 16) |
                             static_cast<uint32_t>(f[0x12] | f[0x13] << 8);
       doswriter::putWs32(f, head, head);
     }},
    {"deleted-record chain points outside the data pages", pre6Fixed,
     [](auto& f, auto& s) { doswriter::putWs32(f, 0x10, 2u * s.pageSize + 6); }},  // index page
    {"deleted-record chain points to 0x00000407", pre6Fixed,
     [](auto& f, auto&) { doswriter::putWs32(f, 0x10, 0x407); }},  // not a slot's start
    {"key table holds 1 keys, header 2", [] { return v6(false); },
     [](auto& f, auto& s) { f[header(s) + 0x76] = 1; }},
    {"page table pair 0 is not a page table", [] { return v6(false); },
     [](auto& f, auto& s) { f[2 * s.pageSize] = 'Q'; }},
    {"disagrees with the page table", [] { return v6(false); },
     [](auto& f, auto& s) {  // the data page the current table maps first names another page
       for (size_t p = 4; p * s.pageSize < f.size(); ++p) {
         // The word 0x8009 marks a current data page; stale copies have 0x8000. In this file page
         // 4 is a stale copy and page 5 the first match.
         if (f[p * s.pageSize + 1] == 'D' && f[p * s.pageSize + 5] == 0x80 &&
             f[p * s.pageSize + 4] == 0x09) {
           // Byte 2 is the low byte of the logical number, so page 1 now claims to be 65 while the
           // table still says 1.
           f[p * s.pageSize + 2] ^= 0x40;
           return;
         }
       }
     }},
    {"key 0: type float", [] { return v6(false); },
     [](auto& f, auto& s) {
       // Two steps lead to key 0: the header word at 0x78 gives the key table, and its first word
       // the key's blueprint. The type is at 0x1C of that.
       const size_t table = header(s) + (f[header(s) + 0x78] | (f[header(s) + 0x79] << 8));
       f[header(s) + (f[table] | (f[table + 1] << 8)) + 0x1C] = 2;
     }},
    {"key 1: null key",
     [] {
       doswriter::Blueprint s = pre6Fixed();
       // Here the blueprint itself asks for what import refuses, flag 0x08, so there is nothing to
       // damage afterwards.
       s.segments.push_back(segment(8, 2, 0x08));
       s.records = records(400, 40);
       return s;
     },
     [](auto&, auto&) {}},
};

TEST_F(ImportTest, RefusesWhatItCannotReadForCertain) {
  for (const Refusal& c : kRefusals) {
    const doswriter::Blueprint blueprint = c.blueprint();
    std::vector<uint8_t> bytes = doswriter::build(blueprint);
    c.damage(bytes, blueprint);
    doswriter::writeFile(path("SRC.DAT"), bytes);
    Result r = run("import SRC.DAT DEST.DAT");
    EXPECT_EQ(2, r.code) << c.reason;
    // rfind from position 0 finds only a match at the very start, so the message has to begin with
    // this text.
    EXPECT_EQ(0u, r.err.rfind("recutil: SRC.DAT: ", 0)) << c.reason << ": " << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.reason)) << c.reason << ": " << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    EXPECT_EQ(std::vector<std::string>{}, leftovers()) << c.reason;
    // After a failed case DEST.DAT may exist; removing it keeps the next case from failing for
    // that reason.
    fs::remove(path("DEST.DAT"));
  }
}

TEST_F(ImportTest, NeverOverwritesDest) {
  write(pre6Fixed());
  { std::ofstream(path("DEST.DAT")) << "mine"; }
  // The stream above lives in its own block, so its text is on disk before the command starts.
  Result r = run("import SRC.DAT DEST.DAT");
  EXPECT_EQ(2, r.code);
  EXPECT_EQ("recutil: DEST.DAT: exists; not overwritten\n", r.err);
  EXPECT_EQ("mine", slurp(path("DEST.DAT")));
}

TEST_F(ImportTest, KeysOrderedAsTheRecordManagerOrdersThem) {
  // Key 0 signed integer (4 bytes), key 1 unsigned binary (2), key 2
  // descending string, key 3 the backward collating sequence.
  doswriter::Blueprint s;
  s.version = 4;
  s.recordLength = 16;
  s.segments = {segment(0, 4, 0x0101, 1), segment(4, 2, 0x0101, 14), segment(6, 4, 0x41),
                segment(10, 4, 0x21)};
  s.collations = {backwards("BACKWARD")};
  // Chosen so that the orders differ. As signed integers: -70000, -300, -1, 0, 1, 2, 5, 70000. Key
  // 1 takes the low 16 bits, where 70000 is 4464, -70000 is 61072, -300 is 65236 and -1 is 65535,
  // so the order becomes 0, 1, 2, 5, 4464, 61072, 65236, 65535.
  const int32_t values[] = {5, -1, 70000, -300, 0, 2, -70000, 1};
  for (size_t i = 0; i < std::size(values); ++i) {
    std::vector<uint8_t> r(16, 'M');
    std::memcpy(r.data(), &values[i], 4);
    const uint16_t u = static_cast<uint16_t>(values[i]);
    std::memcpy(r.data() + 4, &u, 2);
    // Keys 2 and 3 get the letters A to H in insertion order, and both must come back from H to A:
    // one by the descending flag, the other by the sequence.
    r[6] = r[10] = static_cast<uint8_t>('A' + i);
    s.records.push_back(r);
  }
  write(s);
  // The key checks below start from these records, so the test stops here if the import itself
  // changed them.
  ASSERT_EQ(s.records, imported());
  auto keyOrder = [&](int key, auto less) {
    Records expected = s.records;
    // Stable, so records with equal keys would keep their insertion order.
    std::stable_sort(expected.begin(), expected.end(), less);
    EXPECT_EQ(expected, parseSequential(run("save DEST.DAT - " + std::to_string(key)).out))
        << "key " << key;
  };
  auto i32 = [](const std::vector<uint8_t>& r) {
    int32_t v;
    std::memcpy(&v, r.data(), 4);
    return v;
  };
  auto u16 = [](const std::vector<uint8_t>& r) { return r[4] | (r[5] << 8); };
  keyOrder(0, [&](auto& a, auto& b) { return i32(a) < i32(b); });
  keyOrder(1, [&](auto& a, auto& b) { return u16(a) < u16(b); });
  keyOrder(2, [](auto& a, auto& b) { return a[6] > b[6]; });
  keyOrder(3, [](auto& a, auto& b) { return a[10] > b[10]; });  // backwards: H before A
}

TEST_F(ImportTest, DataOnlyTakesAnyKeysAndDescribeNamesThem) {
  doswriter::Blueprint s = v6(false);
  // The third key, number 2 in the messages. Only the definition changes; the records are those of
  // v6().
  s.segments.push_back(segment(8, 4, 0x0100, 2));  // a float key
  write(s);
  Result refused = run("import SRC.DAT DEST.DAT");
  EXPECT_EQ(2, refused.code);
  EXPECT_EQ("recutil: SRC.DAT: key 2: type float\n", refused.err);
  // Without keys to build, the same file can be read: the records go to a file and, with "-", to
  // standard output.
  Result data = run("import --data-only SRC.DAT OUT.SEQ");
  EXPECT_EQ(0, data.code) << data.err;
  EXPECT_EQ(s.records, parseSequential(slurp(path("OUT.SEQ"))));
  EXPECT_EQ(s.records, parseSequential(run("import --data-only SRC.DAT -").out));
  Result describe = run("import --describe SRC.DAT");
  // Describe succeeds and still prints the float key, while the warning on standard error tells
  // that import would refuse it.
  EXPECT_EQ(0, describe.code);
  EXPECT_EQ(
      "record=30 variable=n page=1024 key=3\n"
      "position=1 length=4 duplicates=n modifiable=n type=unsigned caseinsensitive=n segment=n\n"
      "position=5 length=3 duplicates=y modifiable=y type=string caseinsensitive=n segment=n\n"
      "position=9 length=4 duplicates=n modifiable=n type=float caseinsensitive=n segment=n\n",
      describe.out);
  EXPECT_EQ("recutil: SRC.DAT: key 2: type float: import refuses it\n", describe.err);
}

TEST_F(ImportTest, StatAndCheckSayWhatADosFileIs) {
  write(v61Collations());
  for (const char* command : {"stat", "check", "save"}) {
    // Only "save" has 'a' as its second letter; it alone needs an output argument.
    Result r = run(std::string(command) + " SRC.DAT" + (command[1] == 'a' ? " -" : ""));
    EXPECT_EQ(2, r.code) << command;
    EXPECT_EQ(
        "recutil: SRC.DAT: a data file of the DOS record manager (6.x format, version 0x0610); "
        "recutil import converts it\n",
        r.err)
        << command;
  }
  doswriter::Blueprint future = v6(true);
  std::vector<uint8_t> bytes = doswriter::build(future);
  // An unknown version changes the end of the message: it gives the reason for the refusal instead
  // of naming import as the way to convert.
  doswriter::put16(bytes, header(future) + 0x4A, 0x0900);
  doswriter::writeFile(path("SRC.DAT"), bytes);
  EXPECT_EQ(
      "recutil: SRC.DAT: a data file of the DOS record manager (6.x format, version 0x0900); "
      "recutil import refuses it: version 0x0900\n",
      run("stat SRC.DAT").err);
}

// The DOS file of one of the BBS databases: the layout mkbbs makes, with
// the records `recutil save` gives.
doswriter::Blueprint bbsBlueprint(const recman::FileDef& def, const Records& rows) {
  doswriter::Blueprint s;
  s.recordLength = def.recordLength;
  s.pageSize = def.pageSize;
  for (const recman::SegmentDef& g : def.segments) {
    // Positions count from 1 there and offsets from 0 here. The mask 0x13 keeps duplicates,
    // modifiable and the join flag and drops the others.
    s.segments.push_back(segment(static_cast<uint16_t>(g.position - 1), g.length, g.flags & 0x13));
  }
  s.records = rows;
  return s;
}

// A sysop's first run: the three files of a DOS BBS, converted with three
// commands, give sh_sw the same report and the same removals as the
// databases they came from.
TEST_F(ImportTest, SysopConvertsTheThreeFilesAndRunsTheSweep) {
  const std::string bin = SHSW_BIN_DIR;
  ASSERT_EQ(0, std::system((bin + "/mkbbs " + path("A") +
                            " --files 300 --libraries 5 --seed 4"
                            " >/dev/null")
                               .c_str()));
  // B starts as an exact copy of A, so any later difference comes from the converted databases.
  fs::copy(path("A"), path("B"), fs::copy_options::recursive);
  fs::create_directory(path("B/dos"));
  // The three files cover both formats and, for 6.x, both places of the current header; page1
  // means nothing for the pre-6.x one.
  const struct {
    const char* name;
    recman::FileDef def;
    bool v6, page1;
  } files[] = {{"GALFILF.DAT", bbs::fileDef(), true, true},
               {"GALFILL.DAT", bbs::libraryDef(), false, false},
               {"GALFILK.DAT", bbs::keywordDef(), true, false}};
  for (const auto& f : files) {
    fs::remove(path(std::string("B/") + f.name));
    // Saved from A, in insertion order, since B's file has just been removed to make room for the
    // import.
    Result saved = run(std::string("save A/") + f.name + " -");
    ASSERT_EQ(0, saved.code) << saved.err;
    doswriter::Blueprint blueprint = bbsBlueprint(f.def, parseSequential(saved.out));
    blueprint.v6 = f.v6;
    blueprint.version = f.v6 ? 0x0600 : 4;
    blueprint.currentHeaderOnPage1 = f.page1;
    write(blueprint, std::string("B/dos/") + f.name);
    Result r = run(std::string("import B/dos/") + f.name + " B/" + f.name);
    ASSERT_EQ(0, r.code) << f.name << ": " << r.err;
  }
  auto sweep = [&](const std::string& bbs, const std::string& args) {
    return shell(bbs, bin + "/sh_sw " + args);
  };
  // The runs follow one another on the same folders, so each starts from what the one before left;
  // a removal in only one of them also shows in later reports.
  for (const char* args : {"-d -a -t -A 365", "-K -D 5 -A 365", "-d"}) {
    Result a = sweep("A", args), b = sweep("B", args);
    EXPECT_EQ(0, b.code) << args << ": " << b.err;
    EXPECT_EQ(a.out, b.out) << args;
  }
  // The same disk files are left in both.
  auto diskFiles = [&](const std::string& bbs) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(path(bbs))) {
      const std::string relative = fs::relative(e.path(), path(bbs)).string();
      // Database files are left out, B/dos included, because only the disk files are compared
      // here.
      if (e.is_regular_file() && relative.find(".DAT") == std::string::npos) names.insert(relative);
    }
    return names;
  };
  // Fewer than the 300 files asked of mkbbs must be left, so two untouched folders would not pass
  // merely by being equal.
  EXPECT_LT(diskFiles("A").size(), 300u);
  EXPECT_EQ(diskFiles("A"), diskFiles("B"));
}

}  // namespace
