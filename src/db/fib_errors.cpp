#include "db/fib_errors.h"

#include <string>

#include "db/client_library.h"

namespace zarvic {

void CheckStatus(const ISC_STATUS* status) {
  if (!(status[0] == 1 && status[1] != 0)) return;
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

}  // namespace zarvic
