// The parameter blocks that log in: to a database and to the server's service manager.
//
// Both end with the mark that the names Zarvic sends are UTF-8 (isc_dpb_utf8_filename,
// isc_spb_utf8_filename). Without it the client library takes every name in the attach block,
// every file name of a service action on that attachment, and the database name of an attach,
// as written in the process's character set and converts them to UTF-8 before they go out; in
// Zarvic's process that character set would be ASCII, and a path with any other letter failed
// ("Bad international character in tag isc_spb_bkp_file"). With the mark, the bytes of a service
// action go to the server as they are; the database name of an attach the library still converts
// to the process's character set and back, which ClientApi() makes UTF-8 (see client_library.h).
// The server takes such names as UTF-8 either way: the library adds the same mark itself after
// its conversion, so a name in ASCII reaches the server as the same bytes, marked the same way.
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

// The database attach block: character set, user name, password, the UTF-8 mark, in that order. A
// user name longer than kMaxAttachUserNameLength, or a value longer than 255 bytes, is refused with
// EFIBClientError before anything is sent.
TParameterBlock DatabaseAttachBlock(const TAttachSettings& settings);

// The service-manager attach block: user name, password, the UTF-8 mark; the same refusals.
TParameterBlock ServiceAttachBlock(std::string_view userName, std::string_view password);

}  // namespace zarvic
