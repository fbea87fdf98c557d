// shelf page as a browser shows it: headless Chromium renders the page of a
// mkbbs BBS with the network blocked, and the DOM it dumps must hold, row
// for row, the numbers shelf preview, shelf plan and shelf orphans give for
// the same limits, ask for nothing outside the file, log no console message
// and paint a screenshot that is not blank. Names from the records never
// become markup; the next page at the same path shows what changed, and
// shelf run writes the page its policy names.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/reliability/harness.h"
#include "tests/shelf/shelf_support.h"
#include "tests/sweep/bbs_fixture.h"

namespace shelftest {
namespace {

using nlohmann::json;
using reliability::TempDir;

constexpr char kChromium[] = "/usr/bin/chromium";
const std::string kScripts = std::string(SHSW_SOURCE_DIR) + "/tests/shelf/";

// Runs one of the Python readers of this folder on `file`.
std::string pythonReader(const std::string& reader, const std::string& file) {
  return python("import runpy,sys\nsys.argv=[sys.argv[0],sys.argv[1]]\nrunpy.run_path('" +
                    kScripts + reader + "',run_name='__main__')\n",
                reliability::readFile(file));
}

// Headless Chromium with a profile of its own, no network (every name
// resolves to nothing, every connection goes to a closed port) and none of
// its own background requests, logging its console to standard error.
class Browser {
 public:
  RunResult dumpDom(const std::string& page) { return run({"--dump-dom", "file://" + page}); }
  RunResult screenshot(const std::string& page, const std::string& png, bool dark) {
    std::vector<std::string> args = {"--window-size=1000,1600", "--hide-scrollbars",
                                     "--screenshot=" + png, "file://" + page};
    if (dark) args.insert(args.begin(), "--force-dark-mode");
    return run(args);
  }
  // The URLs the page itself asked for, from the net log of the last run:
  // requests of the browser's own services have no origin.
  std::vector<std::string> pageRequests() {
    const json log = json::parse(reliability::readFile(profile_ / "net.json"));
    std::map<int, std::string> types;
    for (const auto& [name, number] : log["constants"]["logEventTypes"].items()) types[number] = name;
    std::vector<std::string> urls;
    for (const json& e : log["events"]) {
      const json params = e.value("params", json::object());
      if (types[e["type"].get<int>()] != "URL_REQUEST_START_JOB" || !params.contains("url")) continue;
      if (params.value("initiator", "") != "not an origin") urls.push_back(params["url"]);
    }
    return urls;
  }

 private:
  RunResult run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kChromium, "--headless", "--disable-gpu",
                                     "--user-data-dir=" + profile_ / "profile",
                                     "--proxy-server=127.0.0.1:9",
                                     "--host-resolver-rules=MAP * ~NOTFOUND",
                                     "--disable-background-networking", "--disable-component-update",
                                     "--disable-sync", "--disable-extensions", "--no-first-run",
                                     "--enable-logging=stderr", "--v=0",
                                     "--log-net-log=" + profile_ / "net.json"};
    if (::getuid() == 0) argv.push_back("--no-sandbox");
    argv.insert(argv.end(), args.begin(), args.end());
    reliability::RunOptions options;
    options.dir = profile_.path();
    options.env = {"HOME=" + profile_.path()};
    return reliability::run(argv, options);
  }
  TempDir profile_;
};

// The console lines Chromium logged for the page: errors, CSP violations.
std::vector<std::string> consoleLines(const std::string& err) {
  std::vector<std::string> lines;
  size_t at = 0;
  while ((at = err.find(":CONSOLE", at)) != std::string::npos) {
    const size_t begin = err.rfind('\n', at) + 1;
    lines.push_back(err.substr(begin, err.find('\n', at) - begin));
    ++at;
  }
  return lines;
}

class ShelfPageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(reliability::exists(kChromium)) << "chromium is needed (scripts/test.sh installs it)"; }
  std::string bbs() const { return temp_ / "bbs"; }
  std::string page() const { return temp_ / "page.html"; }
  RunResult shelf(const std::vector<std::string>& args) { return runIn(bbs(), "shelf", args); }
  json shelfJson(const std::vector<std::string>& args) {
    const RunResult r = shelf(args);
    EXPECT_EQ(0, r.exitCode) << r.err;
    return json::parse(r.out);
  }

  // The page rendered by the browser: the DOM's summary (page_dom.py),
  // with no console line and no request of its own.
  json renderedPage() {
    Browser browser;
    const RunResult r = browser.dumpDom(page());
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(std::vector<std::string>{}, consoleLines(r.err));
    EXPECT_EQ(std::vector<std::string>{}, browser.pageRequests());
    reliability::writeFile(temp_ / "dom.html", r.out);
    return json::parse(pythonReader("page_dom.py", temp_ / "dom.html"));
  }

  TempDir temp_;
};

