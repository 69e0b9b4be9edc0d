// Waiting for a server that cannot be reached yet: the pauses between the attempts to attach.
#pragma once

#include <ibase.h>

#include <chrono>
#include <functional>
#include <optional>

namespace zarvic {

using TSteadyTime = std::chrono::steady_clock::time_point;

// The pauses of one attach between its attempts while the server is unavailable (see
// IsServerUnavailable): 0.1 s, then twice the one before, at most 2 s, each cut short at the
// deadline. Without a deadline there is no pause: the first failure is final.
class TAttachPauses {
 public:
  explicit TAttachPauses(std::optional<TSteadyTime> deadline) : deadline_(deadline) {}

  // The pause before the next attempt, for an attempt that failed at `now`; nothing once the
  // deadline has come. Each call moves on to the next pause.
  std::optional<std::chrono::steady_clock::duration> Next(TSteadyTime now);
  // Sleeps the next pause and returns true; returns false at once when there is none.
  bool Wait();

 private:
  std::optional<TSteadyTime> deadline_;
  std::chrono::milliseconds pause_{100};
};

// Runs `attempt` until it attaches: it fills `status` and leaves it without an error when it
// succeeded. While a failure says the server is unavailable and the pauses before `deadline` last,
// it tries again after the next pause; any other failure, the last one, or one after the client
// library has shut down on SIGINT or SIGTERM, is raised (CheckStatus).
void AttachWhileUnavailable(std::optional<TSteadyTime> deadline,
                            const std::function<void(ISC_STATUS* status)>& attempt);

}  // namespace zarvic
