#include "services/database_swap.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "db/fib_errors.h"
#include "platform/file_system.h"
#include "platform/text_list.h"
#include "services/backup_file_check.h"
#include "services/database_header.h"
#include "services/service_blocks.h"

namespace zarvic {

namespace {

constexpr std::string_view kSideInfix = ".zarvic-restore-";
constexpr std::string_view kSwapMarkSuffix = ".zarvic-swap";
constexpr size_t kSideTagLength = 16;
// The swap mark's second line: whether the swap took the database out of service (and the mend
// must bring it back) or found it out of service already (and leaves it so).
constexpr std::string_view kTakenOut = "taken out of service";
constexpr std::string_view kFoundOut = "found out of service";
constexpr std::string_view kUnchanged = " The database is unchanged.";
// Less room than this left after a failed write means the file system filled up: the server
// writes a database a page (at most 32 KB) at a time.
constexpr std::uint64_t kFullDiskBytes = 1 << 20;

std::string SystemText(int error) { return std::strerror(error); }

[[noreturn]] void FailRestore(const std::string& restoreFile, const std::string& reason) {
  throw EFIBClientError("Zarvic: The restore from " + restoreFile + " did not complete: " + reason +
                        "." + std::string(kUnchanged));
}

[[noreturn]] void FailSwap(const std::string& restoreFile, const std::string& reason) {
  throw EFIBClientError("Zarvic: The restore from " + restoreFile +
                        " was not put in place: " + reason + "." + std::string(kUnchanged));
}

void RemoveQuietly(const std::string& path) { ::unlink(path.c_str()); }

// The rename is made but the directory could not be synced after it: the new database is in
// place, and a crash may still bring back the names as they were before the rename. `markPath`:
// the swap mark left for the next run, or empty when there is none (nothing was replaced).
[[noreturn]] void FailUnsyncedSwap(const std::string& restoreFile, const TSwapPlace& place,
                                   int error, const std::string& markPath) {
  std::string message = "Zarvic: The restore from " + restoreFile + " was put in place at " +
                        place.databaseFile + ", but the directory " + place.directory +
                        " could not be synced after the rename: " + SystemText(error) +
                        ". A crash before it is synced may undo the rename.";
  if (!markPath.empty()) {
    message += " The swap mark " + markPath +
               " stays for the next run, which removes what is left of the replaced database, "
               "or brings it back where a crash undid the rename.";
  }
  throw EFIBClientError(message);
}

// A message of this program's own with the words that the database is as it was at its end.
std::string WithUnchanged(const std::string& message) {
  if (message.ends_with(kUnchanged)) return message;
  return message + (message.ends_with(".") ? "" : ".") + std::string(kUnchanged);
}

// What stands at a path here: nothing, a regular file, or something else.
enum class TEntry { kNone, kFile, kOther };
TEntry EntryAt(const std::string& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) return TEntry::kNone;
  return S_ISREG(info.st_mode) ? TEntry::kFile : TEntry::kOther;
}

// The swap mark's two lines: the side file's name and how the database was found.
struct TSwapMark {
  std::string sideName;
  bool takenOut = false;
};

std::optional<TSwapMark> ReadSwapMark(const TSwapPlace& place) {
  const std::string path = place.SwapMark();
  TTextList lines;
  try {
    lines = LoadTextList(path);
  } catch (const Exception&) {
    return std::nullopt;
  }
  if (lines.size() < 2 || !IsSideFileOf(lines[0], place.name)) return std::nullopt;
  return TSwapMark{lines[0], lines[1] == kTakenOut};
}

// Brings the database back into service; one that is in service already counts as brought back.
void BringBackOnline(TServiceAttachment& service, const std::string& databaseFile) {
  try {
    service.Start(BackOnlineBlock(databaseFile));
    service.DrainOutput();
  } catch (const EFIBInterBaseError& error) {
    if (error.ErrorCode() != isc_bad_shutdown_mode) throw;
  }
}

// Undoes a swap that stopped after its mark was written: the old database back in service (when
// the swap took it out), then the side file and the mark removed, in that order, so that a stop
// in between leaves what the next run mends. Gives false, leaving both files, when the database
// could not be brought back.
bool UndoSwap(const TConnectionSettings& settings, const TSwapPlace& place,
              const std::string& sideFile, bool takenOut) {
  if (takenOut) {
    try {
      TServiceAttachment service = AttachAfterLostConnection(settings);
      BringBackOnline(service, place.databaseFile);
      service.Detach();
    } catch (const Exception&) {
      return false;
    }
  }
  RemoveQuietly(sideFile);
  RemoveQuietly(place.SwapMark());
  SyncDirectory(place.directory);
  return true;
}

void RemoveStaleSideFiles(const TSwapPlace& place) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(place.directory.c_str()), ::closedir);
  if (!dir) return;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (IsSideFileOf(entry->d_name, place.name)) stale.emplace_back(entry->d_name);
  }
  for (const std::string& name : stale) {
    const std::string path = place.directory + "/" + name;
    if (EntryAt(path) == TEntry::kFile) RemoveQuietly(path);
  }
  if (!stale.empty()) SyncDirectory(place.directory);
}

