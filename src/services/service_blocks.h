// The service start blocks: each action the service manager is asked for, as its block.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/parameter_block.h"

namespace zarvic {

// The header page statistics of a database file.
TParameterBlock DatabaseStatisticsBlock(std::string_view databaseFile);

// A backup of the database file into the backup file.
TParameterBlock BackupBlock(std::string_view databaseFile, std::string_view backupFile);

// A restore from the backup file that replaces the database file, at that page size;
// `withoutShadows`: the backup's shadows are neither defined nor made (see services/shadows.h).
TParameterBlock RestoreBlock(std::string_view backupFile, std::string_view databaseFile,
                             int32_t pageSize, bool withoutShadows = false);
// The backup file's name in a restore block when the server does not open the file but is sent
// its bytes as the action's input (TServiceAttachment::SendFileAsInput).
constexpr std::string_view kRestoreFromInput = "stdin";

// Takes the database out of service for everyone (a full shutdown), at once, and only when
// nobody is attached to it: with anyone attached the server refuses ("database shutdown
// unsuccessful") and the database stays as it was. Nobody is ever forced out.
TParameterBlock FullShutdownBlock(std::string_view databaseFile);

// Brings a database that is shut down back into normal service.
TParameterBlock BackOnlineBlock(std::string_view databaseFile);

// The list of the server's logins.
TParameterBlock DisplayUsersBlock();

// What a login change sends; an empty text is left out of the block.
struct TLoginRecord {
  std::string userName;
  std::string password;
  std::string firstName;
  std::string middleName;
  std::string lastName;
};

// Creates a login, with user and group id 0.
TParameterBlock AddUserBlock(const TLoginRecord& login);
// Changes a login.
TParameterBlock ModifyUserBlock(const TLoginRecord& login);
// Removes a login.
TParameterBlock DeleteUserBlock(std::string_view userName);

}  // namespace zarvic
