// recutil run as a program on temporary files: round trips, key orders,
// stat lines, refusals, exit codes, a load killed part way, and a save
// killed part way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// SHSW_BIN_DIR comes from the build as a string literal. The path has to be absolute: run() and
// the forked child both change to the test directory before they start the program.
const std::string kRecutil = std::string(SHSW_BIN_DIR) + "/recutil";

// What one run left behind: code is the exit code, or -1 when the shell did not exit normally; out
// and err are the full text of the two streams.
struct Result {
  int code;
  std::string out, err;
};

// Reads in binary so that CR LF and Ctrl-Z come back byte for byte. A file that cannot be opened
// reads as an empty string, so an empty result does not prove that the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// bytes are on file before the next run() starts a program that reads them.
void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// A fresh fixture, and so a fresh directory, serves each test; file names in the tests are
// relative to that directory.
class RecutilTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/recutil_test_XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the program through the shell, which splits args at blanks; nothing is quoted. Standard
  // input is /dev/null unless a file is named, so a command reading "-" cannot wait on the
  // terminal. out.txt and err.txt are rewritten on each call, which is why the result carries
  // copies of them.
  Result run(const std::string& args, const std::string& stdinFile = "") {
    const std::string cmd = "cd " + dir_.string() + " && " + kRecutil + " " + args +
                            (stdinFile.empty() ? " </dev/null" : " <" + stdinFile) +
                            " >out.txt 2>err.txt";
    int status = std::system(cmd.c_str());
    // std::system returns a wait status, not an exit code, so it has to be unpacked. -1 matches
    // none of the codes the tests expect.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir_ / "out.txt"),
            slurp(dir_ / "err.txt")};
  }

  // Records of 8 bytes: name (1-4, duplicates, case-insensitive), id (5-8).
  void makeFile(const std::string& name = "F.DAT") {
    // Positions count from 1: bytes 1-4 are key 0 and bytes 5-8 are key 1, which together fill the
    // 8 byte record. Key 1 leaves out duplicates=, which means n, so a repeated id is refused.
    write(dir_ / "d.txt",
          "record=8 key=2\n"
          "position=1 length=4 duplicates=y caseinsensitive=y segment=n\n"
          "position=5 length=4 segment=n\n");
    // A failed ASSERT here returns from makeFile alone; the calling test runs on with the failure
    // recorded.
    ASSERT_EQ(0, run("create " + name + " d.txt").code);
  }

  fs::path dir_;
};

// Each record is its length, a comma, its bytes and CR LF. The names are out of order while the
// ids rise, so key 0 and key 1 give different orders. AAAA and aaaa are one value to the
// case-insensitive key 0.
const char kRecords[] =
    "8,bbbb0001\r\n"
    "8,AAAA0002\r\n"
    "8,aaaa0003\r\n"
    "8,cccc0004\r\n";

TEST_F(RecutilTest, RoundTripKeepsRecordsAndOrder) {
  makeFile();
  // A Ctrl-Z after the last record ends the input and is not counted as a record. The save below
  // does not write it back.
  write(dir_ / "in.seq", std::string(kRecords) + "\x1A");
  Result loaded = run("load F.DAT in.seq");
  ASSERT_EQ(0, loaded.code);
  EXPECT_EQ("F.DAT: 4 records loaded; the file holds 4\n", loaded.out);
  ASSERT_EQ(0, run("save F.DAT out.seq").code);
  EXPECT_EQ(kRecords, slurp(dir_ / "out.seq"));
  Result byName = run("save F.DAT - 0");
  EXPECT_EQ(0, byName.code);
  // Along key 0 the two names that are equal without case come out in the order they were loaded,
  // 0002 before 0003.
  EXPECT_EQ("8,AAAA0002\r\n8,aaaa0003\r\n8,bbbb0001\r\n8,cccc0004\r\n", byName.out);
  // Saved records load into a fresh file and save the same.
  makeFile("G.DAT");
  // The "-" makes load read standard input, which run() connects to the file saved above.
  ASSERT_EQ(0, run("load G.DAT -", "out.seq").code);
  EXPECT_EQ(kRecords, run("save G.DAT -").out);
  EXPECT_EQ(0, run("check G.DAT").code);
  // A load into a file that holds records adds to them.
  write(dir_ / "more.seq", "8,dddd0005\r\n");
  EXPECT_EQ("G.DAT: 1 record loaded; the file holds 5\n", run("load G.DAT more.seq").out);
  EXPECT_EQ(std::string(kRecords) + "8,dddd0005\r\n", run("save G.DAT -").out);
}

