#include "platform/process.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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

  // Each file action can fail (no memory); a child started without one of them would read our
  // own standard input or write into our output.
  posix_spawn_file_actions_t actions;
  if (const int code = posix_spawn_file_actions_init(&actions); code != 0) {
    close_all();
    return std::unexpected(error_text(code));
  }
  int prepared = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (prepared == 0) prepared = posix_spawn_file_actions_adddup2(&actions, out_pipe.write, STDOUT_FILENO);
  if (prepared == 0) prepared = posix_spawn_file_actions_adddup2(&actions, err_pipe.write, STDERR_FILENO);
  if (prepared != 0) {
    posix_spawn_file_actions_destroy(&actions);
    close_all();
    return std::unexpected(error_text(prepared));
  }

  std::vector<std::string> argv_text;
  argv_text.reserve(args.size() + 1);
  argv_text.push_back(program.string());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    close_all();
    return std::unexpected(error_text(spawned));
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
