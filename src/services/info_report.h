// The information report: server lines, the ODS version, the database lines, and its saving.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "config/connection_settings.h"
#include "config/phase_requests.h"
#include "db/database_facts.h"
#include "db/service_attachment.h"
#include "platform/text_list.h"
#include "services/user_maintenance.h"

namespace zarvic {

// A text list in its delimited form: entries joined by commas; an entry holding a comma, a
// double quote or a character of code 1 to 32 is put in double quotes with its inner quotes
// doubled; a list of one empty entry gives "".
std::string DelimitedText(const TTextList& list);

// The server version text, asked through `service` (attached, no action running).
std::string ServerVersionOf(TServiceAttachment& service);

// The server version text from the reply to the version query: exactly three items (54 with
// a four-byte integer, 55 and 56 with a two-byte length and text) in any order.
std::string ParseServerVersionReply(std::span<const unsigned char> reply);

// The ODS version from the statistics line that contains "ODS": the text after "ODS version"
// when the line holds that phrase, else the whole line; trimmed of characters up to code 32.
std::string OdsVersionOf(const std::string& line);

// Starts the report with the server lines (the version through a service attachment of its own).
// With `serverOnly` the report ends there and is saved to the request's report file, replacing it
// whole: a report of the server alone, when no database file is given. Otherwise the database's
// ODS version is added (through another attachment) and the report stays in memory.
void AddServerInformation(const TConnectionSettings& settings, const TReportRequest& request,
                          const TUserLists& users, bool serverOnly, TTextList& report);

// Adds the database lines from the facts and saves the report to the request's report file,
// replacing it whole.
void AddDatabaseLinesAndSave(const TReportRequest& request, const TDatabaseFacts& facts,
                             TTextList& report);

}  // namespace zarvic
