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

namespace zarvic {

// The bytes of a backup file's beginning that the check reads: the backup description record
// (record type 0), then its backup format attribute (2) with a four-byte length and the format
// number, least significant byte first.
constexpr std::size_t kBackupHeaderCheckSize = 7;

// How much of a backup file's beginning is read here: the backup description record (its
// attributes take at most some 1,300 bytes) and the record of the database's physical parameters
// after it, with room to spare.
constexpr std::size_t kBackupBeginningSize = 4096;

// Every backup the server writes to a single file is written in blocks of this many bytes, the
// last one padded: a file of any other length was cut short.
constexpr std::uint64_t kBackupBlockSize = 512;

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
// `firstBytes` gives it: the backup description record (record type 0; every attribute an
// attribute byte, a length byte and that many bytes, up to the end attribute 0) is followed by
// the record of the database's physical parameters (type 14), whose page size attribute (5)
// holds the number, least significant byte first. Nothing when the bytes do not hold it that
// way: a description record cut short, a backup whose records are compressed or enciphered (the
// zip attribute 10 set, or a key name, key hash or cipher attribute, 9, 11 or 12), another record
// first, or a page size that is not a power of two from 1024 to 65536.
std::optional<int32_t> BackupPageSize(std::span<const unsigned char> firstBytes);

// Looks at the backup file `path` (as the server will see it, the server being on this machine)
// where this process can: anything but a regular file (a directory, a pipe, a device: the server
// restores from none of them, and it would overwrite the database first), and a regular file that
// BackupFileFault faults, raise EFIBClientError "Zarvic: The restore from PATH was not started:
// REASON. The database is unchanged." Only a regular file is opened and read. A path that is not
// absolute and a file that is missing or may not be read here are left to the server (which
// refuses a missing or unreadable file before it touches the database), as is every file that
// passes. Gives the page size of the database the backup was made from (BackupPageSize of the
// file's first kBackupBeginningSize bytes) when the file was read and holds it.
std::optional<int32_t> CheckBackupFileHere(const std::string& path,
                                           std::optional<int32_t> newestFormat);

}  // namespace zarvic
