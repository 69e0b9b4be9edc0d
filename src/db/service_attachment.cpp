/*
 * Runs actions of a server's service manager through the client library and reads back their text
 * output. After attaching, Start sends an action, and ReadOutputLine then repeats Query until a
 * reply brings a line or the end. When SendFileAsInput has given a file, each query also answers
 * the server's last request for input, so output and input move forward in the same loop. The
 * handle, the input descriptor and the count of bytes wanted belong to one attachment and go with
 * it when it is moved.
 */
#include "db/service_attachment.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "db/attach_block.h"
#include "db/attach_wait.h"
#include "db/client_library.h"
#include "db/fib_errors.h"
#include "db/handle_release.h"

namespace zarvic {

namespace {

void DetachService(ISC_STATUS* status, isc_svc_handle* handle) {
  ClientApi().service_detach(status, handle);
}

// Shared by all attachments: when set, it gets each successful reply in Query and may change it
// before it is parsed.
TServiceReplyFault gReplyFault;

}  // namespace

TServiceAttachment AttachServiceManager(const TConnectionSettings& settings) {
  const TParameterBlock block = ServiceAttachBlock(settings.userName, settings.password);
  const std::string serviceName = settings.server + ":service_mgr";
  if (serviceName.size() > 0xFFFF) {
    RefuseTooLong("Service name", serviceName.size(), 0xFFFF);
  }
  isc_svc_handle handle = 0;
  AttachWhileUnavailable(settings.attachDeadline, [&](ISC_STATUS* status) {
    ClientApi().service_attach(status, static_cast<unsigned short>(serviceName.size()),
                               serviceName.c_str(), &handle, block.Length(), block.Data());
    if (HasError(status)) handle = 0;
  });
  return TServiceAttachment(handle);
}

// The source is left with handle 0 and descriptor -1, so its destructor has no file to close and
// no service to detach a second time.
TServiceAttachment::TServiceAttachment(TServiceAttachment&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)),
      outputEnded_(other.outputEnded_),
      inputFd_(std::exchange(other.inputFd_, -1)),
      inputEnded_(std::exchange(other.inputEnded_, false)),
      inputWanted_(std::exchange(other.inputWanted_, 0)) {}

TServiceAttachment& TServiceAttachment::operator=(TServiceAttachment&& other) noexcept {
  if (this != &other) {
    // The old handle and descriptor are released at the end of this block, after the new values
    // are in place.
    TServiceAttachment old(std::move(*this));  // detaches quietly as it goes
    handle_ = std::exchange(other.handle_, 0);
    outputEnded_ = other.outputEnded_;
    inputFd_ = std::exchange(other.inputFd_, -1);
    inputEnded_ = std::exchange(other.inputEnded_, false);
    inputWanted_ = std::exchange(other.inputWanted_, 0);
  }
  return *this;
}

TServiceAttachment::~TServiceAttachment() {
  CloseInput();
  ReleaseHandle(handle_, DetachService, TReleaseErrors::kDrop);
}

void TServiceAttachment::CloseInput() noexcept {
  if (inputFd_ >= 0) ::close(inputFd_);
  inputFd_ = -1;
  inputEnded_ = false;
  inputWanted_ = 0;
}

// Keeps a duplicate, so the caller still owns and closes `fd`. Both descriptors share one file
// position: reading starts where `fd` stands and moves it too.
void TServiceAttachment::SendFileAsInput(int fd) {
  CloseInput();
  inputFd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (inputFd_ < 0) {
    throw EFIBClientError(std::string("Zarvic: The backup file cannot be read: ") +
                          std::strerror(errno));
  }
}

