// The command line of a shelf subcommand: long options (--name VALUE or
// --name=VALUE), the short options -A and -D with a value, flags, and the
// words in between. Usage faults come back as one line of text.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace shelf {

struct OptionRule {
  const char* name;  // "--format", "-D"
  bool takesValue;
};

struct Arguments {
  std::map<std::string, std::string> options;  // name -> value ("" for a flag), the last given
  std::vector<std::pair<std::string, std::string>> given;  // every option, in order
  std::vector<std::string> words;

  bool has(const std::string& name) const { return options.count(name) != 0; }
  std::string value(const std::string& name, const std::string& fallback = "") const;
  // Every value of an option that may be given more than once, in order.
  std::vector<std::string> values(const std::string& name) const;
};

// Reads `args` against `rules`; --help and -h are always known. False with
// `error` for an unknown option or a missing value.
bool parseArguments(const std::vector<std::string>& args, const std::vector<OptionRule>& rules,
                    Arguments* parsed, std::string* error);

// A whole number from 0 to `most`: leading blanks, an optional '+', digits
// and nothing after them.
bool parseCount(const std::string& text, long most, long* value);

}  // namespace shelf
