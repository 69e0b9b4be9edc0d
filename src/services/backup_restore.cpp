#include "services/backup_restore.h"

#include <algorithm>
#include <chrono>

#include "db/attach_wait.h"
#include "db/fib_errors.h"
#include "db/service_attachment.h"
#include "platform/program_errors.h"
#include "services/backup_file_check.h"
#include "services/database_header.h"
#include "services/info_report.h"
#include "services/service_blocks.h"

namespace zarvic {

namespace {

constexpr const char* kInternalSyntaxError = "Zarvic: Internal error: invalid command line syntax";
constexpr int32_t kRestorePageSize = 4096;

EFIBClientError IncompleteRestoreError(const std::string& restoreFile) {
  return EFIBClientError("Zarvic: The restore from " + restoreFile +
                         " did not complete: the backup file may be incomplete.");
}

// The server drops the restore's connection, instead of ending its output, when the backup
// file ends early and the restore is still being asked for its output at that moment (the
// server's own tools lose theirs the same way). A fresh attachment reads the header of the
// database the restore built: not online (or no database) means the restore did not complete.
// A server that died during the restore cannot be reached until its guardian has started a new
// one: the fresh attachment waits for it as a waiting attach does, for up to ten seconds (or to
// the run's own wait, when that lasts longer). An online database cannot be vouched for after a
// lost connection, and a server that cannot be reached tells nothing: both give the lost
// connection's own error.
std::optional<TDatabaseHeader> HeaderAfterLostConnection(const TConnectionSettings& settings,
                                                         const EFIBInterBaseError& lost) {
  constexpr std::chrono::seconds kLookAgainFor{10};
  const TSteadyTime lookUntil = std::chrono::steady_clock::now() + kLookAgainFor;
  TConnectionSettings waiting = settings;
  waiting.attachDeadline = std::max(settings.attachDeadline.value_or(lookUntil), lookUntil);
  std::optional<TDatabaseHeader> header;
  try {
    TServiceAttachment service = AttachServiceManager(waiting);
    header = TryReadDatabaseHeader(service, settings.databaseFile);
    service.Detach();
  } catch (const Exception&) {
    throw lost;
  }
  if (header && IsOnline(*header)) throw lost;
  return header;
}

}  // namespace

int32_t RestorePageSize(std::optional<int32_t> replacedPageSize,
                        std::optional<int32_t> backupPageSize) {
  return std::max({kRestorePageSize, replacedPageSize.value_or(0), backupPageSize.value_or(0)});
}

const std::string& BackupFileOf(const TBackupRequest& request,
                                const TConnectionSettings& settings) {
  BackupBlock(settings.databaseFile, request.backupFile);
  return request.backupFile;
}

const std::string& RestoreFileOf(const TRestoreRequest& request,
                                 const TConnectionSettings& settings) {
  if (!request.restoreFile) throw ECmdLineError(kInternalSyntaxError);
  RequireRestoreBlockFits(*request.restoreFile, settings.databaseFile);
  return *request.restoreFile;
}

void RequireRestoreBlockFits(std::string_view restoreFile, std::string_view databaseFile) {
  // The page size is a number of fixed width: the block's length does not depend on it.
  RestoreBlock(restoreFile, databaseFile, kRestorePageSize);
}

std::optional<int32_t> LookAtRestoreFile(TServiceAttachment& service,
                                         const TConnectionSettings& settings,
                                         const std::string& restoreFile) {
  if (!IsServerOnThisMachine(settings.server)) return std::nullopt;
  return CheckBackupFileHere(restoreFile, NewestBackupFormat(ServerVersionOf(service)));
}

void RunBackup(const TConnectionSettings& settings, const TBackupRequest& request) {
  const TParameterBlock block = BackupBlock(settings.databaseFile, request.backupFile);
  TServiceAttachment service = AttachServiceManager(settings);
  service.Start(block);
  service.DrainOutput();
  service.Detach();
}

void RunRestore(const TConnectionSettings& settings, const TRestoreRequest& request) {
  const std::string& restoreFile = RestoreFileOf(request, settings);

  TServiceAttachment service = AttachServiceManager(settings);
  const std::optional<int32_t> backupPageSize = LookAtRestoreFile(service, settings, restoreFile);
  // One attachment for the three actions: the header of the database being replaced, the
  // restore, and the header of the database it built (a restore that stopped early leaves it in
  // maintenance, or no database at all). The server cannot read the header of a database of an
  // older on-disk structure than it opens (a Firebird 3 database on Firebird 4): the backup
  // file's own page size still keeps the pages from shrinking.
  const std::optional<TDatabaseHeader> replaced =
      TryReadDatabaseHeader(service, settings.databaseFile);
  service.Start(
      RestoreBlock(restoreFile, settings.databaseFile,
                   RestorePageSize(replaced ? replaced->pageSize : std::nullopt, backupPageSize)));
  std::optional<TDatabaseHeader> restored;
  try {
    service.DrainOutput();
    restored = TryReadDatabaseHeader(service, settings.databaseFile);
    service.Detach();
  } catch (const EFIBInterBaseError& error) {
    if (!IsConnectionLost(error)) throw;
    restored = HeaderAfterLostConnection(settings, error);
  }
  if (!restored || !IsOnline(*restored)) throw IncompleteRestoreError(restoreFile);
}

}  // namespace zarvic
