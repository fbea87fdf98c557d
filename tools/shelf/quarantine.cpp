// The quarantine's runs and manifests; see quarantine.h.
#include "tools/shelf/quarantine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>

#include "tools/shelf/files.h"
#include "tools/shelf/json.h"

namespace shelf {
namespace {

constexpr char kFormat[] = "shelf quarantine 1";

std::string fileJson(const QuarantinedFile& f) {
  char numbers[160];
  std::snprintf(numbers, sizeof numbers,
                ",\"position\":%" PRIu32 ",\"downloads\":%" PRId32 ",\"age_days\":%d"
                ",\"bytes\":%" PRIu64 ",\"keyword_records\":%" PRIu32,
                f.position, f.downloads, f.age, f.bytes, f.keywords);
  char crc[16] = "null";
  if (f.checked) std::snprintf(crc, sizeof crc, "\"%08" PRIx32 "\"", f.crc32);
  return "{\"library\":" + jsonText(f.library) + ",\"file\":" + jsonText(f.disk) +
         ",\"directory\":" + jsonText(f.directory) + ",\"origin\":" + jsonText(f.origin) +
         ",\"quarantined\":" + jsonText(f.quarantined) + numbers + ",\"crc32\":" + crc +
         ",\"kept\":" + (f.kept ? "true" : "false") +
         ",\"restored\":" + (f.restored ? "true" : "false") + ",\"key\":" + jsonText(f.walkKey) + "}";
}

bool readFile(const JsonValue& v, QuarantinedFile* f) {
  if (v.kind != JsonValue::kObject) return false;
  f->library = v["library"].asText();
  f->disk = v["file"].asText();
  f->directory = v["directory"].asText();
  f->origin = v["origin"].asText();
  f->quarantined = v["quarantined"].asText();
  f->position = static_cast<uint32_t>(v["position"].asInt());
  f->downloads = static_cast<int32_t>(v["downloads"].asInt());
  f->age = static_cast<int16_t>(v["age_days"].asInt());
  f->bytes = static_cast<uint64_t>(v["bytes"].asInt());
  f->keywords = static_cast<uint32_t>(v["keyword_records"].asInt());
  f->kept = v["kept"].boolean;
  f->restored = v["restored"].boolean;
  f->walkKey = v["key"].asText();
  f->checked = v["crc32"].kind == JsonValue::kString;
  if (f->checked) f->crc32 = static_cast<uint32_t>(std::strtoul(v["crc32"].text.c_str(), nullptr, 16));
  return f->quarantined.empty() || isQuarantinePath(f->quarantined);
}

}  // namespace

std::string manifestJson(const Manifest& m) {
  std::string out = "{\"format\":" + jsonText(kFormat) + ",\"state\":" + jsonText(m.state) +
                    ",\n\"created\":" + jsonText(m.created) +
                    ",\"created_unix\":" + std::to_string(m.createdUnix) +
                    ",\n\"bbs\":" + jsonText(m.bbs) + ",\n\"limits\":{\"downloads\":" +
                    std::to_string(m.limits.downloads) +
                    ",\"age_days\":" + std::to_string(m.limits.ageDays) + "},\n\"files\":[";
  for (size_t i = 0; i < m.files.size(); ++i) {
    out += (i == 0 ? "\n" : ",\n") + fileJson(m.files[i]);
  }
  return out + "]}\n";
}

bool parseManifest(const std::string& text, Manifest* m, std::string* error) {
  JsonValue v;
  if (!parseJson(text, &v, error)) return false;
  if (v["format"].asText() != kFormat || v["files"].kind != JsonValue::kArray) {
    *error = "not a shelf manifest";
    return false;
  }
  m->state = v["state"].asText();
  m->created = v["created"].asText();
  m->createdUnix = v["created_unix"].asInt();
  m->bbs = v["bbs"].asText();
  m->limits.downloads = static_cast<int16_t>(v["limits"]["downloads"].asInt());
  m->limits.ageDays = static_cast<int16_t>(v["limits"]["age_days"].asInt());
  m->files.clear();
  for (const JsonValue& item : v["files"].items) {
    m->files.emplace_back();
    if (!readFile(item, &m->files.back())) {
      *error = "a file entry that does not add up";
      return false;
    }
  }
  return true;
}

int readManifest(const std::string& run, Manifest* manifest, std::string* error) {
  const std::string path = run + "/" + kManifestName;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return 0;
  std::string text;
  if (!readWholeFile(path, &text, error)) return -1;
  if (!parseManifest(text, manifest, error)) {
    *error = path + ": " + *error;
    return -1;
  }
  return 1;
}

bool writeManifest(const std::string& run, const Manifest& manifest, std::string* error) {
  return writeFileDurably(run + "/" + kManifestName, manifestJson(manifest), error);
}

bool isRunName(const std::string& name) {
  // YYYYMMDD-HHMMSS, then optionally -N.
  if (name.size() < 15 || name[8] != '-') return false;
  for (size_t i = 0; i < 15; ++i) {
    if (i != 8 && (name[i] < '0' || name[i] > '9')) return false;
  }
  if (name.size() == 15) return true;
  return name.size() <= 18 && name[15] == '-' &&
         name.find_first_not_of("0123456789", 16) == std::string::npos && name.size() > 16;
}

int64_t runStampTime(const std::string& name) {
  if (!isRunName(name)) return 0;
  std::tm utc{};
  const auto number = [&](size_t at, size_t length) { return std::stoi(name.substr(at, length)); };
  utc.tm_year = number(0, 4) - 1900;
  utc.tm_mon = number(4, 2) - 1;
  utc.tm_mday = number(6, 2);
  utc.tm_hour = number(9, 2);
  utc.tm_min = number(11, 2);
  utc.tm_sec = number(13, 2);
  return static_cast<int64_t>(timegm(&utc));
}

void warnUnreadableRun(const std::string& run, const std::string& error) {
  // Once a process: `shelf run` reads the quarantine in more than one step.
  static std::set<std::string> warned;
  if (!warned.insert(run).second) return;
  std::fprintf(stderr, "shelf: %s: not a readable shelf run (%s); passed over\n", run.c_str(),
               error.c_str());
}

bool makeRunDirectory(const std::string& dir, std::string* run, std::string* error) {
  if (!makeDirectories(dir, error)) return false;
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  for (int n = 1; n < 100; ++n) {
    *run = dir + "/" + stamp;
    if (n > 1) *run += '-' + std::to_string(n);
    if (::mkdir(run->c_str(), 0755) == 0) return true;
    if (errno != EEXIST) break;
  }
  *error = *run + ": " + std::strerror(errno);
  return false;
}

bool listRuns(const std::string& dir, std::vector<std::string>* runs, std::string* error) {
  std::error_code code;
  for (const auto& entry : std::filesystem::directory_iterator(dir, code)) {
    const std::string name = entry.path().filename().string();
    if (isRunName(name) && entry.is_directory(code)) runs->push_back(dir + "/" + name);
  }
  if (code) {
    *error = dir + ": " + code.message();
    return false;
  }
  std::sort(runs->begin(), runs->end());
  return true;
}

std::string quarantineFolder(const std::string& library, size_t index) {
  // Library names have at most 8 characters, so the stand-in never meets one.
  return isPlainName(library) ? library : "unnamed-library-" + std::to_string(index);
}

Held heldFiles(const std::string& run, const Manifest& manifest) {
  Held held;
  for (const QuarantinedFile& f : manifest.files) {
    struct stat st{};
    if (f.kept || f.restored || f.quarantined.empty() ||
        ::lstat((run + "/" + f.quarantined).c_str(), &st) != 0) {
      continue;
    }
    ++held.files;
    held.bytes += static_cast<uint64_t>(st.st_size);
  }
  return held;
}

std::string shownState(const Manifest& manifest, const Held& held) {
  return manifest.state == kRestoredState && held.files > 0 ? kPartlyRestoredState : manifest.state;
}

bool isQuarantinePath(const std::string& path) {
  const size_t slash = path.find('/');
  return slash != std::string::npos && isPlainName(path.substr(0, slash)) &&
         isPlainName(path.substr(slash + 1));
}

}  // namespace shelf
