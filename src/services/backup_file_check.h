// What can be told of a backup file on this machine before the server is asked to restore from
// it. A restore with the replace option overwrites the database as it starts, and the server
// reads the backup file only afterwards: a file cut short, one that is no backup, or one of a
// backup format newer than the server restores, destroys the database and restores nothing (or
// part of another). Reading the file first keeps the database as it was in those cases.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_descriptor.h"
#include "platform/file_system.h"
#include "services/backup_stream.h"

namespace zarvic {

// The bytes of a backup file's beginning that the check reads: the backup description record's
// type, then its backup format attribute with a four-byte length and the format number
// (backup_format.h).
constexpr std::size_t kBackupHeaderCheckSize = 7;

// The newest backup format a server of this version text restores: "...Firebird 3.0" 10,
// "...Firebird 4.0" and "...Firebird 5.0" 11. Nothing for a version text it does not know, which
// sets no upper bound.
std::optional<int32_t> NewestBackupFormat(std::string_view serverVersion);

// Whether the server name (as the settings give it, possibly with "/port") names this machine by
// its loopback: "localhost", an address 127.x.x.x, "::1" or "[::1]". Only then is a path the
// server sees the same file here.
bool IsServerOnThisMachine(std::string_view server);

// What is wrong with a backup file of `size` bytes that begins with `firstBytes` (its first
// kBackupHeaderCheckSize bytes, or all of it when shorter), worded to follow "was not started: ";
// nothing when it may restore. `newestFormat` is the newest format the server restores, when
// known.
std::optional<std::string> BackupFileFault(std::uint64_t size,
                                           std::span<const unsigned char> firstBytes,
                                           std::optional<int32_t> newestFormat);

// The page size of the database the backup was made from, as a backup file's beginning
// `firstBytes` gives it: TBackupReading's pageSize of reading them through (ReadBackupThrough).
// Nothing when the bytes do not hold it: a description record cut short, a backup whose records
// are compressed or that is enciphered, another record first, or a page size attribute that is
// not a power of two from kSmallestPageSize to kLargestPageSize.
std::optional<int32_t> BackupPageSize(std::span<const unsigned char> firstBytes);

// The backup file a restore read here, kept open until the restore no longer needs it: the
// descriptor the bytes were read through (left at the file's first byte), and the file's identity
// as it was read (after the lock, when one was taken). While the descriptor stays open it holds
// the shared lock that keeps this program's own backups into the file waiting (RunBackup).
struct TCheckedBackupFile {
  TFileDescriptor file{-1};
  TFileIdentity identity;
};

// Whether the file at `path`, or the one `checked` holds open, is no longer as it was read: another
// file at the path, or another size or change time of either. A file that cannot be looked at
// counts as changed.
bool BackupFileChanged(const TCheckedBackupFile& checked, const std::string& path);

// Raises EFIBClientError "Zarvic: The restore from RESTOREFILE was not started: REASON. The
// database is unchanged.", for every refusal that comes before the server is asked to restore.
[[noreturn]] void RefuseRestoreStart(const std::string& restoreFile, const std::string& reason);

// What reading a backup file on this machine found.
struct TBackupFileReading {
  // Why the file was not read here: a path that is not absolute, a file missing or that this
  // process may not read. The server is left to find out (it refuses a missing or unreadable file
  // before it touches a database).
  std::optional<std::string> unread;
  // Why the file does not restore, worded to follow a lead-in such as "was not started: ": not a
  // regular file, BackupFileFault, or what ReadBackupThrough refused (BackupReadingFault).
  std::optional<std::string> fault;
  // When the file was read through (whole or unproven); its pageSize is that of the database the
  // backup was made from, when the file holds it.
  TBackupReading reading;
  // The file as it was read, when it was opened here (whatever the verdict).
  std::optional<TCheckedBackupFile> checked;
};

// Reads the backup file `path` (a path on this machine) as far as it can: anything but a regular
// file is faulted without being opened; a regular file is checked by BackupFileFault and then
// read through (ReadBackupThrough), constant memory whatever its size. `newestFormat` as for
// BackupFileFault. With `shareLock` the file, once open, is locked shared (LockFile) before
// anything is read, waiting while this program backs up into it. Raises EFIBClientError only
// when reading an open file fails.
TBackupFileReading ReadBackupFile(const std::string& path, std::optional<int32_t> newestFormat,
                                  bool shareLock = false);

// What a run says of a backup file it read, for -v and -plan: "whole (backup format 10, ...)",
// "not read through (WHY): a restore sends the server its bytes as its input", or "not read here
// (REASON): the server reads it as it is". Only for a reading without a fault.
std::string BackupFileFinding(const TBackupFileReading& read);

// The finding where the server is not this machine: its paths are not this machine's files.
constexpr std::string_view kNotReadHere =
    "not read here (the server is not this machine): the server reads it as it is";

// What a restore learns from its backup file before the server is asked to restore from it.
struct TBackupFileLook {
  std::optional<int32_t> pageSize;  // as TBackupFileReading's reading
  std::string finding;              // BackupFileFinding
  // Read here but not through (a format or attribute this program does not know, enciphered):
  // the server is sent the file's bytes as its input rather than opening the file, so that a
  // file that ends early ends the restore with the server's error ("Unexpected I/O error while
  // reading from backup file") instead of the server's unsafe wait for a next volume.
  bool sendFile = false;
  // The file as it was read (ReadBackupFile with the shared lock), when it was opened here: the
  // restore compares it with what stands at the path (BackupFileChanged) just before the server
  // starts and again once the server has read it, and sends its bytes from this descriptor.
  std::optional<TCheckedBackupFile> checked;
};

// Looks at the backup file `path` (as the server will see it, the server being on this machine)
// before a restore: ReadBackupFile, and a file with a fault raises EFIBClientError "Zarvic: The
// restore from PATH was not started: FAULT. The database is unchanged." before any server is
// handed it. A file not read here is left to the server; one not read through is sent to it.
TBackupFileLook CheckBackupFileHere(const std::string& path, std::optional<int32_t> newestFormat);

// Reads a backup this run has just made into `path` (as the server sees it, the server being on
// this machine) through, so that a backup a restore would refuse fails now: a fault raises
// EFIBClientError "Zarvic: The backup into PATH does not restore: FAULT." Gives the finding.
std::string CheckNewBackupHere(const std::string& path);

// The check of a backup file on this machine asked for by itself: raises EFIBClientError
// "Zarvic: The backup file PATH does not restore: FAULT.", "Zarvic: The backup file PATH cannot
// be read: REASON." or "Zarvic: The backup file PATH cannot be read through: WHY." unless it is
// whole; gives the finding when it is.
std::string CheckBackupFile(const std::string& path);

}  // namespace zarvic