// Per library, what the commands say: preview's files, candidates and
// bytes, the plan's files and bytes, orphans' orphans and missing records.
std::map<std::string, std::map<std::string, std::string>> expectedRows(const json& preview,
                                                                       const json& plan,
                                                                       const json& orphans) {
  std::map<std::string, std::map<std::string, std::string>> rows;
  for (const json& l : preview["libraries"]) {
    auto& row = rows[l["name"]];
    row["files"] = std::to_string(l["files"].get<uint64_t>());
    row["candidates"] = std::to_string(l["candidates"].get<uint64_t>());
    row["candidate-bytes"] = std::to_string(l["bytes"].get<uint64_t>());
    row["plan-files"] = row["plan-bytes"] = row["orphans"] = row["missing"] = "0";
  }
  for (const json& f : plan["files"]) {
    auto& row = rows[f["library"]];
    row["plan-files"] = std::to_string(std::stoull(row["plan-files"]) + 1);
    row["plan-bytes"] = std::to_string(std::stoull(row["plan-bytes"]) + f["bytes"].get<uint64_t>());
  }
  for (const json& f : orphans["findings"]) {
    auto& row = rows[f["library"]];
    const std::string kind = f["kind"];
    const char* column = kind == "orphan" ? "orphans" : kind == "missing" || kind == "not a plain name" ? "missing" : nullptr;
    if (column != nullptr) row[column] = std::to_string(std::stoull(row[column]) + 1);
  }
  return rows;
}

TEST_F(ShelfPageTest, EveryLibraryRowIsWhatPreviewPlanAndOrphansSay) {
  const RunResult made = reliability::run({reliability::binPath("mkbbs"), bbs(), "--files", "600",
                                           "--libraries", "5", "--seed", "7", "--orphans", "9",
                                           "--missing", "6"}, {});
  ASSERT_EQ(0, made.exitCode) << made.err;
  const std::vector<std::string> limits = {"-D", "5", "-A", "365"};
  std::vector<std::string> previewArgs = {"preview", "--format", "json"};
  previewArgs.insert(previewArgs.end(), limits.begin(), limits.end());
  const json preview = shelfJson(previewArgs);
  // A budget that the candidates' bytes meet half way.
  const json now = shelfJson({"plan", "--keep-under", "1T", "--format", "json"});
  const std::string budget = std::to_string(now["total"]["bytes_now"].get<uint64_t>() -
                                            preview["total"]["bytes"].get<uint64_t>() / 2);
  std::vector<std::string> pageArgs = {"page", "--keep-under", budget, "-o", page()};
  pageArgs.insert(pageArgs.end(), limits.begin(), limits.end());
  const RunResult written = shelf(pageArgs);
  ASSERT_EQ(0, written.exitCode) << written.err;

  std::vector<std::string> planArgs = {"plan", "--keep-under", budget, "--format", "json"};
  planArgs.insert(planArgs.end(), limits.begin(), limits.end());
  const json plan = shelfJson(planArgs);
  ASSERT_FALSE(plan["files"].empty()) << "a plan that takes nothing checks little";
  auto expected = expectedRows(preview, plan, shelfJson({"orphans", "--format", "json"}));

  const json dom = renderedPage();
  ASSERT_EQ(expected.size(), dom["rows"].size());
  for (const json& row : dom["rows"]) {
    const std::string name = row["name"];
    ASSERT_EQ(1u, expected.count(name)) << name;
    for (const auto& [column, value] : expected[name]) {
      EXPECT_EQ(value, row["columns"].value(column, "absent")) << name << " " << column;
    }
  }
  EXPECT_EQ(0u, dom["csp"].get<std::string>().rfind("default-src 'none';", 0)) << dom["csp"];
  EXPECT_EQ(json::array(), dom["links"]);
}

