// The server's logins: listing them, and creating, changing or removing one.
#pragma once

#include "config/run_options.h"
#include "platform/text_list.h"

namespace zarvic {

// The server's users, in the server's order.
struct TUserLists {
  TTextList names;
  TTextList details;  // "groupid userid first middle last"
};

// Lists the server's users into `users`, then creates, changes or removes the user to maintain
// when the options ask for it.
void RunUserMaintenance(const TTextList& options, const TRunOptions& run, TUserLists& users);

}  // namespace zarvic
