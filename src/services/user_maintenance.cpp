#include "services/user_maintenance.h"

#include <cstdio>

#include "db/fib_errors.h"
#include "db/parameter_block.h"
#include "platform/ascii_text.h"
#include "services/service_access.h"

namespace zarvic {

namespace {

constexpr const char* kUnexpectedReply = "Unexpected Output buffer value";

std::string ReadTextItem(TReplyReader& reader, uint8_t item) {
  if (reader.ReadByte() != item) reader.Fail();
  return reader.ReadText16();
}

int32_t ReadIntegerItem(TReplyReader& reader, uint8_t item) {
  if (reader.ReadByte() != item) reader.Fail();
  return static_cast<int32_t>(reader.ReadUInt32());
}

bool ListHolds(const TTextList& names, std::string_view name) {
  for (const auto& entry : names) {
    if (SameTextAscii(entry, name)) return true;
  }
  return false;
}

// Adds a text item, left out when the text is empty.
void AddTextItem(TParameterBlock& block, uint8_t item, std::string_view text,
                 std::string_view what) {
  if (!text.empty()) block.AddText16(item, text, what);
}

}  // namespace

std::vector<TUserRecord> ParseUserListReply(std::span<const unsigned char> reply) {
  TReplyReader reader(reply, kUnexpectedReply);
  if (reader.ReadByte() != isc_info_svc_get_users) reader.Fail();
  reader.ReadUInt16();
  std::vector<TUserRecord> users;
  while (reader.PeekByte() != isc_info_end) {
    TUserRecord user;
    user.userName = ReadTextItem(reader, isc_spb_sec_username);
    user.firstName = ReadTextItem(reader, isc_spb_sec_firstname);
    user.middleName = ReadTextItem(reader, isc_spb_sec_middlename);
    user.lastName = ReadTextItem(reader, isc_spb_sec_lastname);
    user.userId = ReadIntegerItem(reader, isc_spb_sec_userid);
    user.groupId = ReadIntegerItem(reader, isc_spb_sec_groupid);
    users.push_back(std::move(user));
  }
  return users;
}

std::string UserDetailLine(const TUserRecord& user) {
  return std::to_string(user.groupId) + " " + std::to_string(user.userId) + " " + user.firstName +
         " " + user.middleName + " " + user.lastName;
}

std::string ChangeStamp(std::time_t moment) {
  std::tm local{};
  ::localtime_r(&moment, &local);
  char text[32];
  std::snprintf(text, sizeof text, "-%02d%02d%02d-%02d%02d%02d", local.tm_year % 100,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

void RunUserMaintenance(TMainDM& dm, const TRunPlan& plan, TUserLists& users) {
  // The login to create, change or remove is checked before the server hears of it.
  const std::string& name = plan.maintainedUser;
  if (plan.loginAction != TLoginAction::kNone) CheckUserNameLength(name, kMaxLoginNameLength);
  TFIBService& service = dm.pSecSvc;
  AttachService(service, plan.connection);
  TServiceGuard guard(service);

  service.Start(TParameterBlock().AddByte(isc_action_svc_display_user));
  static const unsigned char kUsersRequest[] = {isc_info_svc_get_users};
  users = TUserLists{};
  for (const TUserRecord& user : ParseUserListReply(service.Query(kUsersRequest))) {
    users.names.push_back(user.userName);
    users.details.push_back(UserDetailLine(user));
  }

  if (plan.loginAction == TLoginAction::kCreateOrChange) {
    const std::string stamp = ChangeStamp(std::time(nullptr));
    const bool sysdba = UpperCaseAscii(name) == "SYSDBA";
    const bool listed = ListHolds(users.names, name);
    const std::string firstName = sysdba ? "Sql" : (listed ? "Mod" : "Ins");
    const std::string middleName = sysdba ? "Server" : "";
    const std::string lastName = (sysdba ? "A" : "U") + stamp;
    TParameterBlock block;
    if (listed) {
      block.AddByte(isc_action_svc_modify_user);
      AddTextItem(block, isc_spb_sec_username, name, "User name");
    } else {
      if (name.find(' ') != std::string::npos) {
        throw EFIBClientError("Start Parameters missing or incorrect");
      }
      block.AddByte(isc_action_svc_add_user);
      AddTextItem(block, isc_spb_sec_username, name, "User name");
      block.AddInt32(isc_spb_sec_userid, 0);
      block.AddInt32(isc_spb_sec_groupid, 0);
    }
    AddTextItem(block, isc_spb_sec_password, plan.maintainedUserPassword, "Password");
    AddTextItem(block, isc_spb_sec_firstname, firstName, "First name");
    AddTextItem(block, isc_spb_sec_middlename, middleName, "Middle name");
    AddTextItem(block, isc_spb_sec_lastname, lastName, "Last name");
    service.Start(block);
  } else if (plan.loginAction == TLoginAction::kRemove && ListHolds(users.names, name)) {
    TParameterBlock block;
    block.AddByte(isc_action_svc_delete_user);
    AddTextItem(block, isc_spb_sec_username, name, "User name");
    service.Start(block);
  }
  guard.Close();
}

}  // namespace zarvic
