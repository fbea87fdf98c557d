// The maintenance policy file; see policy.h.
#include "tools/shelf/policy.h"

// Turns the text of a policy file into a checked Policy, and a checked Policy into plain
// sentences. The TOML library builds a tree, a table of known keys says how to read and
// range-check each value into the Policy, and then the rules that join two keys are applied.
// Reading stops at the first fault, which comes back as text beside a false result; the Policy may
// then be partly filled and must not be used. Key lines are stored in the Policy, so faults found
// later can still point into the file. The wording functions rely on the rules between keys having
// held.
#define TOML_HEADER_ONLY 1
// Both macros must stand before the include to have an effect. The code here parses and never
// writes TOML, so the formatters can be left out.
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#include <cctype>
#include <cstdio>
#include <limits>

#include "tools/shelf/files.h"
#include "tools/shelf/plan/size_text.h"

namespace shelf {
namespace {

constexpr long kMostDays = 32767;       // the -A limit's range
constexpr long kMostPurgeDays = 1000000;  // as purge --older-than
constexpr size_t kLongestLibrary = 8;

// Reads one key's value into the policy; an empty answer when it holds,
// else what is wrong with it.
using ReadValue = std::string (*)(const toml::node& value, Policy* policy);

// One key a policy may hold. `read` knows neither the key's name nor its line; its caller puts
// both in front of whatever fault it returns.
struct Key {
  const char* table;
  const char* name;
  ReadValue read;
};

// The default covers the remaining value types, TOML's dates and times.
const char* typeName(const toml::node& value) {
  switch (value.type()) {
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "a whole number";
    case toml::node_type::floating_point: return "a number with a fraction";
    case toml::node_type::boolean: return "true or false";
    case toml::node_type::array: return "an array";
    case toml::node_type::table: return "a table";
    default: return "a date or time";
  }
}

// Words a fault so that it reads on after the key: "needs a whole number, not a string" becomes
// "p.toml:3: [sweep] age needs a whole number, not a string".
std::string wrongType(const toml::node& value, const char* wanted) {
  return std::string("needs ") + wanted + ", not " + typeName(value);
}

// A whole number from `least` to `most`.
std::string readNumber(const toml::node& value, long least, long most, const char* unit,
                       long* out) {
  // The node's own type decides, without conversion: 4.5 and the text "400" are both refused.
  const auto* n = value.as_integer();
  if (n == nullptr) return wrongType(value, "a whole number");
  const int64_t v = n->get();
  // The range is checked on the 64-bit value before it is narrowed to long, so a huge number
  // cannot wrap into the range. Both ends are accepted.
  if (v < least || v > most) {
    return std::to_string(v) + " is not a number of " + unit + " from " + std::to_string(least) +
           " to " + std::to_string(most);
  }
  *out = static_cast<long>(v);
  return "";
}

// Reads a limit from 0, which means no test, to 32767. That upper end is also the largest int16_t,
// so the cast cannot lose anything; raising kMostDays would break this. On a fault `out` keeps its
// default.
std::string readLimit(const toml::node& value, const char* unit, int16_t* out) {
  long v = 0;
  std::string wrong = readNumber(value, 0, kMostDays, unit, &v);
  if (wrong.empty()) *out = static_cast<int16_t>(v);
  return wrong;
}

// Goes through a plain long so that the optional stays empty on a fault. A 0 that is in range is
// stored as given, which keeps min_age = 0 apart from a min_age left out.
std::string readOptionalNumber(const toml::node& value, long least, long most, const char* unit,
                               std::optional<long>* out) {
  long v = 0;
  std::string wrong = readNumber(value, least, most, unit, &v);
  if (wrong.empty()) *out = v;
  return wrong;
}

std::string readFlag(const toml::node& value, bool* out) {
  const auto* b = value.as_boolean();
  if (b == nullptr) return wrongType(value, "true or false");
  *out = b->get();
  return "";
}

std::string readSize(const toml::node& value, std::optional<uint64_t>* out) {
  uint64_t bytes = 0;
  std::string wrong;
  // A bare integer is a count of bytes. The sign must be tested before the cast, or -1 would
  // become an enormous unsigned size. 0 is accepted and counts as given.
  if (const auto* n = value.as_integer()) {
    if (n->get() < 0) return std::to_string(n->get()) + " is not a size";
    *out = static_cast<uint64_t>(n->get());
    return "";
  }
  const auto* s = value.as_string();
  if (s == nullptr) return wrongType(value, "a size (bytes, or a text such as \"50G\")");
  // "50G" becomes 53687091200. The reason parseSize gives is dropped for one wording that shows
  // the text and the accepted forms.
  if (!parseSize(s->get(), &bytes, &wrong)) {
    return "\"" + s->get() + "\" is not a size (bytes, or a number with K, M, G or T)";
  }
  *out = bytes;
  return "";
}

// A path that is not empty.
std::string readPath(const toml::node& value, const char* wanted, std::string* out) {
  const auto* s = value.as_string();
  if (s == nullptr) return wrongType(value, wanted);
  if (s->get().empty()) return "is empty";
  *out = s->get();
  return "";
}

// An array of texts none of which is empty or longer than `longest`.
std::string readTexts(const toml::node& value, size_t longest, std::vector<std::string>* out) {
  // An empty array is accepted and simply adds nothing.
  const auto* array = value.as_array();
  if (array == nullptr) return wrongType(value, "an array of strings");
  for (const toml::node& item : *array) {
    const auto* s = item.as_string();
    if (s == nullptr) return "item " + std::to_string(out->size() + 1) + " " + wrongType(item, "a string");
    if (s->get().empty()) return "item " + std::to_string(out->size() + 1) + " is empty";
    if (s->get().size() > longest) {
      return "\"" + s->get() + "\" is longer than " + std::to_string(longest) + " characters";
    }
    out->push_back(s->get());
  }
  return "";
}

// The single list of what a policy may contain: the lookup of keys, the test for known tables and
// the hint for misplaced keys all scan it. A new key therefore needs one entry here and a field in
// Policy. The lambdas must capture nothing, since they are stored as plain function pointers.
const Key kKeys[] = {
    {"sweep", "downloads",
     [](const toml::node& v, Policy* p) { return readLimit(v, "downloads", &p->limits.downloads); }},
    {"sweep", "age",
     [](const toml::node& v, Policy* p) { return readLimit(v, "days", &p->limits.ageDays); }},
    {"sweep", "quarantine",
     [](const toml::node& v, Policy* p) { return readPath(v, "a directory", &p->quarantine); }},
    {"sweep", "max_share",
     [](const toml::node& v, Policy* p) { return readNumber(v, 0, 100, "percent", &p->maxShare); }},
    {"sweep", "max_library_share",
     [](const toml::node& v, Policy* p) {
       return readOptionalNumber(v, 0, 100, "percent", &p->maxLibraryShare);
     }},
    {"sweep", "compact", [](const toml::node& v, Policy* p) { return readFlag(v, &p->compact); }},
    {"budget", "keep_under", [](const toml::node& v, Policy* p) { return readSize(v, &p->keepUnder); }},
    {"budget", "low", [](const toml::node& v, Policy* p) { return readSize(v, &p->low); }},
    {"budget", "free", [](const toml::node& v, Policy* p) { return readSize(v, &p->freeBytes); }},
    {"budget", "min_age",
     [](const toml::node& v, Policy* p) {
       return readOptionalNumber(v, 0, kMostDays, "days", &p->minAge);
     }},
    {"budget", "duplicates", [](const toml::node& v, Policy* p) { return readFlag(v, &p->duplicates); }},
    {"protect", "patterns",
     [](const toml::node& v, Policy* p) {
       // The largest size_t as length means that patterns have no limit, unlike library names.
       return readTexts(v, std::numeric_limits<size_t>::max(), &p->protectPatterns);
     }},
    {"protect", "libraries",
     [](const toml::node& v, Policy* p) { return readTexts(v, kLongestLibrary, &p->protectLibraries); }},
    {"quarantine", "purge_after",
     [](const toml::node& v, Policy* p) {
       // 0 would purge tonight's run in the same night: no undo at all.
       return readOptionalNumber(v, 1, kMostPurgeDays, "days", &p->purgeAfter);
     }},
    {"page", "path",
     [](const toml::node& v, Policy* p) { return readPath(v, "a file name", &p->pagePath); }},
    {"page", "title",
     [](const toml::node& v, Policy* p) -> std::string {
       // An empty title is accepted, unlike an empty path, and has the same effect as leaving the
       // key out.
       const auto* s = v.as_string();
       if (s == nullptr) return wrongType(v, "a string");
       p->pageTitle = s->get();
       return "";
     }},
    {"monitor", "metrics",
     [](const toml::node& v, Policy* p) { return readPath(v, "a file name", &p->metrics); }},
};

// Table and name must both match exactly, case included. Null means the key is unknown.
const Key* findKey(const std::string& table, const std::string& name) {
  for (const Key& key : kKeys) {
    if (table == key.table && name == key.name) return &key;
  }
  return nullptr;
}

// A key written before the first table heading, with the table it belongs
// to when only one has it: "key age outside any table (it belongs under [sweep])".
std::string outsideAnyTable(const std::string& name) {
  std::string text = "key " + name + " outside any table";
  const Key* home = nullptr;
  for (const Key& key : kKeys) {
    if (name != key.name) continue;
    // A second table with the same key makes the hint ambiguous, so the text goes out without one.
    if (home != nullptr) return text;
    home = &key;
  }
  return home == nullptr ? text : text + " (it belongs under [" + home->table + "])";
}

// A table is known when at least one key in the list belongs to it; there is no separate list of
// tables to keep in step.
bool isTable(const std::string& name) {
  for (const Key& key : kKeys) {
    if (name == key.table) return true;
  }
  return false;
}

// Fills the policy from the parsed tree. Call tables() first and combinations() only if it
// succeeded, since the second judges the values the first has stored. A false result means that
// the error text has been set. The policy and error pointers are borrowed and must outlive the
// reader.
class Reader {
 public:
  Reader(const std::string& file, Policy* policy, std::string* error)
      : file_(file), policy_(policy), error_(error) {}