// describe writes a description that create takes, for a file of the same
// layout: every word, so that a description of the copy reads the same.
TEST_F(RecutilTest, DescribeMakesAFileOfTheSameLayout) {
  // The four layouts cover fixed and variable records, segmented keys, and string, zstring and
  // numeric types. In the third, segment=y joins position=3 and position=9 into one key, so four
  // segments make the three keys of key=3.
  const char* descriptions[] = {
      "record=8 key=2 position=1 length=4 duplicates=y caseinsensitive=y position=5 length=4",
      "record=35 key=2 position=23 length=13 duplicates=y\n"
      "position=1 length=13 duplicates=y segment=y position=14 length=9 duplicates=y",
      "record=20 variable=y page=1024 key=3 position=1 length=2 modifiable=y\n"
      "position=3 length=6 type=zstring duplicates=y modifiable=y segment=y\n"
      "position=9 length=2 caseinsensitive=y duplicates=y modifiable=y\n"
      "position=11 length=10 type=zstring caseinsensitive=y",
      "record=16 key=3 position=1 length=4 type=integer duplicates=y descending=y\n"
      "position=5 length=2 type=unsigned segment=y position=7 length=8 type=autoincrement\n"
      "position=15 length=1 type=integer",
  };
  for (const char* text : descriptions) {
    // create refuses to write over a database, so the files of the previous layout have to go
    // first.
    fs::remove(dir_ / "A.DAT");
    fs::remove(dir_ / "B.DAT");
    write(dir_ / "a.txt", text);
    ASSERT_EQ(0, run("create A.DAT a.txt").code) << text;
    Result described = run("describe A.DAT");
    ASSERT_EQ(0, described.code) << text << described.err;
    write(dir_ / "b.txt", described.out);
    ASSERT_EQ(0, run("create B.DAT b.txt").code) << described.out;
    // Both files are empty, so their record and unique counts agree and a difference can come from
    // the layout alone.
    EXPECT_EQ(run("stat A.DAT").out, run("stat B.DAT").out) << described.out;
    EXPECT_EQ(described.out, run("describe B.DAT").out) << text;
  }
  // The text is pinned once in full, because the loop above would also pass if describe left the
  // same word out both times. Words missing from the input appear with their defaults: variable=n,
  // page=4096, modifiable=n, type=string.
  EXPECT_EQ(
      "record=8 variable=n page=4096 key=2\n"
      "position=1 length=4 duplicates=y modifiable=n type=string caseinsensitive=y segment=n\n"
      "position=5 length=4 duplicates=n modifiable=n type=string caseinsensitive=n segment=n\n",
      [&] {
        write(dir_ / "a.txt", descriptions[0]);
        // A.DAT still has the last layout of the loop.
        fs::remove(dir_ / "A.DAT");
        run("create A.DAT a.txt");
        return run("describe A.DAT").out;
      }());
}

