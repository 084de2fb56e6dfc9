#pragma once
// Makes the atomic writers behave as on a file system without unnamed files for the life of the
// guard, and undoes it however the scope is left (an ASSERT returning early included), so one
// test cannot leave the seam set for the next.

#include "platform/file_write.h"

namespace support {

class NamedTemporaryFilesOnly {
 public:
  explicit NamedTemporaryFilesOnly(bool on = true) { platform::set_unnamed_files_unsupported_for_testing(on); }
  ~NamedTemporaryFilesOnly() { platform::set_unnamed_files_unsupported_for_testing(false); }
  NamedTemporaryFilesOnly(const NamedTemporaryFilesOnly&) = delete;
  NamedTemporaryFilesOnly& operator=(const NamedTemporaryFilesOnly&) = delete;
};

}  // namespace support
