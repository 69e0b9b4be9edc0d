/*
 * Runs the server's statistics action over a service attachment and folds its output, line by
 * line, into a page size and an attributes text. Whether a database is open for use is judged from
 * those two values alone. After a lost connection the same reading is done over a new attachment,
 * and its result decides between giving the header back and raising the original error.
 */
#include "services/database_header.h"

#include <algorithm>
#include <chrono>

#include "db/attach_wait.h"
#include "db/fib_errors.h"
#include "platform/ascii_text.h"
#include "platform/integer_text.h"
#include "services/service_blocks.h"

namespace zarvic {

namespace {

constexpr std::string_view kPageSizeLabel = "Page size";
constexpr std::string_view kAttributesLabel = "Attributes";

// The text after `label` in `line`, trimmed of characters up to code 32; nothing when the line
// does not hold the label.
std::optional<std::string_view> ValueAfter(std::string_view line, std::string_view label) {
  // The label may stand anywhere in the line: "  Page size  8192" gives "8192". The result points
  // into `line` and lives no longer than it.
  const size_t at = line.find(label);
  if (at == std::string_view::npos) return std::nullopt;
  return TrimControls(line.substr(at + label.size()));
}

}  // namespace

void TakeHeaderLine(std::string_view line, TDatabaseHeader& header) {
  if (const auto value = ValueAfter(line, kPageSizeLabel)) {
    // A value that does not start with a digit leaves the page size read so far in place.
    if (!value->empty() && (*value)[0] >= '0' && (*value)[0] <= '9') {
      if (const auto size = TryStrToInt(*value); size && *size > 0) header.pageSize = size;
    }
  } else if (const auto attributes = ValueAfter(line, kAttributesLabel)) {
    header.attributes = std::string(*attributes);
  }
}

bool IsOnline(const TDatabaseHeader& header) {
  // Without a page size the answer is no, even when the attributes are empty.
  return header.pageSize.has_value() &&
         header.attributes.find("maintenance") == std::string::npos &&
         header.attributes.find("shutdown") == std::string::npos;
}

std::optional<TDatabaseHeader> TryReadDatabaseHeader(TServiceAttachment& service,
                                                     const std::string& databaseFile) {
  const TParameterBlock block = DatabaseStatisticsBlock(databaseFile);
  TDatabaseHeader header;
  try {
    service.Start(block);
    while (!service.OutputEnded()) TakeHeaderLine(service.ReadOutputLine(), header);
  } catch (const EFIBInterBaseError& error) {
    // The server's own refusal to read the file; a failure to reach it goes on.
    if (IsConnectionLost(error)) throw;
    // Lines already taken before the refusal are dropped with the header.
    return std::nullopt;
  }
  return header;
}

TServiceAttachment AttachAfterLostConnection(const TConnectionSettings& settings) {
  constexpr std::chrono::seconds kLookAgainFor{10};
  const TSteadyTime lookUntil = std::chrono::steady_clock::now() + kLookAgainFor;
  TConnectionSettings waiting = settings;
  // The later deadline wins: one 3 seconds away becomes 10, one 60 seconds away stays.
  waiting.attachDeadline = std::max(settings.attachDeadline.value_or(lookUntil), lookUntil);
  return AttachServiceManager(waiting);
}

std::optional<TDatabaseHeader> HeaderAfterLostConnection(const TConnectionSettings& settings,
                                                         const std::string& databaseFile,
                                                         const EFIBInterBaseError& lost) {
  std::optional<TDatabaseHeader> header;
  try {
    TServiceAttachment service = AttachAfterLostConnection(settings);
    header = TryReadDatabaseHeader(service, databaseFile);
    service.Detach();
  } catch (const Exception&) {
    // A failure here, even in detaching after a good read, gives way to the first error.
    throw lost;
  }
  if (header && IsOnline(*header)) throw lost;
  return header;
}

}  // namespace zarvic
