#include "platform/private_temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::filesystem::path temp_directory() {
  std::error_code error;
  auto path = std::filesystem::temp_directory_path(error);
  if (error) return "/tmp";
  return path;
}

std::expected<std::filesystem::path, std::string> make_private_dir(const std::filesystem::path& parent,
                                                                   std::string_view name) {
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) return std::unexpected(error.message());
  const auto path = parent / std::filesystem::path(std::string(name));
  if (::mkdir(path.c_str(), 0700) == 0) return path;
  if (errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (!S_ISDIR(info.st_mode)) return std::unexpected("已存在的同名条目不是目录");
  if (info.st_uid != ::geteuid()) return std::unexpected("已存在的目录不属于当前用户");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::unexpected("已存在的目录可被其他用户写入");
  return path;
}

}  // namespace platform