// Builds the answer to the server's last request, or nothing when none is pending. With 5 bytes
// wanted and 3 left in the file, the result is 7 bytes: tag, 3, 0, the three bytes, end mark. At
// the end of the file, or once inputEnded_ is set, the item goes out with length 0.
std::vector<unsigned char> TServiceAttachment::NextInput() {
  if (inputWanted_ == 0) return {};
  // One send item: its tag, a two-byte length, the bytes; then the end mark. The whole send
  // buffer's length is a two-byte number too.
  constexpr std::uint32_t kLargestPiece = 0xFFFF - 4;
  const std::uint32_t wanted = std::min(inputWanted_, kLargestPiece);
  // A request is answered once; a piece shorter than what was asked is made up for only when the
  // server asks again.
  inputWanted_ = 0;
  std::vector<unsigned char> send(3 + wanted + 1);
  std::size_t got = 0;
  // One read may give fewer bytes than asked for, so reading goes on until the piece is full or
  // the file ends.
  while (!inputEnded_ && got < wanted) {
    const ssize_t n = ::read(inputFd_, send.data() + 3 + got, wanted - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      throw EFIBClientError(std::string("Zarvic: The backup file cannot be read: ") +
                            std::strerror(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  send.resize(3 + got + 1);
  send[0] = isc_info_svc_line;
  send[1] = static_cast<unsigned char>(got & 0xFF);
  send[2] = static_cast<unsigned char>(got >> 8);
  send[3 + got] = isc_info_end;
  return send;
}

void TServiceAttachment::Detach() { ReleaseHandle(handle_, DetachService, TReleaseErrors::kRaise); }

// Raises the server's error if the action does not start. A busy service is tried 250 times with
// 249 pauses of 20 ms, about 5 seconds, and the last busy status is then raised like any other
// error.
void TServiceAttachment::Start(const TParameterBlock& startBlock) {
  outputEnded_ = false;
  // This attachment runs one action at a time, so a busy service is the action before, which the
  // server is still winding down for a moment after its output ended or its error came (measured
  // on 3.0.11: a header read of a missing file, then a restore at once). The start is tried again
  // for a while.
  constexpr auto kPause = std::chrono::milliseconds(20);
  constexpr int kAttempts = 250;
  ISC_STATUS_ARRAY status;
  for (int attempt = 1;; ++attempt) {
    ClientApi().service_start(status, &handle_, nullptr, startBlock.Length(), startBlock.Data());
    if (!HasError(status) || status[1] != isc_svc_in_use || attempt == kAttempts) break;
    std::this_thread::sleep_for(kPause);
  }
  CheckStatus(status);
}

// The whole zero-filled buffer is returned, not just the part the server wrote, so a parser has to
// stop at the marks inside it.
std::vector<unsigned char> TServiceAttachment::Query(std::span<const unsigned char> requestItems,
                                                     std::span<const unsigned char> sendItems) {
  std::vector<unsigned char> reply(kReplyBufferSize, 0);
  ISC_STATUS_ARRAY status;
  ClientApi().service_query(
      status, &handle_, nullptr, static_cast<unsigned short>(sendItems.size()),
      sendItems.empty() ? nullptr : reinterpret_cast<const char*>(sendItems.data()),
      static_cast<unsigned short>(requestItems.size()),
      reinterpret_cast<const char*>(requestItems.data()), static_cast<unsigned short>(reply.size()),
      reinterpret_cast<char*>(reply.data()));
  CheckStatus(status);
  if (gReplyFault) gReplyFault(reply);
  return reply;
}

// Returns the next line that has text; an empty result means that the output has ended, and later
// calls return it without a query until the next Start.
std::string TServiceAttachment::ReadOutputLine() {
  static const unsigned char kLineRequest[] = {isc_info_svc_line};
  static const unsigned char kLineAndInputRequest[] = {isc_info_svc_line, isc_info_svc_stdin};
  std::string line;
  while (!outputEnded_) {
    TLineReply reply;
    if (inputFd_ < 0) {
      reply = ParseOutputLineReply(Query(kLineRequest), line);
    } else {
      const std::vector<unsigned char> input = NextInput();
      // A reply can hold both a line and a request for input: the line is returned now, and
      // inputWanted_ keeps the request for the next call.
      reply = ParseOutputLineReply(Query(kLineAndInputRequest, input), line, &inputWanted_);
    }
    switch (reply) {
      case TLineReply::kLine:
        return line;
      case TLineReply::kEnd:
        outputEnded_ = true;
        CloseInput();
        break;
      case TLineReply::kBusy:
        break;
    }
  }
  return std::string();
}

void TServiceAttachment::DrainOutput() {
  while (!outputEnded_) ReadOutputLine();
}

// The file is read no further, so the server's next request gets an empty piece. CloseInput clears
// the flag when the output ends.
void TServiceAttachment::EndInputAndDrain() {
  inputEnded_ = true;
  DrainOutput();
}

void SetServiceReplyFaultForTests(TServiceReplyFault fault) { gReplyFault = std::move(fault); }

// Without `inputWanted`, at most one mark after the line is read. With it, marks are read up to
// the end mark, and a request for input is stored there, 0 if there was none.
TLineReply ParseOutputLineReply(std::span<const unsigned char> reply, std::string& line,
                                std::uint32_t* inputWanted) {
  static constexpr TItemLayout kLineItems[] = {
      {isc_info_svc_line, TItemValue::kText16},
      {isc_info_end, TItemValue::kNone},
      {isc_info_svc_timeout, TItemValue::kNone},
      {isc_info_data_not_ready, TItemValue::kNone},
  };
  static constexpr TItemLayout kLineAndInputItems[] = {
      {isc_info_svc_line, TItemValue::kText16},  {isc_info_end, TItemValue::kNone},
      {isc_info_svc_timeout, TItemValue::kNone}, {isc_info_data_not_ready, TItemValue::kNone},
      {isc_info_svc_stdin, TItemValue::kUInt32},
  };
  TReplyReader reader(reply, kUnexpectedReply);
  TReplyItem item = reader.ReadItem(kLineItems);
  if (item.tag != isc_info_svc_line) reader.Fail();
  line = std::move(item.bytes);
  if (inputWanted != nullptr) {
    *inputWanted = 0;
    bool busy = false;
    for (;;) {
      const TReplyItem mark = reader.ReadItem(kLineAndInputItems);
      if (mark.tag == isc_info_end) break;
      if (mark.tag == isc_info_svc_stdin) {
        *inputWanted = mark.number;
      } else if (mark.tag == isc_info_svc_timeout || mark.tag == isc_info_data_not_ready) {
        busy = true;
      } else {
        // A second line item in the same reply ends up here.
        reader.Fail();
      }
    }
    // An empty line with a request for 4096 bytes gives kBusy, not kEnd: taking it for the end
    // would close the input while the server still waits for it.
    if (!line.empty()) return TLineReply::kLine;
    return busy || *inputWanted > 0 ? TLineReply::kBusy : TLineReply::kEnd;
  }
  if (!line.empty()) return TLineReply::kLine;
  // An empty line is the end only when the end mark follows it directly; a busy server puts a
  // time-out or not-ready mark in between.
  switch (reader.ReadItem(kLineItems).tag) {
    case isc_info_end:
      return TLineReply::kEnd;
    case isc_info_svc_timeout:
    case isc_info_data_not_ready:
      return TLineReply::kBusy;
    default:
      reader.Fail();
  }
}

}  // namespace zarvic
