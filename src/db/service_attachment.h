// An attachment to the server's service manager. Each phase that uses the service manager holds
// one of its own, from AttachServiceManager until it goes out of scope: the attachment is
// move-only, zeroes its handle once released (detaching twice is harmless), and detaches quietly
// when it dies still attached, so that on an error path the first error goes on. On the normal
// way out the phase calls Detach(), which raises what the server answers.
#pragma once

#include <ibase.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "config/connection_settings.h"
#include "db/parameter_block.h"

namespace zarvic {

class TServiceAttachment {
 public:
  TServiceAttachment(TServiceAttachment&& other) noexcept;
  TServiceAttachment& operator=(TServiceAttachment&& other) noexcept;
  TServiceAttachment(const TServiceAttachment&) = delete;
  TServiceAttachment& operator=(const TServiceAttachment&) = delete;
  ~TServiceAttachment();

  // Detaches and raises the server's error, if any; no effect when no longer attached.
  void Detach();

  // Starts an action with a service start block; clears the end-of-output mark.
  void Start(const TParameterBlock& startBlock);
  // The file open on `fd` becomes the next action's standard input (a restore from "stdin"):
  // while the action's output is read, every time the server asks for input it is sent the
  // file's next bytes from the descriptor's offset on, and the empty input once the file has
  // ended, which the server reads as the file's end. The attachment reads a duplicate of `fd`,
  // closed when the output ends: the caller's descriptor need not outlive this call. The file is
  // never opened again by its path, so the server gets the bytes of the file that was opened,
  // whatever the path names meanwhile. A failed read while the output is read raises
  // EFIBClientError "Zarvic: The backup file cannot be read: REASON", as does a descriptor that
  // cannot be duplicated here.
  void SendFileAsInput(int fd);
  // One query with these send and request items; returns the whole reply buffer.
  std::vector<unsigned char> Query(std::span<const unsigned char> requestItems,
                                   std::span<const unsigned char> sendItems = {});
  // Reads one output line. At the end of the output the mark is set, and this and every later
  // read give the empty text without a query until the next Start.
  std::string ReadOutputLine();
  bool OutputEnded() const { return outputEnded_; }
  // Reads and drops output lines until the output has ended, so that nothing goes on while the
  // server still works on the action.
  void DrainOutput();
  // Ends the input of the running action as the file's end would (the server is sent the empty
  // input from now on, when it asks for input), then reads the output until it ends: when this
  // returns, the server is done with the action, whatever it made of the input it had. Raises as
  // ReadOutputLine does.
  void EndInputAndDrain();

 private:
  friend TServiceAttachment AttachServiceManager(const TConnectionSettings& settings);
  explicit TServiceAttachment(isc_svc_handle handle) : handle_(handle) {}

  // The size of the buffer every query's reply goes into.
  static constexpr size_t kReplyBufferSize = 32000;

  // The send items of the next query: the input the server asked for, or none.
  std::vector<unsigned char> NextInput();
  void CloseInput() noexcept;

  isc_svc_handle handle_ = 0;
  bool outputEnded_ = false;
  int inputFd_ = -1;               // the file sent as input, or -1
  bool inputEnded_ = false;        // the file's end is sent, whatever follows in it
  std::uint32_t inputWanted_ = 0;  // the bytes of input the server last asked for
};

// Attaches over TCP to the service manager of the settings' server (its name + ":service_mgr")
// with their login. The attach block's refusals (see ServiceAttachBlock) come before anything is
// sent, then a service name longer than 65535 bytes is refused with EFIBClientError. While the
// server is unavailable the attach is tried again until the settings' attach deadline; a failure
// is raised with the last attempt's error.
TServiceAttachment AttachServiceManager(const TConnectionSettings& settings);

// Parses the reply to an output-line query: kLine with the line when there is one; kEnd with an
// empty line when the reply marks the end of the output; kBusy when the service is still busy
// (an empty line followed by a time-out or not-ready mark), which means query again.
// Any other layout raises EFIBClientError "Unexpected Output buffer value".
// With `inputWanted` the query asked whether the server wants input too: the reply's marks and
// the bytes of input it asks for (isc_info_svc_stdin) come in any order up to the end mark, the
// count goes to *inputWanted (0 when none), and an empty line while input is wanted is kBusy.
enum class TLineReply { kLine, kEnd, kBusy };
TLineReply ParseOutputLineReply(std::span<const unsigned char> reply, std::string& line,
                                std::uint32_t* inputWanted = nullptr);

// For tests only; nothing in the program sets it. A function that sees the reply to every query of
// this process's service attachments before it is read, and may change it or raise, as a client
// library or a connection that garbles a reply would. An empty function (the default) does
// nothing; a test sets it in its own process and empties it again on every way out.
using TServiceReplyFault = std::function<void(std::vector<unsigned char>& reply)>;
void SetServiceReplyFaultForTests(TServiceReplyFault fault);

}  // namespace zarvic
