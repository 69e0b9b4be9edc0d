#include "db/attach_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "db/fib_errors.h"

namespace zarvic {
namespace {

using std::chrono::milliseconds;

// The pauses one attach takes when every attempt fails at once: each attempt fails when the pause
// before it has passed, so the clock moves on by exactly the pauses.
std::vector<milliseconds> PausesUntilDeadline(std::optional<milliseconds> deadlineAfter) {
  const TSteadyTime start{std::chrono::hours(1)};
  std::optional<TSteadyTime> deadline;
  if (deadlineAfter) deadline = start + *deadlineAfter;
  TAttachPauses pauses(deadline);
  std::vector<milliseconds> taken;
  TSteadyTime now = start;
  while (const auto pause = pauses.Next(now)) {
    taken.push_back(std::chrono::duration_cast<milliseconds>(*pause));
    now += *pause;
    if (taken.size() > 100) break;
  }
  return taken;
}

TEST(AttachPausesTest, DoublingUpToTwoSecondsAndNeverPastTheDeadline) {
  const struct {
    const char* title;
    std::optional<milliseconds> deadlineAfter;
    std::vector<long> pauses;  // milliseconds
  } cases[] = {
      {"no deadline: no retry", std::nullopt, {}},
      {"deadline at the start", milliseconds(0), {}},
      {"deadline before the first pause ends", milliseconds(40), {40}},
      {"a second", milliseconds(1000), {100, 200, 400, 300}},
      {"ten seconds", milliseconds(10000), {100, 200, 400, 800, 1600, 2000, 2000, 2000, 900}},
      {"deadline at the end of a pause", milliseconds(3100), {100, 200, 400, 800, 1600}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    std::vector<long> taken;
    for (const milliseconds pause : PausesUntilDeadline(c.deadlineAfter)) {
      taken.push_back(static_cast<long>(pause.count()));
    }
    EXPECT_EQ(taken, c.pauses);
  }
}

// A failure found late does not give back the time already spent: the pause is cut to what is
// left of the deadline, and nothing is left once it has passed.
TEST(AttachPausesTest, AFailureAfterTheDeadlineEndsTheWait) {
  const TSteadyTime start{std::chrono::hours(1)};
  TAttachPauses pauses(start + milliseconds(5000));
  EXPECT_EQ(pauses.Next(start + milliseconds(4950)), milliseconds(50));
  EXPECT_EQ(pauses.Next(start + milliseconds(5000)), std::nullopt);
  EXPECT_EQ(pauses.Next(start + milliseconds(9000)), std::nullopt);
}

// Status vectors as the client library gives them for failed attaches (the network ones measured
// against a closed port, a port that drops the connection, and an unknown host name).
TEST(ServerUnavailableTest, StatusVectorsOfFailedAttaches) {
  const auto text = [](const char* value) { return reinterpret_cast<ISC_STATUS>(value); };
  const struct {
    const char* title;
    std::vector<ISC_STATUS> status;
    bool unavailable;
  } cases[] = {
      {"connection refused",
       {isc_arg_gds, isc_network_error, isc_arg_string, text("127.0.0.1"), isc_arg_gds,
        isc_net_connect_err, isc_arg_end},
       true},
      {"connection closed before the server answered",
       {isc_arg_gds, isc_connect_reject, isc_arg_end},
       true},
      {"connection lost while reading",
       {isc_arg_gds, isc_network_error, isc_arg_string, text("127.0.0.1"), isc_arg_gds,
        isc_net_read_err, isc_arg_end},
       true},
      {"database shut down",
       {isc_arg_gds, isc_shutdown, isc_arg_string, text("/srv/db/main.fdb"), isc_arg_end},
       true},
      {"connection shut down", {isc_arg_gds, isc_att_shutdown, isc_arg_end}, true},
      {"server shutting down",
       {isc_arg_gds, isc_network_error, isc_arg_string, text("dbhost"), isc_arg_gds,
        isc_net_server_shutdown, isc_arg_string, text("dbhost"), isc_arg_end},
       true},
      {"host name unknown",
       {isc_arg_gds, isc_network_error, isc_arg_string, text("nosuchhost.invalid"), isc_arg_gds,
        isc_net_lookup_err, isc_arg_gds, isc_host_unknown, isc_arg_end},
       false},
      {"network error without a reason", {isc_arg_gds, isc_network_error, isc_arg_end}, false},
      {"wrong login", {isc_arg_gds, isc_login, isc_arg_end}, false},
      {"no such database file",
       {isc_arg_gds, isc_io_error, isc_arg_string, text("open"), isc_arg_string,
        text("/srv/db/x.fdb"), isc_arg_gds, isc_io_open_err, isc_arg_unix, 2, isc_arg_end},
       false},
      {"no rights", {isc_arg_gds, isc_no_priv, isc_arg_end}, false},
      {"a counted string before the reason",
       {isc_arg_gds, isc_network_error, isc_arg_cstring, 9, text("127.0.0.1"), isc_arg_gds,
        isc_net_connect_err, isc_arg_end},
       true},
      {"a code in a number is no reason",
       {isc_arg_gds, isc_login, isc_arg_number, isc_net_connect_err, isc_arg_end},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ISC_STATUS_ARRAY status = {};
    ASSERT_LE(c.status.size(), static_cast<size_t>(ISC_STATUS_LENGTH));
    std::copy(c.status.begin(), c.status.end(), status);
    EXPECT_EQ(IsServerUnavailable(status), c.unavailable);
  }
}

}  // namespace
}  // namespace zarvic