// The mend with the directory locked: see MendInterruptedSwap.
void MendLocked(const TConnectionSettings& settings, const TSwapPlace& place) {
  const std::string markPath = place.SwapMark();
  if (EntryAt(markPath) == TEntry::kNone) return;
  const std::optional<TSwapMark> mark = ReadSwapMark(place);
  if (!mark) {
    throw EFIBClientError("Zarvic: The swap mark " + markPath + " cannot be read: a restore of " +
                          place.databaseFile +
                          " stopped before its end and left it. Look at the database, then remove "
                          "the mark.");
  }
  const std::string sideFile = place.directory + "/" + mark->sideName;
  if (EntryAt(sideFile) == TEntry::kNone) {
    // The rename was made: the new database stands in place, and only the mark is left.
    RemoveQuietly(markPath);
    SyncDirectory(place.directory);
    return;
  }
  if (!UndoSwap(settings, place, sideFile, mark->takenOut)) {
    throw EFIBClientError("Zarvic: The database " + place.databaseFile +
                          " was left out of service by a restore that stopped before its end "
                          "(swap mark " +
                          markPath +
                          "), and the server could not bring it back into service. Run Zarvic "
                          "again once the server can be reached.");
  }
}

TFileDescriptor LockPlace(const TSwapPlace& place, const std::string& what) {
  TFileDescriptor lock(-1);
  if (const int error = LockDirectory(place.directory, lock); error != 0) {
    throw EFIBClientError("Zarvic: The directory " + place.directory + " cannot be locked for " +
                          what + ": " + SystemText(error) + ".");
  }
  return lock;
}

