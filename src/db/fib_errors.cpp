#include "db/fib_errors.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/client_library.h"

namespace zarvic {

namespace {

// Calls `visit(kind, value)` for each item of the status vector up to isc_arg_end, never past its
// length; a counted string (isc_arg_cstring) is an item of two values, of which `value` is the
// first.
template <typename Visit>
void ForEachStatusItem(const ISC_STATUS* status, Visit&& visit) {
  for (size_t at = 0; at + 1 < ISC_STATUS_LENGTH && status[at] != isc_arg_end;
       at += status[at] == isc_arg_cstring ? 3 : 2) {
    visit(status[at], status[at + 1]);
  }
}

}  // namespace

void RefuseTooLong(std::string_view what, size_t length, size_t maximum) {
  throw EFIBClientError(std::string(what) + " too long: " + std::to_string(length) +
                        " bytes where at most " + std::to_string(maximum) + " fit.");
}

void CheckStatus(const ISC_STATUS* status) {
  if (!HasError(status)) return;
  throw StatusError(status);
}

EFIBInterBaseError StatusError(const ISC_STATUS* status) {
  std::string message;
  const ISC_STATUS* cursor = status;
  char line[1024];
  for (;;) {
    ISC_LONG length = ClientApi().interpret(line, sizeof line, &cursor);
    if (length <= 0) break;
    if (!message.empty()) message += "\r\n";
    message.append(line, static_cast<size_t>(length));
  }
  // The codes, each with the first argument that follows it.
  std::vector<EFIBInterBaseError::TStatusCode> codes;
  bool argumentTaken = true;  // the last code has its argument, or there is no code yet
  ForEachStatusItem(status, [&](ISC_STATUS kind, ISC_STATUS value) {
    if (kind == isc_arg_gds) {
      codes.push_back({value, {}});
      argumentTaken = false;
    } else if (!argumentTaken && kind == isc_arg_number) {
      codes.back().argument = std::to_string(value);
      argumentTaken = true;
    } else if (!argumentTaken && kind == isc_arg_string) {
      codes.back().argument = reinterpret_cast<const char*>(value);
      argumentTaken = true;
    }
  });
  return EFIBInterBaseError(message, status[1], std::move(codes));
}

bool EFIBInterBaseError::HasCode(ISC_STATUS code) const noexcept {
  if (code == errorCode_) return true;
  for (const TStatusCode& held : codes_) {
    if (held.code == code) return true;
  }
  return false;
}

std::optional<std::string> EFIBInterBaseError::ArgumentOf(ISC_STATUS code) const {
  for (const TStatusCode& held : codes_) {
    if (held.code == code) return held.argument;
  }
  return std::nullopt;
}

namespace {

// The number in "At block line: N, col: M", or 0 when `place` is not that.
int64_t BlockLine(std::string_view place) {
  constexpr std::string_view kLine = "At block line: ";
  constexpr std::string_view kColumn = ", col: ";
  if (!place.starts_with(kLine)) return 0;
  place.remove_prefix(kLine.size());
  const size_t comma = place.find(kColumn);
  if (comma == std::string_view::npos || comma == 0 || comma > 9) return 0;
  const std::string_view line = place.substr(0, comma);
  const std::string_view column = place.substr(comma + kColumn.size());
  const auto allDigits = [](std::string_view digits) {
    return !digits.empty() && digits.size() <= 9 &&
           digits.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!allDigits(line) || !allDigits(column)) return 0;
  return std::stoll(std::string(line));
}

}  // namespace

void CutBlockPlace(const ISC_STATUS* status, TBlockStatus& result) {
  result.status.clear();
  result.kept.clear();
  result.blockLine = 0;
  // The copy, pair by pair up to isc_arg_end (a counted string takes one value more).
  size_t at = 0;
  while (at < ISC_STATUS_LENGTH && status[at] != isc_arg_end) {
    const size_t width = status[at] == isc_arg_cstring ? 3 : 2;
    if (at + width > ISC_STATUS_LENGTH) break;
    result.status.insert(result.status.end(), status + at, status + at + width);
    at += width;
  }
  result.status.push_back(isc_arg_end);
  // The last stack trace: the code, then its text as a string.
  std::vector<ISC_STATUS>& copy = result.status;
  size_t trace = copy.size();
  for (size_t i = 0; i + 3 < copy.size(); i += copy[i] == isc_arg_cstring ? 3 : 2) {
    if (copy[i] == isc_arg_gds && copy[i + 1] == isc_stack_trace && copy[i + 2] == isc_arg_string) {
      trace = i;
    }
  }
  if (trace == copy.size()) return;
  const std::string_view text = reinterpret_cast<const char*>(copy[trace + 3]);
  const size_t newline = text.rfind('\n');
  const std::string_view place =
      newline == std::string_view::npos ? text : text.substr(newline + 1);
  const int64_t line = BlockLine(place);
  if (line == 0) return;
  result.blockLine = line;
  if (newline == std::string_view::npos) {
    copy.erase(copy.begin() + static_cast<std::ptrdiff_t>(trace),
               copy.begin() + static_cast<std::ptrdiff_t>(trace + 4));
  } else {
    result.kept.assign(text.substr(0, newline));
    copy[trace + 3] = reinterpret_cast<ISC_STATUS>(result.kept.c_str());
  }
}

bool IsConnectionLost(const EFIBInterBaseError& error) {
  switch (error.ErrorCode()) {
    case isc_network_error:
    case isc_net_read_err:
    case isc_net_write_err:
    case isc_lost_db_connection:
    case isc_conn_lost:
      return true;
    default:
      return false;
  }
}

bool IsServerUnavailable(const ISC_STATUS* status) {
  bool unavailable = false;
  ForEachStatusItem(status, [&](ISC_STATUS kind, ISC_STATUS value) {
    if (kind != isc_arg_gds) return;
    switch (value) {
      case isc_net_connect_err:  // refused, or reset as it was accepted
      case isc_net_connect_listen_err:
      case isc_connect_reject:  // closed or reset before the server answered
      case isc_net_read_err:
      case isc_net_write_err:
      case isc_lost_db_connection:
      case isc_conn_lost:
      case isc_net_server_shutdown:
      case isc_shutdown:  // the database is shut down
      case isc_shutinprog:
      case isc_att_shutdown:
        unavailable = true;
        break;
      default:
        break;
    }
  });
  return unavailable;
}

}  // namespace zarvic
