// The database header page as the server's statistics service prints it: the facts a restore
// needs about the database file it replaces and about the file it built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/fib_errors.h"
#include "db/service_attachment.h"

namespace zarvic {

struct TDatabaseHeader {
  std::optional<int32_t> pageSize;  // "Page size" line
  std::string attributes;           // "Attributes" line, without its label; empty when none
};

// Takes one line of the header statistics into `header`: the page size from the "Page size"
// line, the text after the label from the "Attributes" line; other lines change nothing.
void TakeHeaderLine(std::string_view line, TDatabaseHeader& header);

// Whether the header describes a database that is open for use: its page size was read and its
// attributes name no shutdown state. A restore builds the database in single-user maintenance
// and brings it online only as its last step, so a restore that stopped early leaves it in
// maintenance.
bool IsOnline(const TDatabaseHeader& header);

// Whether the error says that the connection to the server is gone, so that nothing more can be
// asked on it.
bool IsConnectionLost(const EFIBInterBaseError& error);

// Reads the header of `databaseFile` through `service`, which is attached and has no action
// running. Gives nothing when the server refuses to read the file (none there, or damaged); the
// attachment stays usable for the next action. A lost connection is raised.
std::optional<TDatabaseHeader> TryReadDatabaseHeader(TServiceAttachment& service,
                                                     const std::string& databaseFile);

}  // namespace zarvic
