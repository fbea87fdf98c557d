// The last success read back from a metrics file written before: only the
// sample of the same BBS, only a number.
#include "tools/shelf/metrics.h"

#include <gtest/gtest.h>

namespace shelf {
namespace {

// Checks the last success from both sides: a table of small texts, some made by metricsText
// itself, goes through lastSuccessIn, and a second test looks at the text written when no success
// is known.
TEST(ShelfMetrics, LastSuccessIsReadBackOnlyForTheSameBbs) {
  RunMetrics m;
  // The quote and the backslash make the case pass only if writing and searching escape the label
  // alike.
  m.bbs = "/srv/b\"b\\s";
  m.endedAt = 1700000000.5;
  // A quarter survives the three decimals and is exact in binary, so the table can compare for
  // equality.
  m.lastSuccess = 1690000000.25;
  const std::string written = metricsText(m);
  const std::string sample = "shelf_run_last_success_timestamp_seconds{bbs=\"/srv/bbs\"} ";
  const struct {
    std::string text;
    std::string bbs;
    std::optional<double> last;
  } cases[] = {
      {written, m.bbs, 1690000000.25},
      {written, "/srv/other", std::nullopt},
      {sample + "12\n", "/srv/bbs", 12},
      {"# x\n" + sample + "12", "/srv/bbs", 12},
      {sample + "12x\n", "/srv/bbs", std::nullopt},
      {sample + "\n", "/srv/bbs", std::nullopt},
      {sample + "-5\n", "/srv/bbs", std::nullopt},
      {sample + "NaN\n", "/srv/bbs", std::nullopt},
      {"x" + sample + "12\n", "/srv/bbs", std::nullopt},
      {"", "/srv/bbs", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.last, lastSuccessIn(c.text, c.bbs)) << c.text;
}

TEST(ShelfMetrics, ARunThatNeverSucceededHasNoLastSuccess) {
  RunMetrics m;
  m.bbs = "/srv/bbs";
  m.exitCode = 2;
  const std::string text = metricsText(m);
  // Searching for a part of the name also rules out leftover HELP and TYPE lines.
  EXPECT_EQ(std::string::npos, text.find("last_success")) << text;
  EXPECT_NE(std::string::npos, text.find("shelf_run_exit_code{bbs=\"/srv/bbs\"} 2\n")) << text;
}

}  // namespace
}  // namespace shelf
