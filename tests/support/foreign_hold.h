#pragma once
// A lock that a live run elsewhere holds on an entry (another process, or a run in another pid
// namespace whose process id means nothing here), for the tests of leftover removal.

#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace support {

struct ForeignHold {
  explicit ForeignHold(const std::filesystem::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << path;
  }
  ~ForeignHold() { ::close(fd); }
  ForeignHold(const ForeignHold&) = delete;
  ForeignHold& operator=(const ForeignHold&) = delete;
  int fd;
};

}  // namespace support
