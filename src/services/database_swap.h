// A restore that never loses the database it replaces: the server builds the new database in a
// file of its own beside the old one (the side file), the new file is checked, and only then does
// it take the old one's place, with one rename in the same directory. While the side file is
// built the old database stays in service; it goes out of service (a full shutdown, refused while
// anyone is attached) only for the rename.
//
// What each step leaves when anything stops it (the server, the disk, this process killed):
//   - building the side file: the old database as it was, in service; a side file that the next
//     restore of the database removes;
//   - between the shutdown and the rename: the old database out of service, the side file and the
//     swap mark beside it; the next run that touches the database (a backup, a restore, a
//     connection) brings the database at the path back into service and removes both;
//   - after the rename (an exchange of the two names where the file system can): the new
//     database in place, online, and, until it is removed, the old one under the side file's
//     name with the mark: the next run removes both (bringing the new one "back" into service
//     changes nothing);
//   - after that: at most the swap mark, which the next run removes.
// Only this program's own files are removed: side files are named after the database with
// ".zarvic-restore-" and 16 hexadecimal digits, the swap mark with ".zarvic-swap".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/connection_settings.h"
#include "db/service_attachment.h"
#include "platform/file_descriptor.h"
#include "services/backup_file_check.h"

namespace zarvic {

// A database file that a restore can build beside and swap: the settings' server is this
// machine, the database file is an absolute path (not an alias), its directory is there and this
// process may write in it, and what stands at the path, if anything, is a regular file (not a
// symbolic link).
struct TSwapPlace {
  std::string databaseFile;  // the path, the same here and for the server
  std::string directory;
  std::string name;  // the database file's name in `directory`