  bool tables(const toml::table& root) {
    // The library keeps a table sorted by key, so of several faults the one reported is the first
    // by name, which need not be the first in the file.
    for (const auto& [name, value] : root) {
      const std::string table(name.str());
      const auto* keys = value.as_table();
      // A value at the root that is not a table is a key written above the first heading, so it is
      // reported as misplaced and not as an unknown table.
      if (keys == nullptr) return fail(name.source(), outsideAnyTable(table));
      if (!isTable(table)) return fail(name.source(), "unknown table [" + table + "]");
      if (!values(table, *keys)) return false;
    }
    return true;
  }

  // The checks that take two keys together; each names the key at fault.
  bool combinations() {
    const Policy& p = *policy_;
    // This test must come before the next one, which reads both optionals. Equal values of low and
    // keep_under pass.
    if (p.low && !p.keepUnder) return failAt("budget", "low", "needs keep_under beside it");
    if (p.low && *p.low > *p.keepUnder) {
      return failAt("budget", "low", "is more than keep_under");
    }
    if (p.keepUnder && p.freeBytes) {
      return failAt("budget", "free", "goes with keep_under or instead of it, not both");
    }
    if (!p.pageTitle.empty() && p.pagePath.empty()) {
      return failAt("page", "title", "needs path beside it");
    }
    // sweeps() is also true for a budget alone, including one that only asks for duplicates. A
    // policy that just writes a page or compacts needs no quarantine.
    if ((p.sweeps() || p.purgeAfter) && p.quarantine.empty()) {
      return failAt("sweep", "quarantine",
                    p.sweeps() ? "is needed: the sweep moves files there"
                               : "is needed: purge_after purges runs there");
    }
    // Protections, shares, min_age and metrics only shape or report a run, so they do not count as
    // work. Neither does age = 0, which stands for no test. No single key is at fault, so the text
    // names just the file.
    if (!p.sweeps() && !p.purgeAfter && !p.compact && p.pagePath.empty()) {
      *error_ = file_ + ": asks for no work: give [sweep] downloads or age, a [budget], "
                        "[quarantine] purge_after, [sweep] compact or [page] path";
      return false;
    }
    return true;
  }