// backup makes a sound copy holding the same records, and never writes
// over a file that is there, the database itself included.
TEST_F(RecutilTest, BackupCopiesAndNeverOverwrites) {
  makeFile();
  write(dir_ / "in.seq", kRecords);
  ASSERT_EQ(0, run("load F.DAT in.seq").code);
  const std::string before = slurp(dir_ / "F.DAT");
  Result made = run("backup F.DAT COPY.DAT");
  ASSERT_EQ(0, made.code) << made.err;
  EXPECT_EQ(kRecords, run("save COPY.DAT -").out);
  EXPECT_EQ(0, run("check COPY.DAT").code);
  EXPECT_EQ(run("describe F.DAT").out, run("describe COPY.DAT").out);
  write(dir_ / "taken", "keep me");
  // An existing file that is no database and one that is a database get different messages. The
  // later rows fail on the source or on the target's directory, and must not leave a NEW.DAT
  // behind.
  struct {
    const char* args;
    const char* error;
  } refusals[] = {
      {"backup F.DAT taken", "recutil: taken: exists; not overwritten\n"},
      {"backup F.DAT F.DAT", "recutil: F.DAT: is a record manager database; not written\n"},
      {"backup F.DAT COPY.DAT", "recutil: COPY.DAT: is a record manager database; not written\n"},
      {"backup NONE.DAT NEW.DAT",
       "recutil: NONE.DAT: backup to NEW.DAT: status 12 (file not found): No such file or directory\n"},
      {"backup taken NEW.DAT",
       "recutil: taken: backup to NEW.DAT: status 30 (not a record manager file)\n"},
      {"backup F.DAT nodir/NEW.DAT",
       "recutil: F.DAT: backup to nodir/NEW.DAT: status 25 (create error): nodir: No such file or directory\n"},
  };
  for (const auto& r : refusals) {
    Result refused = run(r.args);
    EXPECT_EQ(2, refused.code) << r.args;
    EXPECT_EQ(r.error, refused.err) << r.args;
  }
  EXPECT_EQ("keep me", slurp(dir_ / "taken"));
  EXPECT_EQ(before, slurp(dir_ / "F.DAT"));
  EXPECT_FALSE(fs::exists(dir_ / "NEW.DAT"));
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename());
  // The whole directory is compared, so a temporary file left by a refused backup would show up
  // here as well.
  EXPECT_EQ((std::set<std::string>{"COPY.DAT", "F.DAT", "d.txt", "err.txt", "in.seq", "out.txt",
                                   "taken"}),
            names);
}

// Record bytes are taken by count: CR, LF, zero and Ctrl-Z bytes inside a
// record survive; a blank may stand for the comma.
TEST_F(RecutilTest, RecordsWithAnyBytes) {
  // With variable=y the 4 is the shortest record allowed, and the key lies within those 4 bytes.
  // Records of 4, 5 and 300 bytes therefore all fit this file.
  write(dir_ / "d.txt", "record=4 variable=y key=1 position=1 length=4 duplicates=y segment=n");
  ASSERT_EQ(0, run("create V.DAT d.txt").code);
  std::string withBlank, withComma;
  for (int len : {4, 5, 300}) {
    std::string r(static_cast<size_t>(len), '\0');
    // 37 is odd, so i * 37 runs through all 256 byte values before it repeats; the 300 byte record
    // holds every one of them, even after its first four bytes are replaced.
    for (int i = 0; i < len; ++i) r[static_cast<size_t>(i)] = static_cast<char>((i * 37 + len) & 0xFF);
    // Lengths 4, 5 and 300 give the letters e, f and o (300 % 26 is 14).
    r[0] = static_cast<char>('a' + len % 26);  // key order = insertion order
    // In the 4 byte record these three bytes are the rest of it: CR, LF and Ctrl-Z, directly
    // before the real CR LF. A reader that looked for line ends instead of counting would stop too
    // early.
    r[1] = '\r';
    r[2] = '\n';
    r[3] = '\x1A';
    withBlank += std::to_string(len) + " " + r + "\r\n";
    withComma += std::to_string(len) + "," + r + "\r\n";
  }
  write(dir_ / "in.seq", withBlank);
  ASSERT_EQ(0, run("load V.DAT in.seq").code);
  EXPECT_EQ(withComma, run("save V.DAT -").out);
}

TEST_F(RecutilTest, StatLines) {
  makeFile();
  write(dir_ / "in.seq", kRecords);
  ASSERT_EQ(0, run("load F.DAT in.seq").code);
  Result r = run("stat F.DAT");
  EXPECT_EQ(0, r.code);
  // Key 0 has 3 unique values for 4 records because AAAA and aaaa count as one. Key 1 holds four
  // different ids.
  EXPECT_EQ(
      "record length: 8\n"
      "page size: 4096\n"
      "variable length: no\n"
      "records: 4\n"
      "keys: 2\n"
      "key 0 segment 0: position=1 length=4 duplicates=y modifiable=n type=string "
      "caseinsensitive=y segment=n unique=3\n"
      "key 1 segment 0: position=5 length=4 duplicates=n modifiable=n type=string "
      "caseinsensitive=n segment=n unique=4\n",
      r.out);
}

