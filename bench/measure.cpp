// bench_measure: runs one command and reports its wall time and peak resident
// memory, for the benchmark driver (bench/run.sh).
//
//   bench_measure [--repeat N] [--dir DIR] [--out FILE] -- PROGRAM ARGS...
//
// The command runs N times (default 1) in DIR with its standard output going
// to FILE (default /dev/null); standard error stays the caller's. Prints one
// line, "SECONDS PEAK_KB", for the fastest run: its wall time and the peak
// resident set of that run's process (wait4's ru_maxrss). Exit code 0 when
// every run ended with code 0; otherwise 2 and a line on standard error with
// the command's status. 1 for a usage fault.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Options {
  int repeat = 1;
  const char* dir = nullptr;
  const char* out = "/dev/null";
  char** command = nullptr;
};

struct Run {
  double seconds = 0;
  long peakKb = 0;
  int status = 0;
};

[[noreturn]] void usage() {
  std::fputs("usage: bench_measure [--repeat N] [--dir DIR] [--out FILE] -- PROGRAM ARGS...\n",
             stderr);
  std::exit(1);
}

Options parseOptions(int argc, char** argv) {
  Options options;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (i + 1 >= argc) usage();
    if (std::strcmp(argv[i], "--repeat") == 0) {
      options.repeat = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--dir") == 0) {
      options.dir = argv[++i];
    } else if (std::strcmp(argv[i], "--out") == 0) {
      options.out = argv[++i];
    } else {
      usage();
    }
  }
  if (i + 1 >= argc || options.repeat < 1) usage();
  options.command = argv + i + 1;
  return options;
}

// In the child: moves to the directory, sends standard output to the file,
// and becomes the command. Never returns.
[[noreturn]] void becomeCommand(const Options& options) {
  if (options.dir != nullptr && chdir(options.dir) != 0) {
    std::fprintf(stderr, "bench_measure: %s: %s\n", options.dir, std::strerror(errno));
    _exit(127);
  }
  int fd = open(options.out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || dup2(fd, 1) < 0) {
    std::fprintf(stderr, "bench_measure: %s: %s\n", options.out, std::strerror(errno));
    _exit(127);
  }
  close(fd);
  execvp(options.command[0], options.command);
  std::fprintf(stderr, "bench_measure: %s: %s\n", options.command[0], std::strerror(errno));
  _exit(127);
}

Run runOnce(const Options& options) {
  Run run;
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child < 0) {
    std::perror("bench_measure: fork");
    std::exit(2);
  }
  if (child == 0) becomeCommand(options);
  struct rusage usage {};
  if (wait4(child, &run.status, 0, &usage) < 0) {
    std::perror("bench_measure: wait4");
    std::exit(2);
  }
  auto end = std::chrono::steady_clock::now();
  run.seconds = std::chrono::duration<double>(end - start).count();
  run.peakKb = usage.ru_maxrss;  // kilobytes on Linux
  return run;
}

bool succeeded(const Run& run) { return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0; }

void reportFailure(const Options& options, const Run& run) {
  std::string what = WIFEXITED(run.status)
                         ? "exit code " + std::to_string(WEXITSTATUS(run.status))
                         : "signal " + std::to_string(WTERMSIG(run.status));
  std::fprintf(stderr, "bench_measure: %s ended with %s\n", options.command[0], what.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parseOptions(argc, argv);
  Run best;
  for (int i = 0; i < options.repeat; ++i) {
    Run run = runOnce(options);
    if (!succeeded(run)) {
      reportFailure(options, run);
      return 2;
    }
    if (i == 0 || run.seconds < best.seconds) best = run;
  }
  std::printf("%.6f %ld\n", best.seconds, best.peakKb);
  return 0;
}
