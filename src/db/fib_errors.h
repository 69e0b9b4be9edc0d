// Errors of the database layer: the server's or client library's own (with the client
// library's text for the status), and this layer's refusals.
#pragma once

#include <ibase.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exception.h"

namespace zarvic {

class EFIBInterBaseError : public Exception {
 public:
  // One error code of the status vector and the first argument given with it, as text (a number
  // in decimal, a string as it stands; empty when the code has none).
  struct TStatusCode {
    ISC_STATUS code;
    std::string argument;
  };

  EFIBInterBaseError(std::string message, ISC_STATUS errorCode, std::vector<TStatusCode> codes = {})
      : Exception(std::move(message)), errorCode_(errorCode), codes_(std::move(codes)) {}
  const char* ClassName() const noexcept override { return "EFIBInterBaseError"; }
  // The status vector's main code (an isc_... error number).
  ISC_STATUS ErrorCode() const noexcept { return errorCode_; }
  // Whether the status vector holds `code`, as its main code or after it.
  bool HasCode(ISC_STATUS code) const noexcept;
  // The argument given with `code`, e.g. "26" with isc_concurrent_transaction; nothing when the
  // status vector does not hold `code`.
  std::optional<std::string> ArgumentOf(ISC_STATUS code) const;

 private:
  ISC_STATUS errorCode_;
  std::vector<TStatusCode> codes_;  // every code of the status vector, in order
};

ZARVIC_DECLARE_ERROR_CLASS(EFIBClientError, Exception);

// The text of EFIBClientError for a service or information reply laid out otherwise than its
// query asks for.
inline constexpr const char* kUnexpectedReply = "Unexpected Output buffer value";

// Whether a status vector holds an error (a status that is not success).
inline bool HasError(const ISC_STATUS* status) { return status[0] == 1 && status[1] != 0; }

// Refuses a value too long for where it goes: EFIBClientError "WHAT too long: N bytes where at
// most M fit.", e.g. "User name too long: 40 bytes where at most 31 fit.".
[[noreturn]] void RefuseTooLong(std::string_view what, size_t length, size_t maximum);

// The one place a status vector becomes an error object: every line fb_interpret gives, joined
// with CR LF. Returns when the status holds no error.
void CheckStatus(const ISC_STATUS* status);
// The error object CheckStatus raises for a status that holds an error.
EFIBInterBaseError StatusError(const ISC_STATUS* status);

// A status raised inside an EXECUTE BLOCK names the block's own place last in its PSQL stack
// trace ("At block line: N, col: M"), after the places of the triggers or procedures it ran. The
// status without that place: what the statement there raises when it runs alone.
struct TBlockStatus {
  TBlockStatus() = default;
  TBlockStatus(const TBlockStatus&) = delete;
  TBlockStatus& operator=(const TBlockStatus&) = delete;

  std::vector<ISC_STATUS> status;  // ends with isc_arg_end; its strings may point into `kept`
  std::string kept;                // the stack trace without the block's place
  int64_t blockLine = 0;           // N; 0 when the status names no block place
};
// Copies `status` into `result` and takes the block's place out of the copy. The copy's other
// strings point where those of `status` point: use it before the client library is called again.
void CutBlockPlace(const ISC_STATUS* status, TBlockStatus& result);

// The connection to the server is gone: nothing more can be asked on it.
bool IsConnectionLost(const EFIBInterBaseError& error);

// Whether an attach that failed with `status` may succeed when tried again later: the server
// cannot be reached yet (the connection refused, reset, or closed before the server answered),
// the connection was lost, or the server or the database is shutting down. A network error counts
// by the reason it gives beside it, so a host name that cannot be found is final, as is every
// other error (a wrong login, a missing database file, missing rights).
bool IsServerUnavailable(const ISC_STATUS* status);

}  // namespace zarvic
