// The server's logins: listing them, and creating, changing or removing one.
#pragma once

#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "config/connection_settings.h"
#include "config/phase_requests.h"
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

// What the login maintenance does with the user to maintain, once it knows the server's users.
enum class TLoginChange {
  kNone,       // no login action
  kCreate,     // mod, the server does not list the user
  kChange,     // mod, the server lists the user (letter case ignored)
  kRemove,     // del, the server lists the user
  kNotListed,  // del, the server does not list the user: nothing to remove
};

// The change the request's login action makes, given the server's user names. A login to create
// whose name holds a blank is refused with EFIBClientError "Start Parameters missing or
// incorrect", as the server would refuse its block.
TLoginChange PlannedLoginChange(const TLoginRequest& request, const TTextList& serverUserNames);

// Lists the server's users into `users` through a service attachment of its own and changes
// nothing: the first half of RunUserMaintenance, with the same refusals.
void ListServerUsers(const TConnectionSettings& settings, const TLoginRequest& request,
                     TUserLists& users);

// Lists the server's users into `users`, then creates, changes or removes the user to maintain
// as the request's login action says (PlannedLoginChange), through a service attachment of its own.
// A login to create, change or remove that is longer than kMaxLoginNameLength is refused before
// the attach.
void RunUserMaintenance(const TConnectionSettings& settings, const TLoginRequest& request,
                        TUserLists& users);

}  // namespace zarvic
