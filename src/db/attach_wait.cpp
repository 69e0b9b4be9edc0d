#include "db/attach_wait.h"

#include <algorithm>
#include <thread>

#include "db/client_library.h"
#include "db/fib_errors.h"

namespace zarvic {

namespace {

constexpr std::chrono::milliseconds kLongestPause{2000};

}  // namespace

std::optional<std::chrono::steady_clock::duration> TAttachPauses::Next(TSteadyTime now) {
  if (!deadline_ || now >= *deadline_) return std::nullopt;
  const std::chrono::steady_clock::duration pause =
      std::min<std::chrono::steady_clock::duration>(pause_, *deadline_ - now);
  // The stored pause grows 100, 200, 400, 800, 1600, then 2000 ms; only the returned one is cut,
  // to 300 ms when 300 ms remain.
  pause_ = std::min(pause_ * 2, kLongestPause);
  return pause;
}

bool TAttachPauses::Wait() {
  const auto pause = Next(std::chrono::steady_clock::now());
  if (!pause) return false;
  std::this_thread::sleep_for(*pause);
  return true;
}

void AttachWhileUnavailable(std::optional<TSteadyTime> deadline,
                            const std::function<void(ISC_STATUS* status)>& attempt) {
  ISC_STATUS_ARRAY status;
  for (TAttachPauses pauses(deadline);;) {
    attempt(status);
    if (!HasError(status)) return;
    // After a SIGINT or SIGTERM the library refuses every attach as if the server were shutting
    // down: the caller wants the run to end, not to wait.
    if (!IsServerUnavailable(status) || ClientShutDownBySignal() || !pauses.Wait()) {
      CheckStatus(status);
    }
  }
}

}  // namespace zarvic
