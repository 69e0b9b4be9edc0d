#include "db/fib_errors.h"

#include <string>

#include "db/client_library.h"

namespace zarvic {

void RefuseTooLong(std::string_view what, size_t length, size_t maximum) {
  throw EFIBClientError(std::string(what) + " too long: " + std::to_string(length) +
                        " bytes where at most " + std::to_string(maximum) + " fit.");
}

void CheckStatus(const ISC_STATUS* status) {
  if (!HasError(status)) return;
  std::string message;
  const ISC_STATUS* cursor = status;
  char line[1024];
  for (;;) {
    ISC_LONG length = ClientApi().interpret(line, sizeof line, &cursor);
    if (length <= 0) break;
    if (!message.empty()) message += "\r\n";
    message.append(line, static_cast<size_t>(length));
  }
  throw EFIBInterBaseError(message, status[1]);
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
  // A status vector is a list of (kind, value) pairs up to isc_arg_end; a counted string takes
  // one value more.
  for (size_t at = 0; at + 1 < ISC_STATUS_LENGTH && status[at] != isc_arg_end;
       at += status[at] == isc_arg_cstring ? 3 : 2) {
    if (status[at] != isc_arg_gds) continue;
    switch (status[at + 1]) {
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
        return true;
      default:
        break;
    }
  }
  return false;
}

}  // namespace zarvic
