#include "services/backup_restore.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "db/fib_errors.h"
#include "db/service_attachment.h"
#include "platform/file_names.h"
#include "platform/file_system.h"
#include "platform/program_errors.h"
#include "services/backup_file_check.h"
#include "services/database_header.h"
#include "services/database_swap.h"
#include "services/info_report.h"
#include "services/restore_in_place.h"
#include "services/service_blocks.h"

namespace zarvic {

namespace {

constexpr const char* kInternalSyntaxError = "Zarvic: Internal error: invalid command line syntax";
constexpr int32_t kRestorePageSize = 4096;

// The exclusive lock on a backup file that the server is about to write (see RunBackup); no
// descriptor when nothing this process may read stands there. A lock that fails leaves the
// backup to go on without it.
TFileDescriptor HoldFileBeingWritten(const std::string& backupFile) {
  if (backupFile.empty() || backupFile.front() != '/') return TFileDescriptor(-1);
  TFileDescriptor file(::open(backupFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info{};
  if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return TFileDescriptor(-1);
  }
  LockFile(file.Get(), true);
  return file;
}

}  // namespace

int32_t RestorePageSize(std::optional<int32_t> replacedPageSize,
                        std::optional<int32_t> backupPageSize) {
  return std::max({kRestorePageSize, replacedPageSize.value_or(0), backupPageSize.value_or(0)});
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

TBackupFileLook LookAtRestoreFile(TServiceAttachment& service, const TConnectionSettings& settings,
                                  const std::string& restoreFile) {
  if (!IsServerOnThisMachine(settings.server))
    return {std::nullopt, std::string(kNotReadHere), false, std::nullopt};
  return CheckBackupFileHere(restoreFile, NewestBackupFormat(ServerVersionOf(service)));
}

void RefuseOwnFileAsBackup(const std::string& backupFile, const std::string& databaseFile) {
  if (backupFile.empty() ||
      !IsOwnFileOf(ServerNamePartOf(backupFile), ServerNamePartOf(databaseFile))) {
    return;
  }
  throw ECmdLineError("Zarvic: The backup file " + backupFile +
                      " is named as a file Zarvic keeps beside the database during a restore "
                      "(its side file or swap mark): choose another name.");
}

TParameterBlock BackupRequestBlock(const TConnectionSettings& settings,
                                   const TBackupRequest& request) {
  return BackupBlock(settings.databaseFile, request.backupFile);
}

std::string RunBackup(const TConnectionSettings& settings, const TParameterBlock& block,
                      const std::string& backupFile) {
  MendInterruptedSwap(settings);
  const TFileDescriptor held = IsServerOnThisMachine(settings.server)
                                   ? HoldFileBeingWritten(backupFile)
                                   : TFileDescriptor(-1);
  TServiceAttachment service = AttachServiceManager(settings);
  service.Start(block);
  service.DrainOutput();
  service.Detach();
  if (!IsServerOnThisMachine(settings.server)) return std::string(kNotReadHere);
  return CheckNewBackupHere(backupFile);
}

TRestoreWay ChooseRestoreWay(const TConnectionSettings& settings) {
  TRestoreWay way = RestoreWayHere(settings);
  if (way.beside && !FileExists(way.beside->databaseFile)) {
    TServiceAttachment service = AttachServiceManager(settings);
    const bool serverSeesOne = TryReadDatabaseHeader(service, settings.databaseFile).has_value();
    service.Detach();
    if (serverSeesOne) {
      return {std::nullopt, "the server sees a database at its path where this machine sees none"};
    }
  }
  return way;
}

TRestoreStart StartRestore(const TConnectionSettings& settings, const TRestoreRequest& request,
                           bool lookAtFile) {
  std::string restoreFile = RestoreFileOf(request, settings);
  TServiceAttachment service = AttachServiceManager(settings);
  // This run's own backup, not yet made in the dry run, is read through once it is made.
  TBackupFileLook look =
      lookAtFile ? LookAtRestoreFile(service, settings, restoreFile)
      : IsServerOnThisMachine(settings.server)
          ? TBackupFileLook{std::nullopt, "to be read through once this run's backup is made",
                            false, std::nullopt}
          : TBackupFileLook{std::nullopt, std::string(kNotReadHere), false, std::nullopt};
  const std::optional<int32_t> backupPageSize = look.pageSize;
  // The header of the database being replaced gives its page size. The server cannot read the
  // header of a database of an older on-disk structure than it opens (a Firebird 3 database on
  // Firebird 4): the backup file's own page size still keeps the pages from shrinking.
  std::optional<TDatabaseHeader> replaced = TryReadDatabaseHeader(service, settings.databaseFile);
  const int32_t pageSize =
      RestorePageSize(replaced ? replaced->pageSize : std::nullopt, backupPageSize);
  return {std::move(service), std::move(restoreFile), std::move(replaced),    pageSize,
          look.finding,       look.sendFile,          std::move(look.checked)};
}

std::unique_ptr<TBuiltRestore> RunRestore(TRestoreStart start, const TConnectionSettings& settings,
                                          const TRestoreRequest& request, const TRestoreWay& way) {
  TServiceAttachment service = std::move(start.service);
  const std::string& restoreFile = start.restoreFile;
  const std::optional<TDatabaseHeader>& replaced = start.replaced;
  const int32_t pageSize = start.pageSize;
  if (way.beside) {
    const bool foundOut =
        replaced && replaced->attributes.find("full shutdown") != std::string::npos;
    return std::make_unique<TBuiltRestore>(std::move(service), settings, *way.beside, restoreFile,
                                           pageSize, foundOut, std::move(start.checked),
                                           start.sendFile, !start.shadows.empty());
  }
  // In place: this run's own backup, or a backup made first, keeps the database as it is.
  RestoreInPlace(std::move(service), settings, restoreFile, pageSize,
                 request.fromNamedFile ? std::nullopt : std::optional<std::string>(restoreFile),
                 replaced && IsOnline(*replaced), std::move(start.checked), start.sendFile);
  return nullptr;
}

}  // namespace zarvic
