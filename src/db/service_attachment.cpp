#include "db/service_attachment.h"

#include <chrono>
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

TServiceAttachment::TServiceAttachment(TServiceAttachment&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), outputEnded_(other.outputEnded_) {}

TServiceAttachment& TServiceAttachment::operator=(TServiceAttachment&& other) noexcept {
  if (this != &other) {
    TServiceAttachment old(std::move(*this));  // detaches quietly as it goes
    handle_ = std::exchange(other.handle_, 0);
    outputEnded_ = other.outputEnded_;
  }
  return *this;
}

TServiceAttachment::~TServiceAttachment() {
  ReleaseHandle(handle_, DetachService, TReleaseErrors::kDrop);
}

void TServiceAttachment::Detach() { ReleaseHandle(handle_, DetachService, TReleaseErrors::kRaise); }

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

std::vector<unsigned char> TServiceAttachment::Query(std::span<const unsigned char> requestItems) {
  std::vector<unsigned char> reply(kReplyBufferSize, 0);
  ISC_STATUS_ARRAY status;
  ClientApi().service_query(
      status, &handle_, nullptr, 0, nullptr, static_cast<unsigned short>(requestItems.size()),
      reinterpret_cast<const char*>(requestItems.data()), static_cast<unsigned short>(reply.size()),
      reinterpret_cast<char*>(reply.data()));
  CheckStatus(status);
  return reply;
}

std::string TServiceAttachment::ReadOutputLine() {
  static const unsigned char kLineRequest[] = {isc_info_svc_line};
  std::string line;
  while (!outputEnded_) {
    switch (ParseOutputLineReply(Query(kLineRequest), line)) {
      case TLineReply::kLine:
        return line;
      case TLineReply::kEnd:
        outputEnded_ = true;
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

TLineReply ParseOutputLineReply(std::span<const unsigned char> reply, std::string& line) {
  static constexpr TItemLayout kLineItems[] = {
      {isc_info_svc_line, TItemValue::kText16},
      {isc_info_end, TItemValue::kNone},
      {isc_info_svc_timeout, TItemValue::kNone},
      {isc_info_data_not_ready, TItemValue::kNone},
  };
  TReplyReader reader(reply, kUnexpectedReply);
  TReplyItem item = reader.ReadItem(kLineItems);
  if (item.tag != isc_info_svc_line) reader.Fail();
  line = std::move(item.bytes);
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