TEST_F(RecutilTest, LoadIsAllOrNothing) {
  makeFile();
  // In all rows but the last the first record is good, so an empty file afterwards shows that it
  // was taken back. In the second row a length of 7 takes bbbb000, and the 2 stands where CR
  // should be. Too long a record is refused while reading in.seq, too short a one by the record
  // manager with status 22.
  struct {
    const char* input;
    const char* error;
  } cases[] = {
      {"8,aaaa0001\r\n8,bbbb0001\r\n", "recutil: F.DAT: record 2 refused, nothing loaded: status 5 (duplicate key)\n"},
      {"8,aaaa0001\r\n7,bbbb0002\r\n", "recutil: in.seq: record 2: no CR LF after the record; nothing loaded\n"},
      {"8,aaaa0001\r\n9,bbbb00023\r\n", "recutil: in.seq: record 2: 9 bytes; the file's records have 8; nothing loaded\n"},
      {"8,aaaa0001\r\nx,bbbb0002\r\n", "recutil: in.seq: record 2: no record length; nothing loaded\n"},
      {"8,aaaa0001\r\n8;bbbb0002\r\n", "recutil: in.seq: record 2: no comma after the length; nothing loaded\n"},
      {"8,aaaa0001\r\n20,bbbb0002\r\n", "recutil: in.seq: record 2: ends inside the record; nothing loaded\n"},
      {"4,aaaa\r\n", "recutil: F.DAT: record 1 refused, nothing loaded: status 22 (data buffer too short)\n"},
  };
  for (const auto& c : cases) {
    write(dir_ / "in.seq", c.input);
    Result r = run("load F.DAT in.seq");
    EXPECT_EQ(2, r.code) << c.input;
    EXPECT_EQ(c.error, r.err) << c.input;
    // The file must be empty again after each case, which also lets the next case start from the
    // same state.
    EXPECT_EQ("", run("save F.DAT -").out) << c.input;
  }
}

// segment= may be left out where a key has one segment, or after the last
// segment of a key.
TEST_F(RecutilTest, SegmentWordMayBeLeftOut) {
  // Key 0 is bytes 23-35. Key 1 is bytes 1-13 followed by 14-22, joined by segment=y; the last
  // line has no segment= and so ends the key.
  write(dir_ / "k.txt",
        "record=35 key=2\n"
        "position=23 length=13 duplicates=y\n"
        "position=1 length=13 duplicates=y segment=y\n"
        "position=14 length=9 duplicates=y\n");
  ASSERT_EQ(0, run("create K.DAT k.txt").code);
  Result stat = run("stat K.DAT");
  EXPECT_NE(std::string::npos, stat.out.find("keys: 2\n")) << stat.out;
  EXPECT_NE(std::string::npos,
            stat.out.find("key 1 segment 0: position=1 length=13 duplicates=y modifiable=n "
                          "type=string caseinsensitive=n segment=y"))
      << stat.out;
  EXPECT_NE(std::string::npos, stat.out.find("key 1 segment 1: position=14 length=9")) << stat.out;
}