 private:
  bool values(const std::string& table, const toml::table& keys) {
    for (const auto& [name, value] : keys) {
      const std::string key(name.str());
      const Key* known = findKey(table, key);
      // A nested table such as [sweep.more] arrives here as the key "more" of sweep and is refused
      // like a misspelt key.
      if (known == nullptr) return fail(name.source(), "unknown key [" + table + "] " + key);
      // The text used as map key must match the one policyFault builds, or later faults lose their
      // line number.
      policy_->lines["[" + table + "] " + key] = name.source().begin.line;
      const std::string wrong = known->read(value, policy_);
      if (!wrong.empty()) return fail(name.source(), "[" + table + "] " + key + " " + wrong);
    }
    return true;
  }

  // For faults met while walking the tree, where the parser's position is at hand.
  bool fail(const toml::source_region& at, const std::string& text) {
    *error_ = file_ + ":" + std::to_string(at.begin.line) + ": " + text;
    return false;
  }

  // For faults found after the walk: the line is looked up by the key's name, and a key that was
  // left out has none.
  bool failAt(const char* table, const char* key, const char* text) {
    *error_ = policyFault(*policy_, table, key, text);
    return false;
  }

  std::string file_;
  Policy* policy_;
  std::string* error_;
};

// Line `number` (counted from 1) of `text`, without its blanks around, so
// that a syntax fault shows the key it is in.
std::string lineOf(const std::string& text, uint32_t number) {
  size_t begin = 0;
  // Each turn moves `begin` just past the next line break; npos ends the search when the text has
  // fewer lines than asked for.
  for (uint32_t n = 1; n < number && begin != std::string::npos; ++n) {
    begin = text.find('\n', begin);
    if (begin != std::string::npos) ++begin;
  }
  if (begin == std::string::npos) return "";
  // On a last line without a line break find gives npos; the length is then far too large and
  // substr stops at the end of the text.
  std::string line = text.substr(begin, text.find('\n', begin) - begin);
  const size_t first = line.find_first_not_of(" \t\r");
  const size_t last = line.find_last_not_of(" \t\r");
  return first == std::string::npos ? "" : line.substr(first, last - first + 1);
}

}  // namespace

// Below 1024 the bytes stand alone, as a rounded form would add nothing: "1000 bytes".
std::string sizeInWords(uint64_t bytes) {
  const std::string words = std::to_string(bytes) + " bytes";
  return bytes < 1024 ? words : words + " (" + humanBytes(bytes) + ")";
}

std::string policyFault(const Policy& policy, const std::string& table, const std::string& key,
                        const std::string& text) {
  const std::string name = "[" + table + "] " + key;
  // A fault may concern a missing key, which has no line: "p.toml: [sweep] quarantine is needed",
  // against "p.toml:4: [budget] low needs keep_under beside it".
  const auto line = policy.lines.find(name);
  std::string fault = policy.file;
  if (line != policy.lines.end()) fault.append(":").append(std::to_string(line->second));
  return fault + ": " + name + " " + text;
}

bool parsePolicy(const std::string& text, const std::string& file, Policy* policy,
                 std::string* error) {
  *policy = Policy();
  // The reset before this drops whatever the policy held; the name must be set ahead of the checks
  // because policyFault reads it from the policy.
  policy->file = file;
  toml::table root;
  // The library reports syntax faults by throwing, a key given twice among them. They are turned
  // into the same false result and error text as other faults.
  try {
    root = toml::parse(text, file);
  } catch (const toml::parse_error& e) {
    const uint32_t line = e.source().begin.line;
    *error = file + ":" + std::to_string(line) + ": " + lineOf(text, line) + ": " +
             std::string(e.description());
    return false;
  }
  Reader reader(file, policy, error);
  return reader.tables(root) && reader.combinations();
}

bool readPolicy(const std::string& file, Policy* policy, std::string* error) {
  std::string text;
  // A failed read ends it here, so an unreadable file is not parsed as an empty policy.
  return readWholeFile(file, &text, error) && parsePolicy(text, file, policy, error);
}

namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// "with fewer than 5 downloads and older than 365 days", or empty.
std::string limitsInWords(const Limits& limits) {
  std::string words;
  // Each part starts with a blank, so the result can follow "files" directly; with age = 400 alone
  // it is " older than 400 days".
  if (limits.downloads != 0) {
    words = " with fewer than " + std::to_string(limits.downloads) + " downloads";
  }
  if (limits.ageDays != 0) {
    words += (words.empty() ? "" : " and") + std::string(" older than ") +
             std::to_string(limits.ageDays) + " days";
  }
  return words;
}

std::string budgetInWords(const Policy& p) {
  std::string words;
  if (p.keepUnder) {
    // The amount that starts the work and the amount it stops at differ when low is given: with
    // keep_under 50G and low 40G, nothing is chosen up to 50G, and above it files go until 40G is
    // reached. Without low both are keep_under.
    words = "  budget: when the library directories hold more than " + sizeInWords(*p.keepUnder) +
            ", files are chosen until they hold at most " + sizeInWords(p.low ? *p.low : *p.keepUnder);
  } else if (p.freeBytes) {
    words = "  budget: files are chosen until at least " + sizeInWords(*p.freeBytes) + " are freed";
  }
  // With duplicates alone there is no amount to reach, so this ending is left out.
  if (!words.empty()) {
    words += p.limits.downloads || p.limits.ageDays ? ", among the files the limits allow\n"
                                                     : ", among all files with a stored date\n";
  }
  if (p.duplicates) words += "  duplicates: every copy of an identical file but one is chosen\n";
  return words;
}

std::string protectionInWords(const Policy& p) {
  std::vector<std::string> never;
  // Without min_age a budget is shown with 30 days; a sweep by limits alone gets no such line.
  if (p.hasBudget() || p.minAge) {
    never.push_back("files younger than " + std::to_string(p.minAge.value_or(30)) + " days");
  }
  if (!p.protectPatterns.empty()) never.push_back("files matching " + joined(p.protectPatterns));
  if (!p.protectLibraries.empty()) never.push_back("the libraries " + joined(p.protectLibraries));
  return never.empty() ? "" : "  never chosen: " + joined(never) + "\n";
}

}  // namespace

