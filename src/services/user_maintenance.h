// The server's logins: listing them, and creating, changing or removing one.
#pragma once

#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "config/run_options.h"
#include "platform/text_list.h"

namespace zarvic {

// The server's users, in the server's order.
struct TUserLists {
  TTextList names;
  TTextList details;  // "groupid userid first middle last"
};

struct TUserRecord {
  std::string userName, firstName, middleName, lastName;
  int32_t userId = 0;
  int32_t groupId = 0;
};

// Parses the reply to the user-list query: the item byte, an unused length, then records of
// exactly user name, first, middle and last name, user id and group id until the end mark.
// Any other layout raises EFIBClientError "Unexpected Output buffer value".
std::vector<TUserRecord> ParseUserListReply(std::span<const unsigned char> reply);

// The detail line of a user: group id, user id, first, middle and last name, joined by single
// blanks (empty names keep their blanks).
std::string UserDetailLine(const TUserRecord& user);

// "-yymmdd-hhnnss" of the local time.
std::string ChangeStamp(std::time_t moment);

// Lists the server's users into `users`, then creates, changes or removes the user to maintain
// as the plan's login action says, through a service attachment of its own. A login
// to create, change or remove that is longer than kMaxLoginNameLength is refused before the
// attach.
void RunUserMaintenance(const TRunPlan& plan, TUserLists& users);

}  // namespace zarvic
