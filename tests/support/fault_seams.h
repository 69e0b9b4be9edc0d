// The program's fault seams for tests (service replies, system calls), set for the life of a
// guard: each guard empties its seam again on every way out of the test that made it.
#pragma once

#include <utility>

#include "db/service_attachment.h"
#include "platform/file_system.h"

namespace zarvic::testing {

// The reply fault of this process's service attachments while the guard lives.
struct TReplyFaultGuard {
  explicit TReplyFaultGuard(TServiceReplyFault fault) {
    SetServiceReplyFaultForTests(std::move(fault));
  }
  ~TReplyFaultGuard() { SetServiceReplyFaultForTests({}); }
  TReplyFaultGuard(const TReplyFaultGuard&) = delete;
  TReplyFaultGuard& operator=(const TReplyFaultGuard&) = delete;
};

// The system fault (directory syncs, random draws, backup reads) while the guard lives.
struct TSystemFaultGuard {
  explicit TSystemFaultGuard(TSystemFault fault) { SetSystemFaultForTests(std::move(fault)); }
  ~TSystemFaultGuard() { SetSystemFaultForTests({}); }
  TSystemFaultGuard(const TSystemFaultGuard&) = delete;
  TSystemFaultGuard& operator=(const TSystemFaultGuard&) = delete;
};

}  // namespace zarvic::testing
