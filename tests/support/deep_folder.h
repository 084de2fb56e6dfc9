#pragma once
// A chain of folders deeper than the longest path the system opens by name, for tests of what a
// walker answers there. Made and removed through folder descriptors, one level at a time.

#include <filesystem>
#include <string>

namespace support {

class DeepFolderChain {
 public:
  // Makes `depth` nested folders, each named `name`, below `root`.
  DeepFolderChain(const std::filesystem::path& root, std::string name, int depth);
  // Removes what is left of the chain.
  ~DeepFolderChain();
  DeepFolderChain(const DeepFolderChain&) = delete;
  DeepFolderChain& operator=(const DeepFolderChain&) = delete;

  // Whether every level was made.
  bool made() const { return made_ == depth_; }
  // Removes the chain from the bottom up, climbing back through ".."; whether every level went.
  bool remove();

 private:
  std::string name_;
  int depth_ = 0;
  int made_ = 0;  // levels made and not yet removed
  int fd_ = -1;   // the deepest folder made, or the root
};

}  // namespace support
