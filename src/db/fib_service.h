// One service-manager component: its server, its login, and its attachment handle. The handle
// is zeroed once released, so detaching twice is harmless; the destructor detaches quietly.
#pragma once

#include <ibase.h>

#include <span>
#include <string>
#include <vector>

#include "db/parameter_block.h"

namespace zarvic {

class TFIBService {
 public:
  // The size of the buffer every query's reply goes into.
  static constexpr size_t kReplyBufferSize = 32000;

  TFIBService() = default;
  TFIBService(const TFIBService&) = delete;
  TFIBService& operator=(const TFIBService&) = delete;
  ~TFIBService();

  // The server text; the service name is this + ":service_mgr".
  std::string ServerName;
  // The login: the attach block carries user_name, then password.
  std::string UserName;
  std::string Password;

  // Attaches over TCP with the attach block (version 2, user name, password). A user name longer
  // than 31 bytes, or a password longer than 255, is refused before anything is sent.
  void Attach();
  // No effect when not attached.
  void Detach();
  bool Active() const { return handle_ != 0; }

  // Starts an action with the start block; clears the end-of-output mark.
  void Start(const TParameterBlock& startBlock);
  // One query with no send items and these request items; returns the whole reply buffer.
  std::vector<unsigned char> Query(std::span<const unsigned char> requestItems);
  // Reads one output line. At the end of the output the mark is set, and this and every later
  // read give the empty text without a query until the next Start.
  std::string ReadOutputLine();
  bool OutputEnded() const { return outputEnded_; }

 private:
  isc_svc_handle handle_ = 0;
  bool outputEnded_ = false;
};

// Parses the reply to an output-line query. Returns true with the line when there is one; false
// with an empty line when the reply marks the end of the output; nothing when the service is
// still busy (an empty line followed by a time-out or not-ready mark), which means query again.
// Any other layout raises EFIBClientError "Unexpected Output buffer value".
enum class TLineReply { kLine, kEnd, kBusy };
TLineReply ParseOutputLineReply(std::span<const unsigned char> reply, std::string& line);

// RAII: detaches the component on every way out of a phase. An error on the normal way out is
// raised by Close(); on an error path the detach is quiet and the first error goes on.
class TServiceGuard {
 public:
  explicit TServiceGuard(TFIBService& service) : service_(service) {}
  TServiceGuard(const TServiceGuard&) = delete;
  TServiceGuard& operator=(const TServiceGuard&) = delete;
  ~TServiceGuard();
  void Close() { service_.Detach(); }

 private:
  TFIBService& service_;
};

}  // namespace zarvic
