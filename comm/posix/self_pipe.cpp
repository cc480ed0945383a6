/*
 * Opens a pipe and makes both of its ends close-on-exec and non-blocking.
 */
#include "comm/posix/self_pipe.h"

#include <fcntl.h>
#include <unistd.h>

namespace quorvan {

bool OpenSelfPipe(int ends[2]) {
  if (pipe(ends) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    fcntl(ends[i], F_SETFD, FD_CLOEXEC);
    // The current status flags are read first, so adding O_NONBLOCK keeps the others.
    fcntl(ends[i], F_SETFL, fcntl(ends[i], F_GETFL) | O_NONBLOCK);
  }
  return true;
}

}  // namespace quorvan
