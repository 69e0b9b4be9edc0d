// Round trips between a client and the local Firebird server, seen on the wire: a relay on
// 127.0.0.1 that passes every byte between its clients and the server (ConnectToServerPort)
// unchanged and counts how often a client spoke again after the server had answered it. A statement
// sent in one call costs one round trip; one that is prepared and then executed costs more. The
// relay also counts the connections it accepts, and can start listening late, as a server that is
// still starting.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace zarvic::testing {

class TRoundTripRelay {
 public:
  // Listens on a free port of 127.0.0.1. Raises std::runtime_error when it cannot.
  TRoundTripRelay();
  // Takes a free port of 127.0.0.1 at once but starts listening on it only `listenAfter` later:
  // until then every connection to it is refused, as by a server that has not started yet.
  explicit TRoundTripRelay(std::chrono::milliseconds listenAfter);
  // Stops relaying and closes every connection.
  ~TRoundTripRelay();
  TRoundTripRelay(const TRoundTripRelay&) = delete;
  TRoundTripRelay& operator=(const TRoundTripRelay&) = delete;

  // The server name through the relay, for -node: "127.0.0.1/<port>".
  std::string Node() const;
  // The round trips of every connection: each connection counts one when its client first sends,
  // and one more each time its client sends after the server has sent. Waits (up to ten seconds)
  // until every client has closed its connection and all it sent has passed, so call it once the
  // clients are done.
  long RoundTrips() const;
  // The connections the relay has accepted so far (a refused one is not among them).
  long Connections() const { return connections_.load(); }
  // The round trips counted so far, without waiting for the clients.
  long RoundTripsSoFar() const { return roundTrips_.load(); }
  // Closes every open connection at once, on both sides, as a network fault would; connections
  // made later are relayed as before.
  void CutOpenConnections();

 private:
  void Relay();

  int listener_ = -1;
  int port_ = 0;
  int stopPipe_[2] = {-1, -1};
  int cutPipe_[2] = {-1, -1};
  std::atomic<long> roundTrips_{0};
  std::atomic<int> openConnections_{0};
  std::atomic<long> connections_{0};
  std::chrono::milliseconds listenAfter_{0};
  std::thread thread_;
};

}  // namespace zarvic::testing