TEST_F(ShelfPageTest, ScreenshotsInLightAndDarkAreNotBlank) {
  reliability::makeBbs(bbs(), 300, 4, 3);
  ASSERT_EQ(0, shelf({"page", "-D", "5", "-A", "365", "-o", page()}).exitCode);
  std::string light;
  for (bool dark : {false, true}) {
    Browser browser;
    const std::string png = temp_ / (dark ? "dark.png" : "light.png");
    const RunResult r = browser.screenshot(page(), png, dark);
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(std::vector<std::string>{}, consoleLines(r.err));
    std::istringstream counts(pythonReader("png_colours.py", png));
    int colours = 0, inked = 0;
    counts >> colours >> inked;
    EXPECT_GT(colours, 20) << (dark ? "dark" : "light");
    EXPECT_GT(inked, 50) << (dark ? "dark" : "light") << ": thousandths of the pixels inked";
    if (dark) {
      EXPECT_NE(light, reliability::readFile(png)) << "the dark scheme is the light one";
    } else {
      light = reliability::readFile(png);
    }
  }
}

// Names that would be markup, an entity and code page 437 bytes: each
// must show as its characters and none may become an element or attribute.
TEST_F(ShelfPageTest, NamesFromTheRecordsAreTextNeverMarkup) {
  const std::string old = bbs::storedDateDaysAgo(900);
  const std::vector<std::string> disks = {"<script>", "\"onload=x", "&amp;", "<img src=x>",
                                          "\x81\xe1\xb0\x01.TXT", "'a'<b>"};
  std::vector<bbs::FileRow> files;
  for (const std::string& disk : disks) files.push_back({"</script", disk, old, "0"});
  files.push_back({"\x8e\x99<i>", "TWIN.ZIP", old, "1"});
  files.push_back({"CLOSE", "GONE.ZIP", old, "0"});  // its directory would end the JSON block
  files.push_back({"<u>x", "LOST.ZIP", old, "0"});   // a library GALFILL.DAT does not know
  std::filesystem::create_directories(bbs());
  bbs::makeDatabases(bbs(), files, {{"</script", "HOSTILE"}, {"\x8e\x99<i>", "CP437"}, {"CLOSE", "</script>"}},
                     {});
  for (const std::string& disk : disks) bbs::writeFile(bbs() + "/HOSTILE/" + disk, "same bytes");
  bbs::writeFile(bbs() + "/CP437/TWIN.ZIP", "same bytes");
  const RunResult written = shelf({"page", "-D", "5", "-A", "30", "-o", page()});
  ASSERT_EQ(0, written.exitCode) << written.err;

  const json dom = renderedPage();
  const std::set<std::string> tags = dom["tags"], attributes = dom["attributes"];
  for (const char* markup : {"img", "b", "i", "u"}) EXPECT_EQ(0u, tags.count(markup)) << markup;
  for (const char* attribute : {"onload", "src", "a"}) {
    EXPECT_EQ(0u, attributes.count(attribute)) << attribute;
  }
  EXPECT_EQ(json::parse(R"([{"type":"application/json","id":"shelf-page-data"}])"), dom["scripts"]);
  const std::string text = dom["text"];
  for (const char* shown : {"</script", "</script>", "<script>", "\"onload=x", "&amp;", "<img src=x>", "üß░☺.TXT", "'a'<b>",
                            "ÄÖ<i>", "<u>x"}) {
    EXPECT_NE(std::string::npos, text.find(shown)) << shown;
  }
  // The JSON block reads back byte for byte, each byte the character of its number.
  std::set<std::string> names;
  for (const json& l : dom["data"]["libraries"]) names.insert(l["name"]);
  EXPECT_EQ((std::set<std::string>{"</script", "\u008e\u0099<i>", "CLOSE"}), names);
  const std::string raw = reliability::readFile(page());
  EXPECT_EQ(raw.find("<script"), raw.rfind("<script")) << "one script element, the JSON block";
  EXPECT_EQ(raw.find("</script>"), raw.rfind("</script>")) << "one end of it";
}

