#include "platform/process.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/system_error.h"

extern char** environ;

namespace platform {

namespace {

std::string error_text(int code) { return system_error_text(code); }

struct Pipe {
  int read = -1;
  int write = -1;
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Places `fd` at `target` for the program to come; an fd already there loses its close-on-exec flag.
bool place_fd(int fd, int target) {
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

// The child between fork and exec: only async-signal-safe calls, as after any fork of a program
// with threads. A failure to start goes to `report` as an error number.
[[noreturn]] void run_child(const char* program, char* const argv[], int out, int err, int report, pid_t parent) {
  int code = 0;
  // The child ends with its parent, however the parent ends (killed, or its window closed, which
  // ends the process while this thread waits): nothing would read its output or wait for it any
  // more, and a compiler blocked on a file would run on, orphaned, for ever. The signal follows
  // the end of the thread that forked, which waits for the child until it ends.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) code = errno;
  // The parent may have ended before the signal was asked for.
  if (code == 0 && ::getppid() != parent) ::_exit(127);
  if (code == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    if (in < 0 || !place_fd(in, STDIN_FILENO)) code = errno;
    if (in > STDERR_FILENO) ::close(in);
  }
  if (code == 0 && (!place_fd(out, STDOUT_FILENO) || !place_fd(err, STDERR_FILENO))) code = errno;
  if (code == 0) {
    ::execve(program, argv, environ);
    code = errno;
  }
  while (::write(report, &code, sizeof code) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

}  // namespace

std::expected<ProcessResult, std::string> run_process(const std::filesystem::path& program,
                                                      const std::vector<std::string>& args) {
  Pipe out_pipe;
  Pipe err_pipe;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(error_text(errno));
  out_pipe = {fds[0], fds[1]};
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    const int code = errno;
    close_fd(out_pipe.read);
    close_fd(out_pipe.write);
    return std::unexpected(error_text(code));
  }
  err_pipe = {fds[0], fds[1]};
  auto close_all = [&] {
    close_fd(out_pipe.read);
    close_fd(out_pipe.write);
    close_fd(err_pipe.read);
    close_fd(err_pipe.write);
  };

  std::vector<std::string> argv_text;
  argv_text.reserve(args.size() + 1);
  argv_text.push_back(program.string());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The child reports a failure to start through this pipe, which its exec closes.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    const int code = errno;
    close_all();
    return std::unexpected(error_text(code));
  }
  Pipe start_pipe{fds[0], fds[1]};
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int code = errno;
    close_fd(start_pipe.read);
    close_fd(start_pipe.write);
    close_all();
    return std::unexpected(error_text(code));
  }
  if (pid == 0) run_child(program.c_str(), argv.data(), out_pipe.write, err_pipe.write, start_pipe.write, parent);
  close_fd(start_pipe.write);
  int start_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(start_pipe.read, &start_error, sizeof start_error);
  } while (got < 0 && errno == EINTR);
  close_fd(start_pipe.read);
  if (got > 0) {
    // Started it was not: the child has ended, and is waited for so that none is left behind.
    close_all();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(error_text(start_error));
  }
  close_fd(out_pipe.write);
  close_fd(err_pipe.write);

  ProcessResult result;
  pollfd polls[2] = {{out_pipe.read, POLLIN, 0}, {err_pipe.read, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  int read_error = 0;  // the first failure to read the child's output; its output is then incomplete
  char buffer[65536];
  while (open_count > 0 && read_error == 0) {
    if (::poll(polls, 2, -1) < 0) {
      if (errno == EINTR) continue;
      read_error = errno;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (polls[i].fd < 0 || polls[i].revents == 0) continue;
      const ssize_t n = ::read(polls[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && read_error == 0) read_error = errno;
      ::close(polls[i].fd);
      polls[i].fd = -1;
      --open_count;
    }
  }
  // Closing our ends first: a child still writing then ends on a broken pipe instead of blocking
  // the wait below.
  for (auto& p : polls) {
    if (p.fd >= 0) ::close(p.fd);
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(error_text(errno));
  }
  if (read_error != 0) return std::unexpected(error_text(read_error));
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace platform