TEST_F(RecutilTest, DescriptionRefusals) {
  // Words are counted from 1 over the whole text. A fault that shows only when a segment is
  // complete is reported at its segment= word if it has one, otherwise at its position= word:
  // compare the two numeric key rows, word 6 and word 3. Position 5 with length 5 would reach byte
  // 9 of an 8 byte record.
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"record=8 key=1 position=1 lenght=9 segment=n", "word 4 'lenght=9': unknown word"},
      {"record=8 key=1 position=5 length=5 segment=n", "word 4 'length=5': segment outside the record"},
      {"record=8 key=2 position=1 length=4 segment=n", "word 2 'key=2': 1 keys described"},
      {"record=8 key=1 position=1 length=4 segment=n position=5 length=1 segment=n",
       "word 8 'segment=n': more keys than key=1"},
      {"record=8 key=1 position=1", "word 3 'position=1': segment without length="},
      {"record=8 key=1 position=1 length=4 segment=y", "end of description: last key ends with segment=y"},
      {"key=1 position=1 length=4 segment=n", "word 2 'position=1': record= must come first"},
      {"record=8 key=1 position=1 length=4 type=float segment=n",
       "word 5 'type=float': type string, zstring, integer, unsigned or autoincrement"},
      {"record=8 key=1 position=1 length=3 type=integer segment=n",
       "word 6 'segment=n': an integer key has length 1, 2, 4 or 8"},
      {"record=8 key=1 position=1 length=4 type=unsigned caseinsensitive=y",
       "word 3 'position=1': case or acs= on a numeric key"},
      {"record=8 key=1 position=1 length=4 acs=none.acs segment=n",
       "word 5 'acs=none.acs': not a collating sequence file (265 bytes, 0xAC first)"},
      {"record=8 key=1 position=1 length=4 duplicates=maybe segment=n", "word 5 'duplicates=maybe': y or n"},
      {"record=8 page=1000 key=1", "word 2 'page=1000': page size a multiple of 512 from 512 to 4096"},
      {"record=8 key=1 junk", "word 3 'junk': not a name=value word"},
      {"record=8 key=1 position=1 length=2 duplicates=y segment=y position=3 length=2 segment=n",
       "word 9 'segment=n': segments of one key disagree on duplicates or modifiable"},
      {"", "end of description: no record="},
  };
  for (const auto& c : cases) {
    write(dir_ / "desc.txt", c.text);
    Result r = run("create N.DAT desc.txt");
    EXPECT_EQ(2, r.code) << c.text;
    EXPECT_EQ(std::string("recutil: desc.txt: ") + c.error + "\n", r.err) << c.text;
    // A refused description must not leave a file; one left here would also make the next create
    // fail with another message.
    EXPECT_FALSE(fs::exists(dir_ / "N.DAT")) << c.text;
  }
}

TEST_F(RecutilTest, ExitCodesAndRefusals) {
  makeFile();
  const std::string before = slurp(dir_ / "F.DAT");
  Result again = run("create F.DAT d.txt");
  EXPECT_EQ(2, again.code);
  EXPECT_EQ("recutil: F.DAT: is a record manager database; not written\n", again.err);
  EXPECT_EQ(before, slurp(dir_ / "F.DAT"));
  Result missing = run("stat NONE.DAT");
  EXPECT_EQ(2, missing.code);
  EXPECT_EQ("recutil: NONE.DAT: open: status 12 (file not found): No such file or directory\n", missing.err);
  EXPECT_EQ(2, run("check NONE.DAT").code);
  EXPECT_EQ(2, run("load F.DAT none.seq").code);
  write(dir_ / "TEXT.DAT", "not a database\r\n");
  Result text = run("check TEXT.DAT");
  EXPECT_EQ(2, text.code);
  EXPECT_NE(std::string::npos, text.err.find("status 30")) << text.err;
  // A save replaces an older save, but never writes over the database.
  write(dir_ / "taken.seq", "x");
  // No records were loaded into F.DAT in this test, so the save is empty and the old "x" must be
  // gone.
  EXPECT_EQ(0, run("save F.DAT taken.seq").code);
  EXPECT_EQ(run("save F.DAT -").out, slurp(dir_ / "taken.seq"));
  Result onto = run("save F.DAT F.DAT");
  EXPECT_EQ(2, onto.code);
  EXPECT_EQ("recutil: F.DAT: is the database file; not written\n", onto.err);
  EXPECT_EQ(before, slurp(dir_ / "F.DAT"));
  // 5 is within the 0 to 23 that the command line accepts, but the file has two keys. The refusal
  // therefore comes from the record manager, with exit code 2 and not the 1 of a usage fault.
  Result badKey = run("save F.DAT - 5");
  EXPECT_EQ(2, badKey.code);
  EXPECT_NE(std::string::npos, badKey.err.find("status 6")) << badKey.err;
}