std::string explainPolicy(const Policy& p) {
  std::string out = "policy " + p.file + ":\n";
  const std::string limits = limitsInWords(p.limits);
  if (!limits.empty()) {
    out += "  sweep: files" + limits + (p.hasBudget() ? " may be chosen" : " are swept") +
           ", as sh_sw -K would remove them\n";
  }
  out += budgetInWords(p) + protectionInWords(p);
  if (p.sweeps()) {
    out += "  quarantine: what is swept is kept in " + p.quarantine +
           ", where 'shelf restore' can put it back\n";
    out += "  brake: nothing is swept when that would take more than " +
           std::to_string(p.maxShare) + "% of all files";
    // The share of one library is mentioned when a budget, a protection, min_age or that share
    // itself is set. A policy of plain limits shows just the share of all files.
    const bool planned = p.hasBudget() || p.maxLibraryShare || p.minAge ||
                         !p.protectPatterns.empty() || !p.protectLibraries.empty();
    if (planned) out += " or " + std::to_string(p.maxLibraryShare.value_or(80)) + "% of one library's";
    out += ", or when a stored date lies after today\n";
  } else {
    out += "  sweep: none\n";
  }
  if (p.purgeAfter) {
    out += "  purge: runs of this BBS in " + p.quarantine + " older than " +
           std::to_string(*p.purgeAfter) + " days are deleted for good (unfinished ones never)\n";
  } else if (p.sweeps()) {
    // Said only when something is swept; a policy that neither sweeps nor purges gets no purge
    // line.
    out += "  purge: none; the quarantine keeps every run\n";
  }
  out += p.compact ? "  compact: the database files are compacted after a sweep that removed records\n"
                   : "  compact: no\n";
  if (!p.pagePath.empty()) out += "  page: " + p.pagePath + " is written after each run (shelf page)\n";
  if (!p.metrics.empty()) {
    out += "  metrics: each run writes them to " + p.metrics + " (Prometheus text format)\n";
  }
  return out;
}

}  // namespace shelf
