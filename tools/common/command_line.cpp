// The command lines of our own tools; see command_line.h.
#include "tools/common/command_line.h"

#include <cstdio>

#include "common/decimal_text.h"

namespace toolcli {

// Gives a CLI11 App the tools' shared flags, parses it, and turns the outcome into an exit code or
// into values stored through the caller's options. A tool calls setUpTool, then adds its options
// with addLimit and addCountOption, and last calls parseCommandLine, which reports a fault through
// faultText and usageFault. Both option helpers take the value as text and test it with a
// validator before the storing callback runs, so a refused value does not reach the caller.
void setUpTool(CLI::App& app) {
  app.set_help_flag("-h,--help", "show this help and exit");
  // get_name() is read here, so the App must have its name before this call.
  app.set_version_flag("--version", app.get_name() + " " + SHSW_VERSION,
                       "show the version and exit");
  app.get_formatter()->column_width(24);
}

namespace {

// The deepest subcommand the parse reached.
const CLI::App& reached(const CLI::App& app) {
  const CLI::App* at = &app;
  while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
  return *at;
}

bool looksLikeOption(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

// What a parse fault says. A word where a subcommand was wanted is named as
// an unknown command or option, which CLI11 reports as a missing subcommand.
// An unknown option is named too where CLI11 first finds something required
// missing (`mkbbs --bogus` lacks its DIR only because --bogus is no option)
// or words left over (`shelf preview --days 365`: 365 is left only because
// --days is no option).
std::string faultText(CLI::App& app, const CLI::ParseError& fault) {
  CLI::App& at = const_cast<CLI::App&>(reached(app));
  const bool wantsCommand = !at.get_subcommands([](CLI::App*) { return true; }).empty();
  // The words of every command, where a command hands what it does not know
  // to the one above it.
  const std::vector<std::string> words = app.remaining(true);
  if (wantsCommand && !words.empty()) {
    std::string text = looksLikeOption(words[0]) ? "unknown option " : "unknown command ";
    return text.append(words[0]);
  }
  if (dynamic_cast<const CLI::RequiredError*>(&fault) != nullptr ||
      dynamic_cast<const CLI::ExtrasError*>(&fault) != nullptr) {
    for (const std::string& word : words) {
      if (looksLikeOption(word)) return "unknown option " + word;
    }
  }
  return fault.what();
}

// The name of the tool at the top of `app`.
std::string toolName(const CLI::App& app) {
  const CLI::App* top = &app;
  while (top->get_parent() != nullptr) top = top->get_parent();
  return top->get_name();
}

std::string fullName(const CLI::App& app) {
  std::string path = app.get_name();
  // Climbs to the root and puts each parent in front, so `sub` under `tool` gives "tool sub".
  for (const CLI::App* at = app.get_parent(); at != nullptr; at = at->get_parent()) {
    path = at->get_name() + " " + path;
  }
  return path;
}

}  // namespace

int parseCommandLine(CLI::App& app, int argc, const char* const* argv, int usageCode) {
  // The help and version requests derive from ParseError in CLI11, so they must be caught before
  // it; otherwise --help would end as a usage fault.
  try {
    app.parse(argc, argv);
    return -1;
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
  } catch (const CLI::CallForAllHelp&) {
    std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
  } catch (const CLI::CallForVersion& version) {
    std::printf("%s\n", version.what());
  } catch (const CLI::ParseError& fault) {
    return usageFault(reached(app), faultText(app, fault), usageCode);
  }
  // Buffered output can fail as late as the flush. With usageCode 1, as mkbbs passes, that returns
  // 2, distinct from success and from a usage fault.
  return std::fflush(stdout) == 0 ? 0 : usageCode + 1;
}

int usageFault(const CLI::App& app, const std::string& what, int usageCode) {
  std::fprintf(stderr, "%s: %s\ntry '%s --help'\n", toolName(app).c_str(), what.c_str(),
               fullName(app).c_str());
  return usageCode;
}

CLI::Option* addLimit(CLI::App& app, const std::string& names, int16_t* limit,
                      const std::string& unit, const std::string& help) {
  const std::string fault =
      "needs a number of " + unit + " from 0 to " + std::to_string(kLargestLimit);
  // Asking for std::string keeps CLI11 from converting the number. `limit` is written during the
  // parse, so it must live until then.
  CLI::Option* option = app.add_option_function<std::string>(
      names, [limit](const std::string& text) { ::readLimit(text.c_str(), limit); }, help);
  option->check(CLI::Validator(
      [fault](std::string& text) {
        int16_t ignored = 0;
        return ::readLimit(text.c_str(), &ignored) ? std::string() : fault + ", not '" + text + "'";
      },
      ""));
  return option->type_name("N");
}

// Leaves `value` untouched when it returns false.
bool readCount(const std::string& text, uint64_t most, uint64_t* value) {
  size_t at = text.find_first_not_of(" \t");
  if (at == std::string::npos) return false;
  if (text[at] == '+') ++at;
  if (at >= text.size()) return false;
  uint64_t n = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return false;
    const auto digit = static_cast<uint64_t>(text[at] - '0');
    // Tested before multiplying, so n cannot wrap. With most 100 and "101", n is 10 at the last
    // digit and (100 - 1) / 10 is 9, so it is refused; "100" compares 10 with 10 and passes. The
    // digit is compared first to keep most - digit from going below zero.
    if (digit > most || n > (most - digit) / 10) return false;
    n = n * 10 + digit;
  }
  *value = n;
  return true;
}

CLI::Option* addCountOption(CLI::App& app, const std::string& names, uint64_t most,
                            const std::string& help, std::function<void(uint64_t)> store) {
  const std::string fault = "needs a whole number from 0 to " + std::to_string(most);
  CLI::Option* option = app.add_option_function<std::string>(
      names,
      [store, most](const std::string& text) {
        uint64_t n = 0;
        if (readCount(text, most, &n)) store(n);
      },
      help);
  option->check(CLI::Validator(
      [fault, most](std::string& text) {
        uint64_t ignored = 0;
        return readCount(text, most, &ignored) ? std::string() : fault + ", not '" + text + "'";
      },
      ""));
  return option->type_name("N");
}

}  // namespace toolcli
