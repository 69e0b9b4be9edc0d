/*
 * Turns a request to the service manager into the parameter block that starts it. Each builder
 * opens a block with its action code, appends the items of that action and returns it by value;
 * nothing is sent here, so the caller passes the block to a started service, as RestoreInPlace
 * does with Start. Database and backup file names go in as the caller gives them, with no check
 * here that the files exist. The login builders share two helpers that drop empty texts.
 */
#include "services/service_blocks.h"

#include <ibase.h>

namespace zarvic {

namespace {

// Adds a text item, left out when the text is empty.
void AddTextItem(TParameterBlock& block, uint8_t item, std::string_view text,
                 std::string_view what) {
  if (!text.empty()) block.AddText(item, text, what);
}

// The items of a login change after the user name (and ids) that start it.
void AddLoginNames(TParameterBlock& block, const TLoginRecord& login) {
  AddTextItem(block, isc_spb_sec_password, login.password, "Password");
  AddTextItem(block, isc_spb_sec_firstname, login.firstName, "First name");
  AddTextItem(block, isc_spb_sec_middlename, login.middleName, "Middle name");
  AddTextItem(block, isc_spb_sec_lastname, login.lastName, "Last name");
}

}  // namespace

// Asks for the header page alone, so the server need not go through the tables to answer.
TParameterBlock DatabaseStatisticsBlock(std::string_view databaseFile) {
  TParameterBlock block = TParameterBlock::ServiceStart(isc_action_svc_db_stats);
  block.AddText(isc_spb_dbname, databaseFile, "Database file name");
  block.AddInt32(isc_spb_options, isc_spb_sts_hdr_pages);
  return block;
}

// The options are zero: a backup with none of the optional switches.
TParameterBlock BackupBlock(std::string_view databaseFile, std::string_view backupFile) {
  TParameterBlock block = TParameterBlock::ServiceStart(isc_action_svc_backup);
  block.AddText(isc_spb_dbname, databaseFile, "Database file name");
  block.AddInt32(isc_spb_options, 0);
  block.AddText(isc_spb_bkp_file, backupFile, "Backup file name");
  return block;
}

TParameterBlock RestoreBlock(std::string_view backupFile, std::string_view databaseFile,
                             int32_t pageSize, bool withoutShadows) {
  TParameterBlock block = TParameterBlock::ServiceStart(isc_action_svc_restore);
  // The replace bit lets the server overwrite a database already at the path, which a restore in
  // place depends on. The no-shadow bit is joined to it in the same options item.
  block.AddInt32(isc_spb_options,
                 isc_spb_res_replace | (withoutShadows ? isc_spb_res_no_shadow : 0));
  block.AddInt32(isc_spb_res_page_size, static_cast<uint32_t>(pageSize));
  block.AddText(isc_spb_bkp_file, backupFile, "Backup file name");
  block.AddText(isc_spb_dbname, databaseFile, "Database file name");
  return block;
}

TParameterBlock FullShutdownBlock(std::string_view databaseFile) {
  TParameterBlock block = TParameterBlock::ServiceStart(isc_action_svc_properties);
  block.AddText(isc_spb_dbname, databaseFile, "Database file name");
  block.AddByte(isc_spb_prp_shutdown_mode, isc_spb_prp_sm_full);
  // Waits no second for attachments to end: the shutdown fails at once while any is there.
  block.AddInt32(isc_spb_prp_attachments_shutdown, 0);
  return block;
}

TParameterBlock BackOnlineBlock(std::string_view databaseFile) {
  TParameterBlock block = TParameterBlock::ServiceStart(isc_action_svc_properties);
  block.AddText(isc_spb_dbname, databaseFile, "Database file name");
  block.AddByte(isc_spb_prp_online_mode, isc_spb_prp_sm_normal);
  return block;
}

TParameterBlock DisplayUsersBlock() {
  return TParameterBlock::ServiceStart(isc_action_svc_display_user);
}

TParameterBlock AddUserBlock(const TLoginRecord& login) {
  TParameterBlock block = TParameterBlock::ServiceStart(isc_action_svc_add_user);
  AddTextItem(block, isc_spb_sec_username, login.userName, "User name");
  block.AddInt32(isc_spb_sec_userid, 0);
  block.AddInt32(isc_spb_sec_groupid, 0);
  AddLoginNames(block, login);
  return block;
}

// An empty field is left out of the block, so this cannot ask the server to blank a name: with
// only lastName filled, the block holds the user name and the last name.
TParameterBlock ModifyUserBlock(const TLoginRecord& login) {
  TParameterBlock block = TParameterBlock::ServiceStart(isc_action_svc_modify_user);
  AddTextItem(block, isc_spb_sec_username, login.userName, "User name");
  AddLoginNames(block, login);
  return block;
}

TParameterBlock DeleteUserBlock(std::string_view userName) {
  TParameterBlock block = TParameterBlock::ServiceStart(isc_action_svc_delete_user);
  AddTextItem(block, isc_spb_sec_username, userName, "User name");
  return block;
}

}  // namespace zarvic
