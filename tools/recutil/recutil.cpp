// recutil: the record manager's utility. Makes files from descriptions,
// loads and saves records in the standard sequential format, shows a file's
// definition or describes it for create, checks a file, copies it and
// imports the DOS record manager's files. Exit 0 done, 1 usage fault, 2 failure.
#include <functional>
#include <string>
#include <vector>

#include "recman/engine.h"
#include "tools/common/command_line.h"
#include "tools/recutil/commands.h"
#include "tools/recutil/import.h"

namespace {

// Defines the subcommands and dispatches to the functions that do the work. The define functions
// register each subcommand with its options and add a pair of subcommand and action to one list.
// Parsing then fills a single Words shared by all of them, and main runs the action of the
// subcommand that was parsed and returns its exit code. Options and actions refer to that Words by
// reference, so it must outlive both the parse and the action.
constexpr char kDescription[] =
    "Works on record-manager files (such as GALFILF.DAT) through the record manager engine.";

constexpr char kFooter[] =
    "'recutil COMMAND --help' tells more. Exit codes: 0 done, 1 usage fault,\n"
    "2 failure.";

// What the command line gave; each command reads the words it took.
struct Words {
  std::string file;
  // Its meaning depends on the command: description, sequential file, copy or destination. Import
  // takes an empty one as not given.
  std::string second;
  // -1 means that no key was given. Save passes it on and gets insertion order, while compact
  // turns it into key 0.
  int key = -1;
  bool dataOnly = false;
  bool describe = false;
};

using Action = std::function<int()>;

// Keys are numbered from 0, so the highest number accepted is one below the engine's limit.
constexpr uint64_t kLastKey = recman::kMaxKeys - 1;

constexpr char kExitCodes[] = "Exit codes: 0 done, 1 usage fault, 2 failure.";

// A command's help ends with the exit codes, not with the tool's own footer
// (which would send the reader to 'recutil COMMAND --help' from there).
CLI::App* command(CLI::App& app, const char* name, const char* summary) {
  return app.add_subcommand(name, summary)->footer(kExitCodes);
}

// Binds a required positional word. Words are filled in the order they are added, so FILE must be
// added before the second one.
void addWord(CLI::App* c, const char* name, std::string* word, const char* help) {
  c->add_option(name, *word, help)->required();
}

// The commands that take FILE and one more word.
void defineTwoWordCommands(CLI::App& app, Words& w, std::vector<std::pair<CLI::App*, Action>>& out) {
  CLI::App* create = command(app, "create", "make a new, empty FILE from a DESCRIPTION file");
  addWord(create, "FILE", &w.file, "the file to make (must not exist)");
  addWord(create, "DESCRIPTION", &w.second, "the description file");
  // Capturing w by reference matters: the action is built before parsing, and a copy would hold
  // the empty words of that moment.
  out.emplace_back(create, [&w] { return recutil::createCommand(w.file, w.second); });

  CLI::App* load = command(app, "load", "insert the records of a sequential file, all or none");
  addWord(load, "FILE", &w.file, "the record-manager file");
  addWord(load, "SEQUENTIAL", &w.second, "the sequential file (- reads standard input)");
  out.emplace_back(load, [&w] { return recutil::loadCommand(w.file, w.second); });

  CLI::App* save = command(app, "save", "write every record in the sequential format");
  addWord(save, "FILE", &w.file, "the record-manager file");
  addWord(save, "SEQUENTIAL", &w.second, "the sequential file (- writes standard output)");
  // Here the key is an optional third word, not an option with dashes as in compact.
  toolcli::addCount(*save, "KEY", &w.key, kLastKey,
                    "in the order of this key number (default: insertion order)");
  out.emplace_back(save, [&w] { return recutil::saveCommand(w.file, w.second, w.key); });

  CLI::App* backup = command(app, "backup", "copy FILE to COPY, consistent while others use it");
  addWord(backup, "FILE", &w.file, "the record-manager file");
  addWord(backup, "COPY", &w.second, "the copy to make (must not exist)");
  out.emplace_back(backup, [&w] { return recutil::backupCommand(w.file, w.second); });
}

// The commands that take FILE alone.
void defineOneWordCommands(CLI::App& app, Words& w, std::vector<std::pair<CLI::App*, Action>>& out) {
  CLI::App* stat = command(app, "stat", "show FILE's definition and record count");
  addWord(stat, "FILE", &w.file, "the record-manager file");
  out.emplace_back(stat, [&w] { return recutil::statCommand(w.file); });

  CLI::App* check = command(app, "check", "verify FILE; exit 0 when sound, 2 otherwise");
  addWord(check, "FILE", &w.file, "the record-manager file");
  out.emplace_back(check, [&w] { return recutil::checkCommand(w.file); });

  CLI::App* describe = command(app, "describe", "write FILE's definition as a description for create");
  addWord(describe, "FILE", &w.file, "the record-manager file");
  out.emplace_back(describe, [&w] { return recutil::describeCommand(w.file); });

  CLI::App* compact = command(app, "compact", "rewrite FILE in key order without free space");
  addWord(compact, "FILE", &w.file, "the record-manager file");
  toolcli::addCount(*compact, "--key", &w.key, kLastKey, "in the order of this key (default 0)");
  // Compaction has no insertion-order form, so a key left at -1 becomes 0 here.
  out.emplace_back(compact, [&w] { return recutil::compactCommand(w.file, w.key < 0 ? 0 : w.key); });
}

// import SRC DEST, import --data-only SRC SEQUENTIAL, import --describe SRC.
int runImport(const CLI::App& import, const Words& w) {
  // Which words are needed depends on the flags, so the parser takes DEST as optional and the
  // check is made here. --describe comes first because it is the one form that must not have a
  // second word.
  if (w.describe) {
    if (!w.second.empty()) return toolcli::usageFault(import, "--describe takes SRC alone", 1);
    return recutil::importDescribeCommand(w.file);
  }
  if (w.second.empty()) {
    // One positional serves both forms, so the message picks the name that fits the form asked
    // for.
    return toolcli::usageFault(import, w.dataOnly ? "SEQUENTIAL is required" : "DEST is required", 1);
  }
  if (w.dataOnly) return recutil::importDataOnlyCommand(w.file, w.second);
  return recutil::importCommand(w.file, w.second);
}

void defineImport(CLI::App& app, Words& w, std::vector<std::pair<CLI::App*, Action>>& out) {
  CLI::App* import = command(app, "import", "convert a data file of the DOS record manager");
  import->footer("The forms: recutil import SRC DEST\n"
                 "           recutil import --data-only SRC SEQUENTIAL\n"
                 "           recutil import --describe SRC\n\n" +
                 std::string(kExitCodes));
  addWord(import, "SRC", &w.file, "the DOS record-manager file");
  import->add_option("DEST", w.second, "the file of ours to make, or the SEQUENTIAL file");
  // The option is kept so that --describe can exclude it; giving both flags is then a fault found
  // while parsing, and runImport need not test for the pair.
  CLI::Option* dataOnly = import->add_flag(
      "--data-only", w.dataOnly, "write SRC's live records to a SEQUENTIAL file (- standard output)");
  import->add_flag("--describe", w.describe, "print SRC's definition as a description")
      ->excludes(dataOnly);
  // The import pointer is captured by value because the local variable is gone when the action
  // runs; the subcommand itself belongs to app.
  out.emplace_back(import, [import, &w] { return runImport(*import, w); });
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(kDescription, "recutil");
  toolcli::setUpTool(app);
  app.footer(kFooter);
  // Exactly one subcommand must be given.
  app.require_subcommand(1);
  // Declared before the define functions run, since they store references to it.
  Words words;
  std::vector<std::pair<CLI::App*, Action>> actions;
  defineTwoWordCommands(app, words, actions);
  defineOneWordCommands(app, words, actions);
  defineImport(app, words, actions);
  // A result of 0 or more is a final exit code and ends the program here; a negative one means the
  // command line was read and an action should run.
  const int code = toolcli::parseCommandLine(app, argc, argv, recutil::kUsageFault);
  if (code >= 0) return code;
  for (const auto& [c, action] : actions) {
    // Only the chosen subcommand reports itself as parsed, so a single action runs and its result
    // is the exit code.
    if (c->parsed()) return action();
  }
  // Reached only if no registered subcommand was parsed, for instance one defined without an entry
  // in actions.
  return toolcli::usageFault(app, "no command given", recutil::kUsageFault);
}
