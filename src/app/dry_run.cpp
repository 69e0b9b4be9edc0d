#include "app/dry_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "db/service_attachment.h"
#include "platform/exception.h"

namespace zarvic {

namespace {

[[noreturn]] void RaiseOutputError(int error) {
  throw Exception(std::string("Zarvic: The plan could not be written to standard output. ") +
                  std::strerror(error));
}

}  // namespace

TDryRun::TDryRun() {
  // SIGPIPE is ignored from the process's start (PrepareProcess): a reader that has gone is a
  // failed write here.
  const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
  if (flags < 0) RaiseOutputError(errno);
  // A standard output the process found closed holds /dev/null for reading (PrepareProcess).
  if ((flags & O_ACCMODE) == O_RDONLY) RaiseOutputError(EBADF);
}

void TDryRun::Print(std::string line) const {
  line += '\n';
  size_t written = 0;
  while (written < line.size()) {
    const ssize_t count = ::write(STDOUT_FILENO, line.data() + written, line.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      RaiseOutputError(errno);
    }
    // A write may take only part of the line; the next pass continues from this offset.
    written += static_cast<size_t>(count);
  }
}

void TDryRun::ReachServer(const TConnectionSettings& settings) {
  if (serverReached_) return;
  AttachServiceManager(settings).Detach();
  // Set only after the attach and detach return, so an exception leaves the server marked as not
  // reached.
  serverReached_ = true;
}

}  // namespace zarvic