  // The side file with this tag (16 hexadecimal digits).
  std::string SideFile(std::string_view tag) const;
  // The mark that stands beside the database while it is out of service for the swap. It holds
  // the side file's name, then whether the swap took the database out of service.
  std::string SwapMark() const;
};

// How a restore of a database goes: built beside it and swapped in, or, where that cannot be
// done here, in place as the server does it (replacing the database as it starts).
struct TRestoreWay {
  std::optional<TSwapPlace> beside;
  std::string inPlaceReason;  // why not beside, worded to follow "restored in place: "
};

// The way by what this machine sees: SwapPlaceOf, else the reason.
TRestoreWay RestoreWayHere(const TConnectionSettings& settings);

// The place of the settings' database file when a restore can build beside it; nothing when it
// cannot (a server elsewhere, an alias, a directory this process may not write).
std::optional<TSwapPlace> SwapPlaceOf(const TConnectionSettings& settings);

// Whether `fileName` (a name in the database's directory) is a side file of the database named
// `databaseName`: that name, ".zarvic-restore-", and exactly 16 lower-case hexadecimal digits.
bool IsSideFileOf(std::string_view fileName, std::string_view databaseName);

// Whether `fileName` is one of the files a restore keeps beside the database named
// `databaseName`: a side file, the swap mark, or the mark while it is written (".new" after it).
bool IsOwnFileOf(std::string_view fileName, std::string_view databaseName);

// Whether a line of a restore's output is one of the server's warnings that it went on past
// damage in the backup file ("do not recognize table attribute 0 -- continuing", "adjusting an
// invalid decompression length from 45 to 8", "skipped 12 bytes after reading a bad attribute
// 3", ...): the restore then ends without an error, with rows or objects missing. A healthy
// restore prints no line at all unless asked to.
bool IsDamagedBackupWarning(std::string_view line);

// Reads a restore's whole output through `service` (its action started) until it ends, and gives
// the reason for the first warning of damage (IsDamagedBackupWarning), worded to follow "did not
// complete: " ("the backup file is damaged (the server read past it: \"...\")"), or nothing.
// A failure of the restore is raised as the server's error.
std::optional<std::string> ReadRestoreOutput(TServiceAttachment& service);

// Mends what a run stopped between taking the database out of service and putting the new one
// in its place left beside the settings' database (see above); nothing to do, and nothing is
// asked of the server, when no swap mark is there. Raises EFIBClientError, naming the mark and
// what to do, when the database cannot be brought back.
void MendInterruptedSwap(const TConnectionSettings& settings);

// The side file of a restore, owned from the moment its name is chosen until the swap takes it:
// the file at the path is removed when the owner dies, whatever way it goes (an error of any
// class on the way), unless Release() gave the path up. Move-only.
class TSideFile {
 public:
  TSideFile() = default;
  explicit TSideFile(std::string path) : path_(std::move(path)) {}
  TSideFile(TSideFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TSideFile& operator=(TSideFile&& other) noexcept;
  TSideFile(const TSideFile&) = delete;
  TSideFile& operator=(const TSideFile&) = delete;
  ~TSideFile() { Remove(); }

  const std::string& Path() const { return path_; }
  // Gives the path up: nothing removes the file any more.
  std::string Release();
  // Removes the file now (no effect once released or removed).
  void Remove() noexcept;

 private:
  std::string path_;  // empty once released or removed
};

// A restore built beside the database and checked, not yet in its place. The directory stays
// locked against other runs of this program until the object dies, and the backup file it read
// stays open and locked shared (TCheckedBackupFile) as long; the side file is removed then unless
// SwapIn() has put it in place (the members are declared so that it goes before the locks).
class TBuiltRestore {
 public:
  // The restore into `place` from `restoreFile` (as the server sees it) at `pageSize`, through
  // `service` (attached, no action running), in named steps: mends a stopped swap, removes stale
  // side files, refuses a file system without room for both files (RequireRoom), refuses a
  // backup file that is no longer as it was read (`checked`, when it was read here:
  // BackupFileChanged), builds the side file (Build) and checks it (no error, no warning of
  // damage in the whole output, online, the backup file still as it was read). Every failure, of
  // whatever error class, removes the side file and leaves the old database as it was, in
  // service; the message of a failure the program words itself ends with "The database is
  // unchanged." (an EFIBClientError raised while the server reads, such as a backup file that
  // cannot be read while it is sent, gets those words added, and an error of no class of this
  // program's becomes an Exception with them). `settings` must outlive the
  // object. `foundOutOfService`: the old database was fully shut down before the restore (by an
  // administrator): nobody is attached, and an undone swap leaves it so. `sendFile`: the server
  // is sent the bytes of `checked` (which must be given then) as its input instead of opening
  // the file. `withoutShadows`: the side file is built without the backup's shadows (see
  // services/shadows.h).
  TBuiltRestore(TServiceAttachment attachment, const TConnectionSettings& settings,
                const TSwapPlace& place, const std::string& restoreFile, int32_t pageSize,
                bool foundOutOfService, std::optional<TCheckedBackupFile> checked, bool sendFile,
                bool withoutShadows = false);
  TBuiltRestore(const TBuiltRestore&) = delete;
  TBuiltRestore& operator=(const TBuiltRestore&) = delete;
  ~TBuiltRestore();

  // Puts the new database in the old one's place: the old one out of service (refused while
  // anyone is attached), one rename, and nothing left beside it. A failure before the rename
  // brings the old database back into service and removes the side file; a stop that leaves it
  // out of service leaves the swap mark for the next run. Once the new database is in place
  // nothing the server says fails it: the service attachment detaches quietly when the object
  // dies. Only a directory that cannot be synced after the rename does (EFIBClientError, saying
  // that the new database is in place): the swap mark and the replaced database then stay as
  // they are, for the next run to mend whichever names a crash leaves.
  void SwapIn();

 private:
  // The bytes free where the side file goes when the restore begins, once they are enough.
  std::optional<std::uint64_t> RequireRoom() const;
  // Fails with "was not started" (`started` false) or "did not complete" when the backup file
  // read here is no longer as it was read.
  void RequireBackupFileUnchanged(bool started) const;
  // Has the server restore into the side file and reads its whole output and the new header.
  void Build(int32_t pageSize, bool sendFile, bool withoutShadows,
             std::optional<std::uint64_t> freeBytes);

  TServiceAttachment service_;
  const TConnectionSettings& settings_;
  TSwapPlace place_;
  std::string restoreFile_;
  bool foundOutOfService_;
  std::optional<TCheckedBackupFile> checked_;
  TFileDescriptor lock_;
  TSideFile side_;  // released by SwapIn()
};

}  // namespace zarvic
