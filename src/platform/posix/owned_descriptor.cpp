/*
 * Closes the old descriptor before taking another; the same number closes nothing.
 */
#include "platform/owned_descriptor.h"

#include <unistd.h>

namespace platform {

void OwnedDescriptor::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

}  // namespace platform
