/*
 * Lists the server's logins over the service manager and creates, changes or removes one of them.
 * Both entry points attach and fill the caller's lists through the same helper; the maintenance
 * run then decides on a change from the names just read and starts it on the same attachment. The
 * listing must therefore come first, since it alone tells a creation from a change.
 */
#include "services/user_maintenance.h"

#include <cstdio>

#include "db/fib_errors.h"
#include "db/parameter_block.h"
#include "db/service_attachment.h"
#include "platform/ascii_text.h"
#include "services/service_blocks.h"

namespace zarvic {

namespace {

// Compares with ASCII letter case ignored, so "sysdba" finds a listed "SYSDBA".
bool ListHolds(const TTextList& names, std::string_view name) {
  for (const auto& entry : names) {
    if (SameTextAscii(entry, name)) return true;
  }
  return false;
}

}  // namespace

// Reads item by item: kUserItems tells the reader how each tag's value is laid out, kRecord which
// tag has to come next. An end mark straight after the list's length gives an empty vector.
std::vector<TUserRecord> ParseUserListReply(std::span<const unsigned char> reply) {
  static constexpr TItemLayout kUserItems[] = {
      {isc_info_svc_get_users, TItemValue::kUInt16},  // the list's length, not needed
      {isc_spb_sec_username, TItemValue::kText16},
      {isc_spb_sec_firstname, TItemValue::kText16},
      {isc_spb_sec_middlename, TItemValue::kText16},
      {isc_spb_sec_lastname, TItemValue::kText16},
      {isc_spb_sec_userid, TItemValue::kUInt32},
      {isc_spb_sec_groupid, TItemValue::kUInt32},
      {isc_info_end, TItemValue::kNone},
  };
  // Every record holds exactly these items, in this order.
  static constexpr uint8_t kRecord[] = {isc_spb_sec_username,   isc_spb_sec_firstname,
                                        isc_spb_sec_middlename, isc_spb_sec_lastname,
                                        isc_spb_sec_userid,     isc_spb_sec_groupid};
  TReplyReader reader(reply, kUnexpectedReply);
  if (reader.ReadItem(kUserItems).tag != isc_info_svc_get_users) reader.Fail();
  std::vector<TUserRecord> users;
  for (;;) {
    TUserRecord user;
    for (const uint8_t expected : kRecord) {
      TReplyItem item = reader.ReadItem(kUserItems);
      // The end mark counts only where a new record would begin; after a user name, say, it fails
      // the check below as a record cut short. The empty record begun for this round is dropped.
      if (item.tag == isc_info_end && expected == kRecord[0]) return users;
      if (item.tag != expected) reader.Fail();
      switch (item.tag) {
        case isc_spb_sec_username:
          user.userName = std::move(item.bytes);
          break;
        case isc_spb_sec_firstname:
          user.firstName = std::move(item.bytes);
          break;
        case isc_spb_sec_middlename:
          user.middleName = std::move(item.bytes);
          break;
        case isc_spb_sec_lastname:
          user.lastName = std::move(item.bytes);
          break;
        case isc_spb_sec_userid:
          user.userId = static_cast<int32_t>(item.number);
          break;
        case isc_spb_sec_groupid:
          user.groupId = static_cast<int32_t>(item.number);
          break;
      }
    }
    users.push_back(std::move(user));
  }
}

std::string UserDetailLine(const TUserRecord& user) {
  // A user with both ids 0, first name "Sql", no middle name and last name "A" gives "0 0 Sql  A",
  // with two blanks where the middle name would be.
  return std::to_string(user.groupId) + " " + std::to_string(user.userId) + " " + user.firstName +
         " " + user.middleName + " " + user.lastName;
}

std::string ChangeStamp(std::time_t moment) {
  std::tm local{};
  ::localtime_r(&moment, &local);
  char text[32];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 8 print as "24" and "09". The result
  // has 14 characters and fits the buffer with its NUL.
  std::snprintf(text, sizeof text, "-%02d%02d%02d-%02d%02d%02d", local.tm_year % 100,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

namespace {

// Attaches to the service manager and lists the server's users into `users`; the attachment
// stays for the change that may follow.
TServiceAttachment AttachAndListUsers(const TConnectionSettings& settings,
                                      const TLoginRequest& request, TUserLists& users) {
  // The login to create, change or remove is checked before the server hears of it.
  if (request.action != TLoginAction::kNone) {
    CheckUserNameLength(request.user, kMaxLoginNameLength);
  }
  TServiceAttachment service = AttachServiceManager(settings);
  service.Start(DisplayUsersBlock());
  static const unsigned char kUsersRequest[] = {isc_info_svc_get_users};
  // Drops what an earlier listing left. The reply is parsed whole before the first name is added,
  // so a malformed one leaves both lists empty, not half filled.
  users = TUserLists{};
  for (const TUserRecord& user : ParseUserListReply(service.Query(kUsersRequest))) {
    // Both lists grow together, so the same index in each means the same user.
    users.names.push_back(user.userName);
    users.details.push_back(UserDetailLine(user));
  }
  return service;
}

}  // namespace

TLoginChange PlannedLoginChange(const TLoginRequest& request, const TTextList& serverUserNames) {
  const std::string& name = request.user;
  switch (request.action) {
    case TLoginAction::kNone:
      return TLoginChange::kNone;
    case TLoginAction::kCreateOrChange:
      if (ListHolds(serverUserNames, name)) return TLoginChange::kChange;
      // Checked only once the name is known to be unlisted: a listed login with a blank in its
      // name can still be changed.
      if (name.find(' ') != std::string::npos) {
        throw EFIBClientError("Start Parameters missing or incorrect");
      }
      return TLoginChange::kCreate;
    case TLoginAction::kRemove:
      return ListHolds(serverUserNames, name) ? TLoginChange::kRemove : TLoginChange::kNotListed;
  }
  // Reached only by a value outside the enumerators; it counts as no action.
  return TLoginChange::kNone;
}

void ListServerUsers(const TConnectionSettings& settings, const TLoginRequest& request,
                     TUserLists& users) {
  // The attachment is needed for the listing alone and is detached at once.
  AttachAndListUsers(settings, request, users).Detach();
}

void RunUserMaintenance(const TConnectionSettings& settings, const TLoginRequest& request,
                        TUserLists& users) {
  TServiceAttachment service = AttachAndListUsers(settings, request, users);
  const std::string& name = request.user;
  const TLoginChange change = PlannedLoginChange(request, users.names);
  // kNone and kNotListed match neither branch, so no second action starts and the run just
  // detaches.
  if (change == TLoginChange::kCreate || change == TLoginChange::kChange) {
    const std::string stamp = ChangeStamp(std::time(nullptr));
    const bool sysdba = UpperCaseAscii(name) == "SYSDBA";
    // The name fields record what was done and when: a new login gets "Ins" and "U-" with the time
    // stamp, a changed one "Mod" with the same form. SYSDBA gets "Sql", "Server" and "A-" with the
    // stamp in both cases. For other logins the empty middle name is left out of the block.
    const std::string firstName =
        sysdba ? "Sql" : (change == TLoginChange::kChange ? "Mod" : "Ins");
    const std::string middleName = sysdba ? "Server" : "";
    const std::string lastName = (sysdba ? "A" : "U") + stamp;
    const TLoginRecord login = {name, request.password, firstName, middleName, lastName};
    service.Start(change == TLoginChange::kChange ? ModifyUserBlock(login) : AddUserBlock(login));
  } else if (change == TLoginChange::kRemove) {
    service.Start(DeleteUserBlock(name));
  }
  service.Detach();
}

}  // namespace zarvic
