// Child processes for the end-to-end tests: fork, exec, and both output
// streams read through pipes until the child closes them.
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Runs in the forked child and leaves only through execv or _exit, so exit handlers and stdio
// buffers copied from the parent do not run or flush a second time.
[[noreturn]] void execChild(const std::string& path, const std::vector<std::string>& args,
                            const std::string& directory, int outFd, int errFd) {
  setsid();  // no controlling terminal: nothing may be drawn on the tester's screen
  const int nullFd = open("/dev/null", O_RDONLY);
  if (nullFd >= 0) dup2(nullFd, 0);
  dup2(outFd, 1);
  dup2(errFd, 2);
  // The parent sees a failed setup as an ordinary exit code: 126 for a directory that cannot be
  // entered, 127 for a program that cannot be started.
  if (chdir(directory.c_str()) != 0) _exit(126);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(path.c_str(), argv.data());
  _exit(127);
}

// Reads both pipes until both are closed; an errFd of -1 is no pipe.
void drain(int outFd, int errFd, ProgramRun* run) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&run->out, &run->err};
  int remaining = errFd < 0 ? 1 : 2;
  while (remaining > 0) {
    // Waiting on both pipes at once keeps the child from blocking on a full one while the parent
    // reads the other.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors count too, not just POLLIN, since the read below is what detects the
      // end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so a finished pipe drops out of the wait.
        fds[i].fd = -1;
        --remaining;
      }
    }
  }
}

}  // namespace

ProgramRun runProgram(const std::string& path, const std::vector<std::string>& args,
                      const std::string& directory, bool oneStream) {
  ProgramRun run;
  int outPipe[2], errPipe[2] = {-1, -1};
  if (pipe(outPipe) != 0) return run;
  if (!oneStream && pipe(errPipe) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return run;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(outPipe[0]);
    if (!oneStream) close(errPipe[0]);
    execChild(path, args, directory, outPipe[1], oneStream ? outPipe[1] : errPipe[1]);
  }
  // The parent must drop its write ends before drain, or read would never report the end of the
  // stream.
  close(outPipe[1]);
  if (!oneStream) close(errPipe[1]);
  if (pid < 0) {
    close(outPipe[0]);
    if (!oneStream) close(errPipe[0]);
    return run;
  }
  // Draining comes before waitpid because a child with more output than a pipe holds could not
  // exit until someone read it.
  drain(outPipe[0], errPipe[0], &run);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  // A child killed by signal 9 gives 137.
  if (WIFSIGNALED(status)) run.exitCode = 128 + WTERMSIG(status);
  return run;
}