// Puts the checked side file in the database's place: see the header.
void Swap(TServiceAttachment& service, const TConnectionSettings& settings, const TSwapPlace& place,
          const std::string& restoreFile, const std::string& sideFile, bool foundOut) {
  if (EntryAt(place.databaseFile) == TEntry::kNone) {
    // Nothing to take out of service; a file that appeared meanwhile is never replaced.
    const int error = RenameWithoutReplacing(sideFile, place.databaseFile);
    if (error != 0) {
      RemoveQuietly(sideFile);
      FailSwap(restoreFile, "the new database could not be renamed to " + place.databaseFile +
                                ": " + SystemText(error));
    }
    if (const int synced = SyncDirectory(place.directory); synced != 0) {
      FailUnsyncedSwap(restoreFile, place, synced, "");
    }
    return;
  }

  const std::string markPath = place.SwapMark();
  if (const int error =
          WriteNewFileDurably(markPath, NamePartOf(sideFile) + "\n" +
                                            std::string(foundOut ? kFoundOut : kTakenOut) + "\n");
      error != 0) {
    RemoveQuietly(sideFile);
    FailSwap(restoreFile,
             "the swap mark " + markPath + " could not be written: " + SystemText(error));
  }
  // A mark that may not survive a crash would let one leave the exchange unmended.
  if (const int error = SyncDirectory(place.directory); error != 0) {
    RemoveQuietly(markPath);
    RemoveQuietly(sideFile);
    FailSwap(restoreFile, "the directory " + place.directory +
                              " could not be synced after the swap mark: " + SystemText(error));
  }

  bool takenOut = false;
  if (!foundOut) {
    try {
      service.Start(FullShutdownBlock(place.databaseFile));
      service.DrainOutput();
      takenOut = true;
    } catch (const EFIBInterBaseError& error) {
      // A file that no server opens (another on-disk structure, no database at all) has nobody
      // attached: it is replaced as the restore in place replaces it.
      const bool opensNowhere =
          error.ErrorCode() == isc_wrong_ods || error.ErrorCode() == isc_bad_db_format;
      if (!opensNowhere) {
        // The server may have taken the database out of service before the connection was lost.
        // An undo that cannot reach the server leaves the mark for the next run to mend.
        UndoSwap(settings, place, sideFile, IsConnectionLost(error));
        if (error.ErrorCode() == isc_shutfail) {
          FailSwap(restoreFile,
                   "the database " + place.databaseFile + " is in use by another attachment");
        }
        throw;
      }
    }
  }
  // The two names are exchanged, so that the old file's blocks are freed by the unlink after the
  // sync instead of inside it (the sync then waits for no more than the two names); where the
  // file system cannot exchange, the new file is renamed over the old one.
  int error = ExchangeFiles(sideFile, place.databaseFile);
  const bool exchanged = error == 0;
  if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
    error = RenameReplacing(sideFile, place.databaseFile);
  }
  if (error != 0) {
    UndoSwap(settings, place, sideFile, takenOut);
    FailSwap(restoreFile, "the new database could not be renamed to " + place.databaseFile + ": " +
                              SystemText(error));
  }
  // A rename that may not survive a crash leaves the mark and the replaced database as they are:
  // whichever names a crash leaves, the next run mends them from the mark.
  if (const int synced = SyncDirectory(place.directory); synced != 0) {
    FailUnsyncedSwap(restoreFile, place, synced, markPath);
  }
  // After an exchange the old database stands under the side file's name: a stop before it is
  // removed leaves what the next run mends (the new database is online, the side file goes).
  if (exchanged) RemoveQuietly(sideFile);
  RemoveQuietly(markPath);
}

}  // namespace

std::string TSwapPlace::SideFile(std::string_view tag) const {
  return directory + "/" + name + std::string(kSideInfix) + std::string(tag);
}

std::string TSwapPlace::SwapMark() const {
  return directory + "/" + name + std::string(kSwapMarkSuffix);
}

