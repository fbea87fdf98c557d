// The command lines of our own tools (shelf, recutil, mkbbs), read with
// CLI11 in one way: -h and --help on every command, --version on every tool,
// values attached or separate (-A365, -A 365, --files=10, --files 10), and a
// usage fault as one line that names the option, a hint to --help, and the
// tool's usage exit code. Numbers are read by our own rules, never CLI11's
// (which would read 010 as octal): a limit through readLimit, so that it
// means the same in every tool, and a count as plain decimal digits.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <string>

namespace toolcli {

// An App for `program` with the usual flags: -h/--help on it and every
// subcommand added later, --version printing "PROGRAM VERSION".
void setUpTool(CLI::App& app);

// Parses `argv` into `app`. -1 when the command line was sound and the caller
// goes on; otherwise the exit code to return at once: 0 after the help or the
// version was shown, `usageCode` after a usage fault, which is written as
// "PROGRAM: WHAT" and "try 'PROGRAM [SUBCOMMAND...] --help'" on standard error.
int parseCommandLine(CLI::App& app, int argc, const char* const* argv, int usageCode);

// Writes a usage fault found after parsing, in the same form; returns `usageCode`.
int usageFault(const CLI::App& app, const std::string& what, int usageCode);

// A limit of days or downloads (0-32767, read by readLimit), as sh_sw reads
// -A and -D. `unit` names what it counts in the fault: "days".
CLI::Option* addLimit(CLI::App& app, const std::string& names, int16_t* limit,
                      const std::string& unit, const std::string& help);

// A whole number from 0 to `most`: leading blanks, an optional '+', decimal
// digits and nothing after them.
bool readCount(const std::string& text, uint64_t most, uint64_t* value);

// An option whose value is a count from 0 to `most`, handed to `store`.
CLI::Option* addCountOption(CLI::App& app, const std::string& names, uint64_t most,
                            const std::string& help, std::function<void(uint64_t)> store);

// The same into `value`, of any integer type that holds `most`.
template <typename Number>
CLI::Option* addCount(CLI::App& app, const std::string& names, Number* value, uint64_t most,
                      const std::string& help) {
  return addCountOption(app, names, most, help,
                        [value](uint64_t n) { *value = static_cast<Number>(n); });
}

}  // namespace toolcli
