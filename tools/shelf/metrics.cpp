// The metrics file of shelf run; see metrics.h.
#include "tools/shelf/metrics.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "pc/terminal.h"
#include "tools/shelf/document.h"
#include "tools/shelf/files.h"

namespace shelf {
namespace {

// Renders a RunMetrics as text and carries the last success from one file to the next.
// writeMetrics settles that time first, reading the old file through lastSuccessIn when the run
// failed, then has metricsText build the whole text and replaces the file. The writer and the
// reader share this name and bbsLabel, because a sample is found again only when its name and
// label match byte for byte.
constexpr char kLastSuccess[] = "shelf_run_last_success_timestamp_seconds";

// Whether `text` is well-formed UTF-8.
bool isUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the sequence length: C3h shifted right by 5 is 6, so two
    // bytes; E2h shifted by 4 is Eh, so three. A continuation byte such as 80h in this place gives
    // 0 and fails.
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                                                   : (lead >> 3) == 0x1E ? 4 : 0;
    // Tested before the loop below, which would otherwise read past the end when the text stops in
    // the middle of a sequence.
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// A library name's code page 437 bytes in UTF-8: printable ASCII as it is,
// every other byte as its glyph.
std::string cp437AsUtf8(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    const auto code = static_cast<uint8_t>(c);
    if (code >= 0x20 && code < 0x7F) {
      out += c;
    } else {
      out += pc::cp437Glyph(code);
    }
  }
  return out;
}

// A label value as the text format escapes it: backslash, quote, line feed.
std::string labelValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    // The backslash goes in front and the character itself follows, so a"b becomes a\"b. A line
    // feed turns into two characters, which keeps each sample on one line, as lastSuccessIn
    // expects.
    if (c == '\\' || c == '"') out += '\\';
    out += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return out;
}

// The bbs label: the directory as it is when it is UTF-8 (as a path nearly
// always is), else each byte as the character of its number.
std::string bbsLabel(const std::string& bbs) {
  // Without braces, so that metricsText can append the library label to it.
  return "bbs=\"" + labelValue(isUtf8(bbs) ? bbs : bytesAsUtf8(bbs)) + "\"";
}

std::string number(double value) {
  char text[64];
  // Three decimals, so 1700000000.5 becomes 1700000000.500, and a last success read back and
  // written again keeps its digits.
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// One family of samples: its HELP and TYPE lines, then the samples.
class Family {
 public:
  // The header is written on construction, so a family's samples must all be added before the next
  // Family on the same string is made.
  Family(std::string* out, const char* name, const char* help) : out_(out), name_(name) {
    *out_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
  }
  void sample(const std::string& labels, const std::string& value) {
    *out_ += name_ + "{" + labels + "} " + value + "\n";
  }

 private:
  std::string* out_;
  std::string name_;
};

void gauge(std::string* out, const char* name, const char* help, const std::string& labels,
           const std::string& value) {
  Family(out, name, help).sample(labels, value);
}

void gauge(std::string* out, const char* name, const char* help, const std::string& labels,
           uint64_t value) {
  gauge(out, name, help, labels, std::to_string(value));
}

}  // namespace

std::string metricsText(const RunMetrics& m) {
  const std::string bbs = bbsLabel(m.bbs);
  std::string out;
  gauge(&out, "shelf_run_last_timestamp_seconds", "When the last shelf run ended.", bbs,
        number(m.endedAt));
  // With no known success the sample is left out; a 0 would read as a success in 1970.
  if (m.lastSuccess) {
    gauge(&out, kLastSuccess, "When the last shelf run that exited 0 ended.", bbs,
          number(*m.lastSuccess));
  }
  gauge(&out, "shelf_run_exit_code", "The exit code of the last shelf run (0 done).", bbs,
        std::to_string(m.exitCode));
  gauge(&out, "shelf_run_duration_seconds", "How long the last shelf run took.", bbs,
        number(m.seconds));
  gauge(&out, "shelf_run_quarantined_files", "Files the last run moved into the quarantine.", bbs,
        m.quarantinedFiles);
  gauge(&out, "shelf_run_quarantined_bytes", "Bytes of the files the last run quarantined.", bbs,
        m.quarantinedBytes);
  gauge(&out, "shelf_run_purged_runs", "Quarantine runs the last run deleted for good.", bbs,
        m.purgedRuns);
  gauge(&out, "shelf_run_purged_files", "Files in the runs the last run purged.", bbs,
        m.purgedFiles);
  gauge(&out, "shelf_run_purged_bytes", "Bytes of the files in the runs the last run purged.", bbs,
        m.purgedBytes);
  gauge(&out, "shelf_run_compact_freed_bytes", "Bytes the compact of the databases gave back.",
        bbs, m.compactFreedBytes);
  if (m.libraries.empty()) return out;
  Family files(&out, "shelf_library_files", "File records of the library after the last run.");
  for (const LibraryHolding& l : m.libraries) {
    files.sample(bbs + ",library=\"" + labelValue(cp437AsUtf8(l.name)) + "\"",
                 std::to_string(l.files));
  }
  Family bytes(&out, "shelf_library_bytes",
               "Bytes of the disk files the library's records name, after the last run.");
  // A second pass over the libraries, because the format wants the samples of one family together
  // under their header.
  for (const LibraryHolding& l : m.libraries) {
    bytes.sample(bbs + ",library=\"" + labelValue(cp437AsUtf8(l.name)) + "\"",
                 std::to_string(l.bytes));
  }
  return out;
}

std::optional<double> lastSuccessIn(const std::string& text, const std::string& bbs) {
  // The closing brace and the space belong to the prefix, so a value is taken only from a sample
  // whose label set is exactly this one.
  const std::string start = std::string(kLastSuccess) + "{" + bbsLabel(bbs) + "} ";
  for (size_t at = 0; at < text.size();) {
    // A last line without a line feed ends at the end of the text; the step past it then ends the
    // loop.
    const size_t end = std::min(text.find('\n', at), text.size());
    // The second test demands at least one character of value: strtod on an empty string would
    // leave rest at the terminator and pass for 0.
    if (text.compare(at, start.size(), start) == 0 && at + start.size() < end) {
      const std::string value = text.substr(at + start.size(), end - at - start.size());
      char* rest = nullptr;
      errno = 0;
      const double seconds = std::strtod(value.c_str(), &rest);
      // Trailing characters, overflow, NaN, infinity and negative numbers are refused, and the
      // search goes on with the next line.
      if (errno == 0 && *rest == '\0' && std::isfinite(seconds) && seconds >= 0) return seconds;
    }
    at = end + 1;
  }
  return std::nullopt;
}

bool writeMetrics(const std::string& path, RunMetrics metrics, std::string* error) {
  if (metrics.exitCode == 0) {
    metrics.lastSuccess = metrics.endedAt;
  } else {
    std::string before, ignored;
    // Must come before the write below, which replaces the file that holds the old time. A file
    // that cannot be read, as on a first run, is no fault: lastSuccess stays as the caller passed
    // it.
    if (readWholeFile(path, &before, &ignored)) metrics.lastSuccess = lastSuccessIn(before, metrics.bbs);
  }
  return writeFileDurably(path, metricsText(metrics), error);
}

}  // namespace shelf
