/*
 * Builds the information report as KEY=value lines in a text list that the caller owns, and saves
 * it. AddServerInformation has to run first, because it clears the list; it then either saves a
 * server-only report or leaves the lines in memory. In the second case AddDatabaseLinesAndSave
 * appends to the same list and writes the file. The server version and the ODS line are fetched
 * through separate service attachments, so the statistics action never shares one with the version
 * query.
 */
#include "services/info_report.h"

#include "db/fib_errors.h"
#include "db/service_attachment.h"
#include "platform/ascii_text.h"
#include "services/service_blocks.h"

namespace zarvic {

namespace {

// Bytes of 128 and above, as in accented letters, need no quotes, and neither does an empty entry,
// which therefore leaves nothing between its commas.
bool NeedsQuotes(std::string_view entry) {
  for (char c : entry) {
    const auto code = static_cast<unsigned char>(c);
    if (c == ',' || c == '"' || (code >= 1 && code <= 32)) return true;
  }
  return false;
}

std::string QueryServerVersion(const TConnectionSettings& settings) {
  TServiceAttachment service = AttachServiceManager(settings);
  std::string version = ServerVersionOf(service);
  service.Detach();
  return version;
}

// The first statistics line that contains "ODS", or nothing when the output ends without one.
std::optional<std::string> ReadOdsLine(const TConnectionSettings& settings) {
  TServiceAttachment service = AttachServiceManager(settings);
  service.Start(DatabaseStatisticsBlock(settings.databaseFile));
  std::optional<std::string> found;
  while (!service.OutputEnded()) {
    std::string line = service.ReadOutputLine();
    if (line.find("ODS") != std::string::npos) {
      found = std::move(line);
      // The rest of the statistics stays unread; the attachment is detached right after and runs
      // no further action.
      break;
    }
  }
  service.Detach();
  return found;
}

}  // namespace

std::string DelimitedText(const TTextList& list) {
  // Without this case a list of one empty entry would give the same text as an empty list.
  if (list.size() == 1 && list[0].empty()) return "\"\"";
  std::string text;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) text += ',';
    const std::string& entry = list[i];
    if (!NeedsQuotes(entry)) {
      text += entry;
      continue;
    }
    // For example, the entry a"b c becomes "a""b c".
    text += '"';
    for (char c : entry) {
      if (c == '"') text += '"';
      text += c;
    }
    text += '"';
  }
  return text;
}

std::string ServerVersionOf(TServiceAttachment& service) {
  // These three tags must stay in step with kVersionItems and the item count in
  // ParseServerVersionReply.
  static const unsigned char kVersionRequest[] = {isc_info_svc_version, isc_info_svc_server_version,
                                                  isc_info_svc_implementation};
  return ParseServerVersionReply(service.Query(kVersionRequest));
}

std::string ParseServerVersionReply(std::span<const unsigned char> reply) {
  static constexpr TItemLayout kVersionItems[] = {
      {isc_info_svc_version, TItemValue::kUInt32},
      {isc_info_svc_server_version, TItemValue::kText16},
      {isc_info_svc_implementation, TItemValue::kText16},
  };
  TReplyReader reader(reply, kUnexpectedReply);
  std::string version;
  for (int i = 0; i < 3; ++i) {
    TReplyItem item = reader.ReadItem(kVersionItems);
    switch (item.tag) {
      case isc_info_svc_server_version:
        version = std::move(item.bytes);
        break;
      default:  // the service manager's own version and the implementation: not reported
        break;
    }
  }
  return version;
}

std::string OdsVersionOf(const std::string& line) {
  constexpr std::string_view kPhrase = "ODS version";
  std::string_view value = line;
  const size_t at = value.find(kPhrase);
  // For "\tODS version\t\t12.0" the phrase is found at 1, the text from 12 on is kept, and
  // trimming leaves "12.0".
  if (at != std::string_view::npos) value = value.substr(at + kPhrase.size());
  return std::string(TrimControls(value));
}

void AddServerInformation(const TConnectionSettings& settings, const TReportRequest& request,
                          const TUserLists& users, bool serverOnly, TTextList& report) {
  // Asked before the list is cleared, so an exception here leaves the caller's report as it was.
  const std::string version = QueryServerVersion(settings);

  report.clear();
  report.push_back("[INFO]");
  if (request.showServerName) report.push_back("SERVERNAME=" + settings.server);
  if (request.showUserName) report.push_back("USERNAME=" + settings.userName);
  report.push_back("SERVERVERSION=" + version);
  if (request.listUsers) {
    report.push_back("SERVERUSERNAMES=" + DelimitedText(users.names));
    report.push_back("SERVERUSERINFOS=" + DelimitedText(users.details));
  }
  if (serverOnly) {
    SaveTextList(request.reportFile, report);
    return;
  }
  // When the statistics hold no such line, the ODSVERSION key is left out, not written empty.
  if (auto line = ReadOdsLine(settings)) {
    report.push_back("ODSVERSION=" + OdsVersionOf(*line));
  }
}

void AddDatabaseLinesAndSave(const TReportRequest& request, const TDatabaseFacts& facts,
                             TTextList& report) {
  report.push_back("DBVERSION=" + std::to_string(facts.schemaVersion));
  // The test is for presence, so a tariff version of 0 is still reported.
  if (facts.tariffVersion)
    report.push_back("TARIFFVERSION=" + std::to_string(*facts.tariffVersion));
  if (facts.tariffValidFrom) {
    report.push_back("TARIFFVALIDFROM=" + FormatDateDdMmYyyy(*facts.tariffValidFrom));
  }
  report.push_back("DBOWNERNAME=" + facts.owner);
  report.push_back("OTHERDBOWNERS=" + std::to_string(facts.otherOwners));
  SaveTextList(request.reportFile, report);
}

}  // namespace zarvic