TRestoreWay RestoreWayHere(const TConnectionSettings& settings) {
  const std::string& file = settings.databaseFile;
  if (!IsServerOnThisMachine(settings.server))
    return {std::nullopt, "the server is not this machine"};
  if (file.empty() || file.front() != '/' || file.back() == '/') {
    return {std::nullopt, "the database is not named by a path of this machine (an alias?)"};
  }
  TSwapPlace place{file, DirectoryPartOf(file), NamePartOf(file)};
  struct stat info{};
  if (::stat(place.directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      ::access(place.directory.c_str(), W_OK | X_OK) != 0) {
    return {std::nullopt, "its directory " + place.directory + " cannot be written here"};
  }
  if (EntryAt(file) == TEntry::kOther) {
    return {std::nullopt, "what stands at its path is not a regular file (a symbolic link?)"};
  }
  return {place, ""};
}

std::optional<TSwapPlace> SwapPlaceOf(const TConnectionSettings& settings) {
  return RestoreWayHere(settings).beside;
}

bool IsOwnFileOf(std::string_view fileName, std::string_view databaseName) {
  const std::string mark = std::string(databaseName) + std::string(kSwapMarkSuffix);
  return IsSideFileOf(fileName, databaseName) || fileName == mark || fileName == mark + ".new";
}

bool IsSideFileOf(std::string_view fileName, std::string_view databaseName) {
  if (fileName.size() != databaseName.size() + kSideInfix.size() + kSideTagLength) return false;
  if (fileName.substr(0, databaseName.size()) != databaseName) return false;
  if (fileName.substr(databaseName.size(), kSideInfix.size()) != kSideInfix) return false;
  const std::string_view tag = fileName.substr(databaseName.size() + kSideInfix.size());
  return tag.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool IsDamagedBackupWarning(std::string_view line) {
  constexpr std::string_view kPrefix = "gbak:";
  if (line.starts_with(kPrefix)) line.remove_prefix(kPrefix.size());
  // The server's words for the damage it reads past; each ends the restore without an error.
  return line.ends_with(" -- continuing") || line.ends_with(" -- continuing ") ||
         line.starts_with("adjusting an invalid decompression length") ||
         line.starts_with("skipped ") || line.starts_with("Skipped bad security class entry") ||
         line.starts_with("warning -- record could not be restored");
}

std::optional<std::string> ReadRestoreOutput(TServiceAttachment& service) {
  std::optional<std::string> damage;
  // The whole output is read: a warning of damage is the only sign of rows left out.
  while (!service.OutputEnded()) {
    const std::string line = service.ReadOutputLine();
    if (damage || !IsDamagedBackupWarning(line)) continue;
    std::string_view words = line;
    if (words.starts_with("gbak:")) words.remove_prefix(5);
    while (!words.empty() && words.back() == ' ') words.remove_suffix(1);
    damage = "the backup file is damaged (the server read past it: \"" + std::string(words) + "\")";
  }
  return damage;
}

void MendInterruptedSwap(const TConnectionSettings& settings) {
  const std::optional<TSwapPlace> place = SwapPlaceOf(settings);
  if (!place || EntryAt(place->SwapMark()) == TEntry::kNone) return;
  const TFileDescriptor lock = LockPlace(*place, "the restore's swap");
  MendLocked(settings, *place);
}

TSideFile& TSideFile::operator=(TSideFile&& other) noexcept {
  if (this != &other) {
    Remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

std::string TSideFile::Release() {
  std::string path = std::move(path_);
  path_.clear();
  return path;
}

void TSideFile::Remove() noexcept {
  if (!path_.empty()) RemoveQuietly(path_);
  path_.clear();
}

TBuiltRestore::TBuiltRestore(TServiceAttachment attachment, const TConnectionSettings& settings,
                             const TSwapPlace& place, const std::string& restoreFile,
                             int32_t pageSize, bool foundOutOfService,
                             std::optional<TCheckedBackupFile> checked, bool sendFile,
                             bool withoutShadows)
    : service_(std::move(attachment)),
      settings_(settings),
      place_(place),
      restoreFile_(restoreFile),
      foundOutOfService_(foundOutOfService),
      checked_(std::move(checked)),
      lock_(LockPlace(place, "the restore")) {
  MendLocked(settings, place);
  RemoveStaleSideFiles(place);
  const std::optional<std::uint64_t> freeBytes = RequireRoom();
  // The last look before the server opens the file: a file replaced while this run waited for
  // the directory's lock is never handed to the server.
  RequireBackupFileUnchanged(false);
  side_ = TSideFile(place.SideFile(RandomHexDigits(kSideTagLength)));
  Build(pageSize, sendFile, withoutShadows, freeBytes);
  RequireBackupFileUnchanged(true);
  if (EntryAt(side_.Path()) != TEntry::kFile) {
    const std::string sideFile = side_.Release();
    FailRestore(restoreFile,
                "the server built the new database where this machine does not see "
                "it (" +
                    sideFile + ")");
  }
}

std::optional<std::uint64_t> TBuiltRestore::RequireRoom() const {
  // The two files stand side by side until the swap: a file system with less room than the
  // backup file cannot hold the new database (it takes at least as many bytes as the backup).
  const std::optional<std::uint64_t> freeBytes = FreeBytesAt(place_.directory);
  struct stat backup{};
  if (freeBytes && ::stat(restoreFile_.c_str(), &backup) == 0 && S_ISREG(backup.st_mode) &&
      *freeBytes < static_cast<std::uint64_t>(backup.st_size)) {
    RefuseRestoreStart(restoreFile_, "the file system of " + place_.directory + " has " +
                                         std::to_string(*freeBytes) +
                                         " bytes free, fewer than the " +
                                         std::to_string(backup.st_size) +
                                         " bytes of the backup file, and the new database is built "
                                         "beside the old one");
  }
  return freeBytes;
}

void TBuiltRestore::RequireBackupFileUnchanged(bool started) const {
  if (!checked_ || !BackupFileChanged(*checked_, restoreFile_)) return;
  if (!started)
    RefuseRestoreStart(restoreFile_, "the backup file changed after it was read through");
  FailRestore(restoreFile_, "the backup file changed while the server read it");
}

void TBuiltRestore::Build(int32_t pageSize, bool sendFile, bool withoutShadows,
                          std::optional<std::uint64_t> freeBytes) {
  const std::string& sideFile = side_.Path();
  std::optional<std::string> damage;
  std::optional<TDatabaseHeader> restored;
  try {
    if (sendFile) service_.SendFileAsInput(checked_.value().file.Get());
    service_.Start(RestoreBlock(sendFile ? kRestoreFromInput : restoreFile_, sideFile, pageSize,
                                withoutShadows));
    damage = ReadRestoreOutput(service_);
    restored = TryReadDatabaseHeader(service_, sideFile);
  } catch (const EFIBInterBaseError& error) {
    if (IsConnectionLost(error)) {
      // Whatever the header read gives, the side file goes as the error leaves (TSideFile).
      restored = HeaderAfterLostConnection(settings_, sideFile, error);
      FailRestore(restoreFile_, "the backup file may be incomplete");
    }
    // The server words the system's reason for a failed write in its own language: a full
    // disk is told by the room left while the side file still stands.
    const std::optional<std::uint64_t> leftBytes = FreeBytesAt(place_.directory);
    if (error.ErrorCode() == isc_io_error && leftBytes && *leftBytes < kFullDiskBytes) {
      FailRestore(restoreFile_, "the file system of " + place_.directory + " is full (it had " +
                                    std::to_string(freeBytes.value_or(0)) +
                                    " bytes free when the restore began, and the new database "
                                    "is built beside the old one)");
    }
    throw;
  } catch (const EFIBClientError& error) {
    // This program's own words for what stopped the restore (a backup file that cannot be read
    // while it is sent, a reply laid out otherwise than asked for) end like every other.
    throw EFIBClientError(WithUnchanged(error.Message()));
  } catch (const std::exception& error) {
    // An error of no class of this program's (memory that cannot be had, say) ends so too.
    throw Exception(WithUnchanged(error.what()));
  }
  if (damage) FailRestore(restoreFile_, *damage);
  if (!restored || !IsOnline(*restored)) {
    FailRestore(restoreFile_, "the backup file may be incomplete");
  }
}

TBuiltRestore::~TBuiltRestore() = default;

void TBuiltRestore::SwapIn() {
  // The swap removes the side file itself wherever it fails.
  const std::string sideFile = side_.Release();
  Swap(service_, settings_, place_, restoreFile_, sideFile, foundOutOfService_);
  // The new database is in place: nothing the server says any more (a connection lost because it
  // died just now) can fail the restore. The attachment detaches quietly as the object dies.
}

}  // namespace zarvic
