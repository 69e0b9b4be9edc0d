#include "services/database_header.h"

#include "db/fib_errors.h"
#include "platform/integer_text.h"
#include "services/service_access.h"

namespace zarvic {

namespace {

constexpr std::string_view kPageSizeLabel = "Page size";
constexpr std::string_view kAttributesLabel = "Attributes";

// The text after `label` in `line`, trimmed of characters up to code 32; nothing when the line
// does not hold the label.
std::optional<std::string_view> ValueAfter(std::string_view line, std::string_view label) {
  const size_t at = line.find(label);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + label.size());
  while (!rest.empty() && static_cast<unsigned char>(rest.front()) <= ' ') rest.remove_prefix(1);
  while (!rest.empty() && static_cast<unsigned char>(rest.back()) <= ' ') rest.remove_suffix(1);
  return rest;
}

}  // namespace

void TakeHeaderLine(std::string_view line, TDatabaseHeader& header) {
  if (const auto value = ValueAfter(line, kPageSizeLabel)) {
    if (!value->empty() && (*value)[0] >= '0' && (*value)[0] <= '9') {
      if (const auto size = TryStrToInt(*value); size && *size > 0) header.pageSize = size;
    }
  } else if (const auto attributes = ValueAfter(line, kAttributesLabel)) {
    header.attributes = std::string(*attributes);
  }
}

bool IsOnline(const TDatabaseHeader& header) {
  return header.pageSize.has_value() &&
         header.attributes.find("maintenance") == std::string::npos &&
         header.attributes.find("shutdown") == std::string::npos;
}

namespace {

// The header statistics action on the settings' database file, started on an attached service.
void StartHeaderStatistics(TFIBService& service, const TConnectionSettings& settings) {
  TParameterBlock block;
  block.AddByte(isc_action_svc_db_stats);
  block.AddText16(isc_spb_dbname, settings.databaseFile, "Database file name");
  block.AddInt32(isc_spb_options, isc_spb_sts_hdr_pages);
  service.Start(block);
}

TDatabaseHeader TakeHeaderOutput(TFIBService& service) {
  TDatabaseHeader header;
  while (!service.OutputEnded()) TakeHeaderLine(service.ReadOutputLine(), header);
  return header;
}

}  // namespace

std::optional<TDatabaseHeader> TryReadDatabaseHeader(TFIBService& service,
                                                     const TConnectionSettings& settings) {
  AttachService(service, settings);
  TServiceGuard guard(service);
  std::optional<TDatabaseHeader> header;
  try {
    StartHeaderStatistics(service, settings);
    header = TakeHeaderOutput(service);
  } catch (const EFIBInterBaseError&) {
    // No header to read: the guard detaches quietly and the caller goes on without it.
    return std::nullopt;
  }
  guard.Close();
  return header;
}

}  // namespace zarvic
