#include "services/restore_in_place.h"

#include <utility>

#include "config/phase_requests.h"
#include "db/fib_errors.h"
#include "services/database_header.h"
#include "services/database_swap.h"
#include "services/service_blocks.h"

namespace zarvic {

namespace {

std::string FirstLine(const std::string& text) { return text.substr(0, text.find("\r\n")); }

// Shuts down what a failed restore left at the database's path, on a fresh attachment (the one
// of the restore may be gone): a database the server reads that is not online (a restore that
// stopped leaves it in maintenance), or any it reads when `evenOnline` (one restored with rows
// missing). Gives whether it did; a server that cannot be asked leaves it as it is.
bool ShutDownWhatWasLeft(const TConnectionSettings& settings, bool evenOnline) {
  try {
    TServiceAttachment service = AttachAfterLostConnection(settings);
    const std::optional<TDatabaseHeader> header =
        TryReadDatabaseHeader(service, settings.databaseFile);
    if (!header || (IsOnline(*header) && !evenOnline)) return false;
    service.Start(FullShutdownBlock(settings.databaseFile));
    service.DrainOutput();
    service.Detach();
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// Detaches quietly once the server is done with the restore: the input it is sent ends as the
// file's end would, and the output is read to its end, so that the server leaves the database
// as it will stay before anything looks at it (a restore left running after the detach may
// still be working from the input it had, and write its own state over a shut-down made
// meanwhile). Where the output cannot be read to its end, the detach ends the action.
void EndAttachment(TServiceAttachment service) {
  TServiceAttachment ended = std::move(service);
  try {
    ended.EndInputAndDrain();
  } catch (const std::exception&) {
  }
}

// The words a failure of the restore ends with: what was shut down, and the way back.
std::string WayBack(const TConnectionSettings& settings, const std::optional<std::string>& safety,
                    bool shutDown) {
  std::string text;
  if (shutDown) {
    text += " What the restore left at " + settings.databaseFile +
            " is shut down so that nothing uses it.";
  }
  if (safety) {
    text += " The database as it was before the restore is in " + *safety +
            ": run Zarvic with -res=" + *safety + " to bring it back.";
  }
  return text;
}

[[noreturn]] void FailRestore(const std::string& restoreFile, const std::string& reason,
                              const std::string& wayBack) {
  throw EFIBClientError("Zarvic: The restore from " + restoreFile + " did not complete: " + reason +
                        "." + wayBack);
}

}  // namespace

std::string SafetyBackupFile(const std::string& databaseFile) {
  return CompleteBackupName(
      std::string(ServerNamePartOf(databaseFile)) + ".zarvic-before-restore.fbk", databaseFile);
}

void RestoreInPlace(TServiceAttachment service, const TConnectionSettings& settings,
                    const std::string& restoreFile, int32_t pageSize,
                    std::optional<std::string> safetyBackup, bool databaseOnline,
                    std::optional<TCheckedBackupFile> checked, bool sendFile) {
  const std::string file = SafetyBackupFile(settings.databaseFile);
  // A restore from the safety backup itself is the way back, and must not overwrite it.
  if (!safetyBackup && databaseOnline && restoreFile != file) {
    try {
      service.Start(BackupBlock(settings.databaseFile, file));
      service.DrainOutput();
    } catch (const EFIBInterBaseError& error) {
      if (IsConnectionLost(error)) throw;
      RefuseRestoreStart(restoreFile, "the database could not be backed up into " + file +
                                          " first (" + FirstLine(error.Message()) + ")");
    }
    safetyBackup = file;
  }
  // The last look before the server overwrites the database.
  if (checked && BackupFileChanged(*checked, restoreFile)) {
    RefuseRestoreStart(restoreFile, "the backup file changed after it was read through");
  }

  std::optional<std::string> damage;
  std::optional<TDatabaseHeader> restored;
  try {
    if (sendFile) service.SendFileAsInput(checked.value().file.Get());
    service.Start(
        RestoreBlock(sendFile ? kRestoreFromInput : restoreFile, settings.databaseFile, pageSize));
    damage = ReadRestoreOutput(service);
    restored = TryReadDatabaseHeader(service, settings.databaseFile);
    service.Detach();
  } catch (const EFIBInterBaseError& error) {
    if (IsConnectionLost(error)) {
      try {
        restored = HeaderAfterLostConnection(settings, settings.databaseFile, error);
      } catch (const EFIBInterBaseError& lost) {
        // An online database cannot be vouched for, and a server that cannot be reached tells
        // nothing: the lost connection's own error, with the way back.
        throw EFIBInterBaseError(
            lost.Message() + "\r\nZarvic:" + WayBack(settings, safetyBackup, false),
            lost.ErrorCode());
      }
      FailRestore(restoreFile, "the backup file may be incomplete",
                  WayBack(settings, safetyBackup, ShutDownWhatWasLeft(settings, false)));
    }
    const bool shutDown = ShutDownWhatWasLeft(settings, false);
    throw EFIBInterBaseError(
        error.Message() + "\r\nZarvic:" + WayBack(settings, safetyBackup, shutDown),
        error.ErrorCode());
  } catch (const EFIBClientError& error) {
    // The server's restore goes on while this attachment stands (waiting for input, say): only
    // once it has ended is what it left there to be shut down.
    EndAttachment(std::move(service));
    const bool shutDown = ShutDownWhatWasLeft(settings, false);
    throw EFIBClientError(error.Message() +
                          "\r\nZarvic:" + WayBack(settings, safetyBackup, shutDown));
  } catch (const std::exception& error) {
    EndAttachment(std::move(service));
    const bool shutDown = ShutDownWhatWasLeft(settings, false);
    throw Exception(error.what() + std::string("\r\nZarvic:") +
                    WayBack(settings, safetyBackup, shutDown));
  }
  if (damage) {
    FailRestore(restoreFile, *damage,
                WayBack(settings, safetyBackup, ShutDownWhatWasLeft(settings, true)));
  }
  if (!restored || !IsOnline(*restored)) {
    FailRestore(restoreFile, "the backup file may be incomplete",
                WayBack(settings, safetyBackup, ShutDownWhatWasLeft(settings, false)));
  }
  if (checked && BackupFileChanged(*checked, restoreFile)) {
    FailRestore(restoreFile, "the backup file changed while the server read it",
                WayBack(settings, safetyBackup, ShutDownWhatWasLeft(settings, true)));
  }
}

}  // namespace zarvic