// The command line's usage faults: one line naming what is wrong with a hint
// to the command's --help, exit 1, before any file is touched. Help on every
// command and the version are in tests/cli/tools_command_line_test.cpp.
TEST_F(RecutilTest, CommandLineForms) {
  makeFile();
  write(dir_ / "in.seq", kRecords);
  ASSERT_EQ(0, run("load F.DAT in.seq").code);
  const std::string before = slurp(dir_ / "F.DAT");
  // Some rows name files that do not exist, such as a and b. They still get the usage message and
  // exit code 1, not the status 12 and exit code 2 of a missing file.
  const struct {
    const char* args;
    int code;
    const char* err;  // the whole of standard error
  } cases[] = {
      {"", 1, "recutil: A subcommand is required\ntry 'recutil --help'\n"},
      {"frob F.DAT", 1, "recutil: unknown command frob\ntry 'recutil --help'\n"},
      {"--bogus", 1, "recutil: unknown option --bogus\ntry 'recutil --help'\n"},
      {"stat", 1, "recutil: FILE is required\ntry 'recutil stat --help'\n"},
      {"stat a b", 1, "recutil: The following argument was not expected: b\ntry 'recutil stat --help'\n"},
      {"stat --bogus F.DAT", 1,
       "recutil: unknown option --bogus\ntry 'recutil stat --help'\n"},
      {"load F.DAT", 1, "recutil: SEQUENTIAL is required\ntry 'recutil load --help'\n"},
      {"create F.DAT", 1, "recutil: DESCRIPTION is required\ntry 'recutil create --help'\n"},
      {"backup F.DAT", 1, "recutil: COPY is required\ntry 'recutil backup --help'\n"},
      {"backup F.DAT a b", 1,
       "recutil: The following argument was not expected: b\ntry 'recutil backup --help'\n"},
      {"describe", 1, "recutil: FILE is required\ntry 'recutil describe --help'\n"},
      {"check", 1, "recutil: FILE is required\ntry 'recutil check --help'\n"},
      {"save F.DAT - x", 1,
       "recutil: KEY: needs a whole number from 0 to 23, not 'x'\ntry 'recutil save --help'\n"},
      {"save F.DAT - 24", 1,
       "recutil: KEY: needs a whole number from 0 to 23, not '24'\ntry 'recutil save --help'\n"},
      {"compact F.DAT --key=0x1", 1,
       "recutil: --key: needs a whole number from 0 to 23, not '0x1'\ntry 'recutil compact --help'\n"},
      {"compact F.DAT --key", 1, "recutil: --key: 1 required N missing\ntry 'recutil compact --help'\n"},
      {"import", 1, "recutil: SRC is required\ntry 'recutil import --help'\n"},
      {"import A.DAT", 1, "recutil: DEST is required\ntry 'recutil import --help'\n"},
      {"import --data-only A.DAT", 1, "recutil: SEQUENTIAL is required\ntry 'recutil import --help'\n"},
      {"import --describe A.DAT B.DAT", 1,
       "recutil: --describe takes SRC alone\ntry 'recutil import --help'\n"},
      {"import --describe --data-only A.DAT", 1,
       "recutil: --data-only excludes --describe\ntry 'recutil import --help'\n"},
  };
  for (const auto& c : cases) {
    Result r = run(c.args);
    EXPECT_EQ(c.code, r.code) << c.args;
    EXPECT_EQ(c.err, r.err) << c.args;
  }
  EXPECT_EQ(before, slurp(dir_ / "F.DAT"));
}

// The key of save and compact, attached or separate, as decimal digits.
TEST_F(RecutilTest, KeyValuesAttachedOrSeparate) {
  makeFile();
  write(dir_ / "in.seq", kRecords);
  ASSERT_EQ(0, run("load F.DAT in.seq").code);
  const std::string byName = run("save F.DAT - 0").out;
  const std::string byId = run("save F.DAT - 1").out;
  // The checks on key 1 mean something only if the two orders differ, so the test stops here when
  // they do not.
  ASSERT_NE(byName, byId);
  EXPECT_EQ(byId, run("save F.DAT - 01").out);  // 01 is one, not an octal number
  for (const char* form : {"--key=1", "--key 1", "--key 01"}) {
    Result r = run(std::string("compact F.DAT ") + form);
    EXPECT_EQ(0, r.code) << form << r.err;
  }
  // 23 passes the command line's range but is no key of this file, so the exit code is 2. The
  // records must read the same along key 1 afterwards.
  Result wrongKey = run("compact F.DAT --key=23");
  EXPECT_EQ(2, wrongKey.code) << wrongKey.err;
  EXPECT_EQ(byId, run("save F.DAT - 1").out);
}

