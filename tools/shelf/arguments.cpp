// The command line of a subcommand; see arguments.h.
#include "tools/shelf/arguments.h"

namespace shelf {

// Sorts a subcommand's arguments into options and plain words by a table of rules, and reads whole
// numbers. parseArguments records each option twice: in a map where the last value wins, read by
// value(), and in an ordered list, read by values().
std::string Arguments::value(const std::string& name, const std::string& fallback) const {
  auto found = options.find(name);
  return found == options.end() ? fallback : found->second;
}

std::vector<std::string> Arguments::values(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [option, value] : given) {
    if (option == name) out.push_back(value);
  }
  return out;
}

namespace {

// The pointer leads into `rules`, so that vector must not change while it is used.
const OptionRule* findRule(const std::vector<OptionRule>& rules, const std::string& name) {
  for (const OptionRule& rule : rules) {
    if (name == rule.name) return &rule;
  }
  return nullptr;
}

}  // namespace

bool parseArguments(const std::vector<std::string>& args, const std::vector<OptionRule>& rules,
                    Arguments* parsed, std::string* error) {
  std::vector<OptionRule> known = rules;
  known.push_back({"--help", false});
  known.push_back({"-h", false});
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // A lone "-" and an empty string count as words.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      parsed->words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string value;
    const size_t equals = arg.find('=');
    // Only long options split, at the first '=': "--format=a=b" gives the value "a=b".
    const bool valueGiven = arg.rfind("--", 0) == 0 && equals != std::string::npos;
    if (valueGiven) {
      value = arg.substr(equals + 1);
      arg.resize(equals);
    }
    const OptionRule* rule = findRule(known, arg);
    if (rule == nullptr) {
      *error = "unknown option " + arg;
      return false;
    }
    if (rule->takesValue && !valueGiven) {
      if (i + 1 >= args.size()) {
        *error = arg + " needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like, even with a leading dash.
      value = args[++i];
    } else if (!rule->takesValue && valueGiven) {
      *error = arg + " takes no value";
      return false;
    }
    parsed->options[arg] = value;
    parsed->given.emplace_back(arg, value);
  }
  return true;
}

bool parseCount(const std::string& text, long most, long* value) {
  size_t at = text.find_first_not_of(" \t");
  if (at == std::string::npos) return false;
  if (text[at] == '+') ++at;
  if (at >= text.size()) return false;
  long n = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return false;
    n = n * 10 + (text[at] - '0');
    // Checked at each digit: with `most` 99, "1000" stops at 100. *value stays unchanged on
    // failure.
    if (n > most) return false;
  }
  *value = n;
  return true;
}

}  // namespace shelf
