/*
 * Relays bytes between clients and the Firebird server on one background thread and counts the
 * changes of direction. That thread alone owns the list of connections; other threads see only
 * atomic counters and reach it by writing a byte to one of two pipes, which wakes its poll. The
 * constructor prepares the pipes and the listener before it starts the thread, and the destructor
 * stops and joins the thread before it closes them.
 */
#include "support/round_trips.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "support/helpers.h"
#include "support/live_server.h"

namespace zarvic::testing {
namespace {

sockaddr_in Loopback(unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Writes all bytes; false when the peer is gone.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
    // end the whole test process. One send may take only part of the data, hence the loop.
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// One client and its connection to the server.
struct TConnection {
  int client = -1;
  int server = -1;
  bool serverSpokeLast = true;  // so that the client's first bytes count as a round trip
};

void CloseConnection(TConnection& connection) {
  if (connection.client >= 0) close(connection.client);
  if (connection.server >= 0) close(connection.server);
  // The -1 in client is also the mark by which Relay later removes the entry, and it makes a
  // second close of the same connection harmless.
  connection.client = connection.server = -1;
}

}  // namespace

TRoundTripRelay::TRoundTripRelay() : TRoundTripRelay(std::chrono::milliseconds(0)) {}

TRoundTripRelay::TRoundTripRelay(std::chrono::milliseconds listenAfter)
    : listenAfter_(listenAfter) {
  if (pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error(SystemError("pipe2"));
  if (pipe2(cutPipe_, O_CLOEXEC) != 0) {
    const std::string error = SystemError("pipe2");
    close(stopPipe_[0]);
    close(stopPipe_[1]);
    throw std::runtime_error(error);
  }
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error(SystemError("socket"));
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  // A port that is bound but not listening refuses every connection.
  if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      (listenAfter_.count() == 0 && listen(listener_, 16) != 0) ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string error = SystemError("Cannot listen on 127.0.0.1");
    close(listener_);
    close(stopPipe_[0]);
    close(stopPipe_[1]);
    close(cutPipe_[0]);
    close(cutPipe_[1]);
    throw std::runtime_error(error);
  }
  // Port 0 let the kernel choose; getsockname has put the chosen port into address. It is stored
  // before the thread starts and does not change afterwards.
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Relay(); });
}

TRoundTripRelay::~TRoundTripRelay() {
  const char stop = 1;
  ssize_t ignored = write(stopPipe_[1], &stop, 1);
  (void)ignored;
  // The thread still polls these descriptors until it has seen the stop byte, so the join must
  // come before the closes.
  thread_.join();
  close(listener_);
  close(stopPipe_[0]);
  close(stopPipe_[1]);
  close(cutPipe_[0]);
  close(cutPipe_[1]);
}

void TRoundTripRelay::CutOpenConnections() {
  const char cut = 1;
  ssize_t ignored = write(cutPipe_[1], &cut, 1);
  (void)ignored;
}

std::string TRoundTripRelay::Node() const { return "127.0.0.1/" + std::to_string(port_); }

long TRoundTripRelay::RoundTrips() const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The count falls to zero only after Relay has read the end of each stream, and by then all
  // earlier bytes have been counted. After the deadline the number so far is returned without an
  // error.
  while (openConnections_.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return roundTrips_.load();
}

void TRoundTripRelay::Relay() {
  if (listenAfter_.count() > 0) {
    pollfd stop = {stopPipe_[0], POLLIN, 0};
    const auto listenAt = std::chrono::steady_clock::now() + listenAfter_;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          listenAt - std::chrono::steady_clock::now());
      // The time left is worked out afresh on each pass, so a signal that interrupts poll does not
      // lengthen the delay.
      if (left.count() <= 0) break;
      const int ready = poll(&stop, 1, static_cast<int>(left.count()));
      if (ready > 0) return;  // stopped before it listened
      if (ready < 0 && errno != EINTR) return;
    }
    if (listen(listener_, 16) != 0) return;  // connections stay refused
  }
  std::vector<TConnection> connections;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    // The list is rebuilt for every poll. The first three places are fixed, and connection i has
    // its client at 3 + 2 * i and its server one place later: connection 1 is at 5 and 6.
    std::vector<pollfd> fds = {
        {stopPipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}, {cutPipe_[0], POLLIN, 0}};
    for (const TConnection& connection : connections) {
      fds.push_back({connection.client, POLLIN, 0});
      fds.push_back({connection.server, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    if (fds[2].revents != 0) {
      char cut = 0;
      ssize_t ignored = read(cutPipe_[0], &cut, 1);
      (void)ignored;
      for (TConnection& connection : connections) CloseConnection(connection);
      openConnections_ -= static_cast<int>(connections.size());
      connections.clear();
      // The remaining results belong to descriptors that have just been closed, so the loop polls
      // again before it touches anything else.
      continue;
    }
    for (size_t i = 0; i < connections.size(); ++i) {
      TConnection& connection = connections[i];
      for (const bool fromClient : {true, false}) {
        const pollfd& ready = fds[3 + 2 * i + (fromClient ? 0 : 1)];
        // The client's turn may have closed both sides a moment ago; the server's turn must then
        // not read from a closed descriptor.
        if (ready.revents == 0 || connection.client < 0) continue;
        const ssize_t n = recv(ready.fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        // Several reads in a row from the client count once. Client, client, server, client makes
        // 2: the first read finds the flag set, the second finds it cleared, and the server's
        // answer sets it again.
        if (n > 0 && fromClient && connection.serverSpokeLast) {
          ++roundTrips_;
          connection.serverSpokeLast = false;
        }
        if (n > 0 && !fromClient) connection.serverSpokeLast = true;
        const int to = fromClient ? connection.server : connection.client;
        // Zero bytes mean that the peer has closed. The end of either side ends both.
        if (n <= 0 || !WriteAll(to, buffer.data(), static_cast<size_t>(n))) {
          CloseConnection(connection);
        }
      }
    }
    // Closed entries are removed only after the loop, because removing one earlier would shift the
    // later connections away from their places in fds.
    openConnections_ -= static_cast<int>(std::erase_if(
        connections, [](const TConnection& connection) { return connection.client < 0; }));
    // New clients are taken last, as they have no entry in fds until the next pass.
    if (fds[1].revents != 0) {
      TConnection connection;
      connection.client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection.client < 0) continue;
      ++connections_;
      connection.server = ConnectToServerPort();
      if (connection.server < 0) {
        CloseConnection(connection);
        continue;
      }
      connections.push_back(connection);
      ++openConnections_;
    }
  }
  for (TConnection& connection : connections) CloseConnection(connection);
}

}  // namespace zarvic::testing
