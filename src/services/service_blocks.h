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

// A restore from the backup file that replaces the database file, at that page size.
TParameterBlock RestoreBlock(std::string_view backupFile, std::string_view databaseFile,
                             int32_t pageSize);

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
