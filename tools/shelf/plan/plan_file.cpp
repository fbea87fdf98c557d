// Plans as JSON documents; see plan_file.h.
#include "tools/shelf/plan/plan_file.h"

#include <ctime>
#include <limits>
#include <utility>
#include <stdexcept>
#include <nlohmann/json.hpp>

#include "tools/shelf/document.h"
#include "tools/shelf/files.h"

namespace shelf {
namespace {

using nlohmann::json;

// Turns a plan into a JSON document and back. freezePlan stamps a plan with the time and the
// current directory, planDocument writes it, and readPlanDocument restores it, turning the errors
// its helpers throw into one message. The writer and reader functions share member names that must
// be changed together, since a missing member fails the read. Names pass through bytesAsUtf8 on
// the way out and utf8AsBytes on the way in, because DOS bytes need not be valid UTF-8.
constexpr char kFormat[] = "shelf plan 1";

// Null keeps "not given" apart from a given size of 0.
json sizeOrNull(bool given, uint64_t bytes) { return given ? json(bytes) : json(nullptr); }

json texts(const std::vector<std::string>& list) {
  // Starts as an array because a default json value is null, which is what an empty list would
  // otherwise be written as.
  json out = json::array();
  for (const std::string& t : list) out.push_back(bytesAsUtf8(t));
  return out;
}

json optionsJson(const PlanOptions& o) {
  return {{"downloads", o.limits.downloads}, {"age_days", o.limits.ageDays},
          {"keep_under", sizeOrNull(o.keepUnder, o.keepUnderBytes)},
          {"low", sizeOrNull(o.keepUnder, o.lowBytes)}, {"free", sizeOrNull(o.free, o.freeBytes)},
          {"min_age_days", o.minAgeDays}, {"protect", texts(o.protect)},
          {"protect_library", texts(o.protectLibraries)}, {"duplicates", o.duplicates},
          {"max_library_share", o.maxLibraryShare}, {"max_share", o.maxShare},
          {"force", o.force}};
}

json entryJson(const PlanEntry& e) {
  return {{"library", bytesAsUtf8(e.library)}, {"file", bytesAsUtf8(e.disk)},
          {"directory", bytesAsUtf8(e.directory)}, {"position", e.position},
          {"downloads", e.downloads}, {"stored_date", bytesAsUtf8(e.storedDate)},
          {"age_days", e.age}, {"bytes", e.bytes}, {"size", e.size}, {"mtime_ns", e.mtimeNs},
          {"reason", planReasonName(e.reason)}};
}

// A whole number member of type T; out of T's range is an error, never wrapped.
template <typename T>
T whole(const json& value, const char* name) {
  const json& n = value.at(name);
  // Refuses a number with a fraction or exponent, even 3.0, instead of rounding it.
  if (!n.is_number_integer()) {
    throw std::runtime_error(std::string(name) + " is not a whole number");
  }
  // The parser stores non-negative numbers as unsigned, so values above the int64_t range survive.
  // For an int16_t, 40000 exceeds 32767 and is refused.
  if (n.is_number_unsigned()) {
    const uint64_t u = n.get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
  } else {
    const int64_t i = n.get<int64_t>();
    // The std::cmp functions compare by value. With a plain >= and T as uint64_t, -1 would convert
    // to a huge unsigned number and pass.
    if (std::cmp_greater_equal(i, std::numeric_limits<T>::min()) &&
        std::cmp_less_equal(i, std::numeric_limits<T>::max())) {
      return static_cast<T>(i);
    }
  }
  throw std::runtime_error(std::string(name) + " is out of range");
}

// The readers below throw nlohmann's errors for a member that is missing or
// of the wrong type; readPlanDocument turns them into one message.
std::string textOf(const json& value, const char* name) {
  std::string bytes;
  if (!utf8AsBytes(value.at(name).get<std::string>(), &bytes)) {
    throw std::runtime_error(std::string(name) + " holds a character above FFh");
  }
  return bytes;
}

std::vector<std::string> textsOf(const json& value, const char* name) {
  std::vector<std::string> out;
  for (const json& t : value.at(name)) {
    out.emplace_back();
    if (!utf8AsBytes(t.get<std::string>(), &out.back())) {
      throw std::runtime_error(std::string(name) + " holds a character above FFh");
    }
  }
  return out;
}

// Compares with planReasonName's own words, so writing and reading cannot drift apart. A new
// reason must be added to this list to be readable.
PlanReason reasonOf(const std::string& name) {
  for (PlanReason r : {PlanReason::kBudget, PlanReason::kLimits, PlanReason::kDuplicate}) {
    if (name == planReasonName(r)) return r;
  }
  throw std::runtime_error("unknown reason " + name);
}

PlanEntry readEntry(const json& v) {
  PlanEntry e;
  e.library = textOf(v, "library");
  e.disk = textOf(v, "file");
  e.directory = textOf(v, "directory");
  e.position = whole<uint32_t>(v, "position");
  e.downloads = whole<int32_t>(v, "downloads");
  e.storedDate = textOf(v, "stored_date");
  e.age = whole<int16_t>(v, "age_days");
  e.bytes = whole<uint64_t>(v, "bytes");
  e.size = whole<uint64_t>(v, "size");
  e.mtimeNs = whole<int64_t>(v, "mtime_ns");
  e.reason = reasonOf(v.at("reason").get<std::string>());
  // The document may have been edited since it was written, so the name is checked again before
  // anything can join it to a path.
  if (!isPlainName(e.disk)) throw std::runtime_error("a file name that is not a plain name");
  return e;
}

// The member must be present, but may be null; `bytes` then keeps its earlier value.
void readSize(const json& v, const char* name, bool* given, uint64_t* bytes) {
  *given = !v.at(name).is_null();
  if (*given) *bytes = whole<uint64_t>(v, name);
}

PlanOptions readOptions(const json& v) {
  PlanOptions o;
  o.limits.downloads = whole<int16_t>(v, "downloads");
  o.limits.ageDays = whole<int16_t>(v, "age_days");
  readSize(v, "keep_under", &o.keepUnder, &o.keepUnderBytes);
  // PlanOptions has no flag for the lower mark, as optionsJson writes it whenever keep_under is
  // given; this one is only read and dropped.
  bool low = false;
  readSize(v, "low", &low, &o.lowBytes);
  readSize(v, "free", &o.free, &o.freeBytes);
  o.minAgeDays = whole<int>(v, "min_age_days");
  o.protect = textsOf(v, "protect");
  o.protectLibraries = textsOf(v, "protect_library");
  o.duplicates = v.at("duplicates").get<bool>();
  o.maxLibraryShare = whole<int>(v, "max_library_share");
  o.maxShare = whole<int>(v, "max_share");
  o.force = v.at("force").get<bool>();
  return o;
}

}  // namespace

// Without `stamped` the text depends only on the plan, its options and the directory, so equal
// plans give equal text. Such a document cannot be read back, because readPlanDocument requires
// both creation members.
std::string planDocument(const FrozenPlan& frozen, bool stamped) {
  const Plan& p = frozen.plan;
  json files = json::array();
  for (const PlanEntry& e : p.files) files.push_back(entryJson(e));
  json document = {
      {"format", kFormat},
      {"bbs", bytesAsUtf8(frozen.bbs)},
      {"options", optionsJson(frozen.options)},
      {"total", {{"bytes_now", p.bytesNow}, {"bytes_freed", p.bytesFreed},
                 {"bytes_after", p.bytesAfter}, {"bytes_needed", p.needed},
                 {"shortfall", p.shortfall}, {"files", p.files.size()}}},
      {"files", files}};
  if (stamped) {
    document["created"] = frozen.created;
    document["created_unix"] = frozen.createdUnix;
  }
  // One file to a line keeps a large plan readable and diffable.
  std::string out = "{";
  const char* comma = "";
  for (const auto& [name, value] : document.items()) {
    // Kept for last, where the entries are written one by one. The other members come in key
    // order.
    if (name == "files") continue;
    // The `true` escapes everything outside ASCII, so the document is plain ASCII.
    out += comma + json(name).dump() + ":" + value.dump(-1, ' ', true);
    comma = ",\n";
  }
  out += std::string(comma) + "\"files\":[";
  for (size_t i = 0; i < files.size(); ++i) {
    out += (i ? ",\n" : "\n") + files[i].dump(-1, ' ', true);
  }
  return out + "]}\n";
}

bool readPlanDocument(const std::string& text, FrozenPlan* frozen, std::string* error) {
  // The handlers run from the most derived type to the least: json::parse_error is a
  // json::exception, which is a std::exception, so another order would hide the specific messages.
  try {
    const json v = json::parse(text);
    // The object test comes first because value() throws on anything else.
    if (!v.is_object() || v.value("format", "") != kFormat) {
      *error = "not a plan of shelf plan --save";
      return false;
    }
    *frozen = FrozenPlan();
    frozen->created = v.at("created").get<std::string>();
    frozen->createdUnix = whole<int64_t>(v, "created_unix");
    frozen->bbs = textOf(v, "bbs");
    frozen->options = readOptions(v.at("options"));
    const json& total = v.at("total");
    Plan& p = frozen->plan;
    // The totals are taken as stored, not added up from the files. `chosen` and `refusal` are not
    // in the document and stay empty.
    p.bytesNow = whole<uint64_t>(total, "bytes_now");
    p.bytesFreed = whole<uint64_t>(total, "bytes_freed");
    p.bytesAfter = whole<uint64_t>(total, "bytes_after");
    p.needed = whole<uint64_t>(total, "bytes_needed");
    p.shortfall = whole<uint64_t>(total, "shortfall");
    for (const json& f : v.at("files")) p.files.push_back(readEntry(f));
    return true;
  } catch (const json::parse_error& e) {
    *error = "not a plan of shelf plan --save (not JSON near byte " + std::to_string(e.byte) + ")";
    return false;
  } catch (const json::exception& e) {
    // What nlohmann-json says, without its "[json.exception.type_error.302] ".
    const std::string what = e.what();
    // Searches backwards from the first space, so only the "] " closing the prefix is found, never
    // one later in the message. In the example above it lies at 30, and the text kept starts at
    // 32.
    const size_t id = what.rfind("] ", what.find(' '));
    *error = "not a plan that shelf can read: " + (id == std::string::npos ? what : what.substr(id + 2));
    return false;
  } catch (const std::exception& e) {
    *error = std::string("not a plan that shelf can read: ") + e.what();
    return false;
  }
}

FrozenPlan freezePlan(const Plan& plan, const PlanOptions& options) {
  // One clock reading serves both the text and the number, so they name the same second.
  const std::time_t now = std::time(nullptr);
  char created[32];
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%SZ", &utc);
  FrozenPlan frozen{created, static_cast<int64_t>(now), currentDirectory(), options, plan};
  // The marks are indexed by an inventory that does not travel with the plan.
  frozen.plan.chosen.clear();
  return frozen;
}

}  // namespace shelf