// A load killed part way leaves a sound file with all records or none.
TEST_F(RecutilTest, LoadKilledPartWay) {
  // 200000 records of 1007 bytes make an input of about 200 MB, meant to keep the load busy past
  // the moment of the kill.
  write(dir_ / "d.txt", "record=1007 key=1 position=1 length=12 duplicates=y segment=n");
  ASSERT_EQ(0, run("create BIG.DAT d.txt").code);
  {
    std::ofstream out(dir_ / "big.seq", std::ios::binary);
    std::string r(1007, 'r');
    for (int i = 0; i < 200000; ++i) {
      // The sum has 12 digits for every i, exactly the key length. The remainder scatters the keys
      // instead of letting them rise: i = 1 gives 7919, while i = 127 gives 1005713 - 1000003 =
      // 5710.
      std::string id = std::to_string(100000000000LL + (i * 7919LL) % 1000003);
      std::copy(id.begin(), id.end(), r.begin());
      out << "1007," << r << "\r\n";
    }
  }
  // run() is not used here because the kill needs the process id of recutil itself; std::system
  // would put a shell in between and does not return until the program ends.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // _exit and not exit: the child is a copy of the test program and must not flush its buffers
    // or run its exit handlers. 99 and 98 tell a failed chdir from a failed execl.
    if (chdir(dir_.c_str()) != 0) _exit(99);
    freopen("/dev/null", "w", stderr);
    execl(kRecutil.c_str(), "recutil", "load", "BIG.DAT", "big.seq", static_cast<char*>(nullptr));
    _exit(98);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // If the load has already ended, the child stays a zombie until waitpid, so its number cannot
  // belong to another process and the signal does nothing.
  kill(child, SIGKILL);
  int status = 0;
  // Waiting first makes sure the killed process is gone, with its file locks, before check opens
  // the file.
  waitpid(child, &status, 0);
  Result check = run("check BIG.DAT");
  EXPECT_EQ(0, check.code) << check.err;
  Result stat = run("stat BIG.DAT");
  const bool none = stat.out.find("records: 0\n") != std::string::npos;
  const bool all = stat.out.find("records: 200000\n") != std::string::npos;
  EXPECT_TRUE(none || all) << stat.out;
  // A child that was not killed by a signal must have loaded everything. This also catches a child
  // that never started recutil and left an empty file with exit code 98 or 99.
  EXPECT_TRUE(WIFSIGNALED(status) || all);
}

// A save killed part way (a fault point in a program built for this test)
// leaves the old sequential file whole; the next save replaces it.
TEST_F(RecutilTest, SaveKilledPartWayLeavesTheOldFileWhole) {
  makeFile();
  write(dir_ / "in.seq", kRecords);
  ASSERT_EQ(0, run("load F.DAT in.seq").code);
  ASSERT_EQ(0, run("save F.DAT backup.seq").code);
  // Four more records make the next save differ from backup.seq, so a partly or fully replaced
  // file would be noticed.
  const std::string more = "8,dddd0005\r\n8,eeee0006\r\n8,ffff0007\r\n8,gggg0008\r\n";
  write(dir_ / "more.seq", more);
  ASSERT_EQ(0, run("load F.DAT more.seq").code);  // eight records now
  const std::string old = slurp(dir_ / "backup.seq");
  // Owner-only access is narrower than a new file usually gets, so the last check can tell whether
  // the replacing save kept the old file's mode.
  fs::permissions(dir_ / "backup.seq", fs::perms(0600));
  // The kill lands after the first record, in the middle, and after the eighth and last one, when
  // every record is written but the save has not returned.
  for (const char* records : {"1", "5", "8"}) {
    const std::string cmd = "cd " + dir_.string() + " && " + KILLED_SAVE +
                            " F.DAT backup.seq " + records + " 2>/dev/null";
    const int status = std::system(cmd.c_str());
    // A shell that replaces itself with the program passes the signal on in the status. A shell
    // that stays as the parent exits with 128 + 9 = 137 instead.
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL))
        << records;
    EXPECT_EQ(old, slurp(dir_ / "backup.seq")) << records;
  }
  // This save must succeed in spite of whatever the three killed ones left in the directory.
  ASSERT_EQ(0, run("save F.DAT backup.seq").code);
  EXPECT_EQ(kRecords + more, slurp(dir_ / "backup.seq"));
  EXPECT_EQ(fs::perms(0600), fs::status(dir_ / "backup.seq").permissions() & fs::perms::all);
}

}  // namespace
