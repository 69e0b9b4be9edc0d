// The database header page as the server's statistics service prints it: the facts a restore
// needs about the database file it replaces and about the file it built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/connection_settings.h"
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

// Reads the header of `databaseFile` through `service`, which is attached and has no action
// running. Gives nothing when the server refuses to read the file (none there, or damaged); the
// attachment stays usable for the next action. A lost connection is raised.
std::optional<TDatabaseHeader> TryReadDatabaseHeader(TServiceAttachment& service,
                                                     const std::string& databaseFile);

// A fresh attachment to the settings' server after a connection was lost. A server that died
// cannot be reached until its guardian has started a new one: the attach waits for it as a
// waiting attach does, for up to ten seconds (or to the run's own wait, when that lasts longer).
TServiceAttachment AttachAfterLostConnection(const TConnectionSettings& settings);

// The server drops a restore's connection, instead of ending its output, when the backup file
// ends early and the restore is still being asked for its output at that moment (the server's
// own tools lose theirs the same way). A fresh attachment (AttachAfterLostConnection) reads the
// header of `databaseFile`, the database the restore built: not online (or no database) means the
// restore did not complete, and the header (or nothing) is given. An online database cannot be
// vouched for after a lost connection, and a server that cannot be reached tells nothing: both
// raise `lost`.
std::optional<TDatabaseHeader> HeaderAfterLostConnection(const TConnectionSettings& settings,
                                                         const std::string& databaseFile,
                                                         const EFIBInterBaseError& lost);

}  // namespace zarvic