// The change since the last page at the same path: a sweep takes files, a
// restore brings them back, a purge is seen as such on the next page.
TEST_F(ShelfPageTest, TheNextPageShowsWhatWentWhatCameBackAndWhatWasPurged) {
  reliability::makeBbs(bbs(), 300, 4, 5);
  const std::string quarantine = temp_ / "q";
  auto writePage = [&] {
    const RunResult r = shelf({"page", "-D", "5", "-A", "365", "--quarantine", quarantine, "-o", page()});
    EXPECT_EQ(0, r.exitCode) << r.err;
    return json::parse(pythonReader("page_dom.py", page()));
  };
  auto change = [](const json& p) {
    std::vector<std::string> v = p["values"]["change"];
    return std::vector<std::string>(v.begin(), v.begin() + 7);
  };
  const json first = writePage();
  EXPECT_FALSE(first["values"].contains("change")) << "no earlier page, no change";
  const json preview = shelfJson({"preview", "-D", "5", "-A", "365", "--format", "json"});
  const std::string taken = std::to_string(preview["total"]["candidates"].get<uint64_t>());
  const std::string bytes = std::to_string(preview["total"]["bytes"].get<uint64_t>());
  ASSERT_EQ(0, shelf({"sweep", "-D", "5", "-A", "365", "--quarantine", quarantine}).exitCode);

  const json swept = writePage();
  EXPECT_EQ((std::vector<std::string>{taken, bytes, "1", "0", "0", "0", "0"}), change(swept));
  ASSERT_EQ(1u, swept["data"]["runs"].size());
  const std::string run = quarantine + "/" + swept["data"]["runs"][0]["name"].get<std::string>();
  ASSERT_EQ(0, shelf({"restore", run}).exitCode);
  const json restored = writePage();
  EXPECT_EQ((std::vector<std::string>{"0", "0", "0", taken, bytes, "0", "0"}), change(restored));
  EXPECT_EQ(first["data"]["libraries"], restored["data"]["libraries"]);

  ASSERT_EQ(0, shelf({"quarantine", "purge", run}).exitCode);
  const json purged = writePage();
  EXPECT_EQ((std::vector<std::string>{"0", "0", "0", "0", "0", "1", "0"}), change(purged));
  ASSERT_EQ(1u, purged["data"]["runs"].size());
  EXPECT_EQ("purged", purged["data"]["runs"][0]["state"]);
  EXPECT_NE(0, purged["data"]["runs"][0]["purged_unix"].get<int64_t>());
  // Seen purged once: the page after it does not count the purge again.
  EXPECT_EQ((std::vector<std::string>{"0", "0", "0", "0", "0", "0", "0"}), change(writePage()));
}

// shelf run writes the page of [page] path after the run; a page it cannot
// write is one warning line, and the run's exit code stays as it was.
TEST_F(ShelfPageTest, RunWritesThePageAndAFailedPageLeavesItsExitCode) {
  reliability::makeBbs(bbs(), 200, 3, 9);
  const std::string policy = "[sweep]\ndownloads = 5\nage = 365\nquarantine = \"../q\"\n[page]\npath = ";
  reliability::writeFile(bbs() + "/shelf.toml", policy + "\"../page.html\"\n");
  RunResult r = shelf({"run"});
  ASSERT_EQ(0, r.exitCode) << r.err;
  const json written = json::parse(pythonReader("page_dom.py", page()));
  EXPECT_EQ(1u, written["data"]["runs"].size()) << "the page shows the run it follows";
  EXPECT_EQ(5, written["data"]["limits"]["downloads"]);

  reliability::writeFile(bbs() + "/shelf.toml", policy + "\"../no/such/dir/page.html\"\n");
  r = shelf({"run"});
  EXPECT_EQ(0, r.exitCode) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("shelf run: ")) << r.out;
  EXPECT_NE(std::string::npos, r.err.find("the page ../no/such/dir/page.html was not written")) << r.err;
}

TEST_F(ShelfPageTest, RefusesWhatItCannotDoAndTouchesNothing) {
  reliability::makeBbs(bbs(), 50, 2, 1);
  const std::string databaseBefore = reliability::readFile(bbs() + "/GALFILF.DAT");
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* says;
  } cases[] = {
      {{"page"}, 1, "--output is required"},
      {{"page", "--low", "1K", "-o", "p.html"}, 1, "--low goes with --keep-under"},
      {{"page", "--keep-under", "1K", "--free", "1K", "-o", "p.html"}, 1, "do not go together"},
      {{"page", "-o", "GALFILF.DAT"}, 2, "is a database file"},
      {{"page", "--config", "none.toml", "-o", "p.html"}, 1, "none.toml"},
      {{"page", "-o", "mine.html"}, 2, "mine.html is not a page of shelf page: not written over"},
  };
  reliability::writeFile(bbs() + "/mine.html", "<html>the sysop's own</html>\n");
  for (const auto& c : cases) {
    const RunResult r = shelf(c.args);
    EXPECT_EQ(c.exitCode, r.exitCode) << c.args.back();
    EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
  }
  EXPECT_EQ(databaseBefore, reliability::readFile(bbs() + "/GALFILF.DAT"));
  EXPECT_FALSE(reliability::exists(bbs() + "/p.html"));
  EXPECT_EQ("<html>the sysop's own</html>\n", reliability::readFile(bbs() + "/mine.html"));
}

}  // namespace
}  // namespace shelftest
