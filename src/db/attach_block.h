// The parameter blocks that log in: to a database and to the server's service manager.
#pragma once

#include <string>
#include <string_view>

#include "db/parameter_block.h"

namespace zarvic {

// What a database attach sends besides the database's name.
struct TAttachSettings {
  std::string characterSet;  // the connection's character set (lc_ctype)
  std::string userName;
  std::string password;
};

// The database attach block: character set, user name, password, in that order. A user name
// longer than kMaxAttachUserNameLength, or a value longer than 255 bytes, is refused with
// EFIBClientError before anything is sent.
TParameterBlock DatabaseAttachBlock(const TAttachSettings& settings);

// The service-manager attach block: user name, then password; the same refusals.
TParameterBlock ServiceAttachBlock(std::string_view userName, std::string_view password);

}  // namespace zarvic
