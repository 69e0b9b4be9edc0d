// Reading a backup file through, record by record, before any server is handed it. A server's
// restore that reaches the end of a backup file before its end record does not fail cleanly: it
// asks for a next volume, and on its way out it closes the backup's descriptor number a second
// time, which truncates whatever file of the server reused that number (another database, a lock
// file). A damaged file restores part of the data without an error. Only a file read through to
// its end record, with every record framed as the server writes it, is handed over as whole.
//
// The stream after the backup description record (backup_format.h) is a sequence of records, each a
// record type byte and then its attributes: an attribute byte, a length byte and that many bytes,
// up to the end attribute 0; except that
//   - text and BLR attributes of metadata (descriptions, sources, BLR, ACLs, debug information)
//     hold a four-byte length and then that many bytes after it;
//   - an exception's long message holds a two-byte length and its bytes;
//   - a data record holds its length, then its bytes (run-length compressed unless the file says
//     otherwise), with no end attribute; a blob record its segments, each with a two-byte length;
//     an array record its slice with a four-byte length;
//   - the records that close a table, function or procedure are the record type byte alone.
// The stream ends with the end record; the rest of the file is the writer's last block, padded.
// A compressed backup holds the stream after its description record deflated (backup_inflate.h):
// it is read inflated, and its compressed data ends with the writer's last flush.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "services/backup_format.h"

namespace zarvic {

// Where a backup's bytes come from.
class TBackupSource {
 public:
  virtual ~TBackupSource() = default;
  // Reads up to room.size() bytes at the current place and moves past them; 0 only at the end.
  virtual std::size_t Read(std::span<unsigned char> room) = 0;
  // Moves `count` bytes on without handing them out; gives how many it moved, fewer only when
  // the source ends first.
  virtual std::uint64_t Skip(std::uint64_t count) = 0;
};

// A source over bytes in memory. The bytes must outlive it.
class TMemoryBackupSource : public TBackupSource {
 public:
  explicit TMemoryBackupSource(std::span<const unsigned char> bytes) : bytes_(bytes) {}
  std::size_t Read(std::span<unsigned char> room) override;
  std::uint64_t Skip(std::uint64_t count) override;

 private:
  std::span<const unsigned char> bytes_;
  std::size_t at_ = 0;
};

// A source over an open regular file from its current offset; skips by moving the offset. The
// descriptor stays the caller's and must outlive the source.
class TFileBackupSource : public TBackupSource {
 public:
  // `size`: the file's size as fstat gave it; `at`: the current offset.
  TFileBackupSource(int fd, std::uint64_t size, std::uint64_t at = 0)
      : fd_(fd), size_(size), at_(at) {}
  // Raises EFIBClientError with the system's reason when the file cannot be read.
  std::size_t Read(std::span<unsigned char> room) override;
  std::uint64_t Skip(std::uint64_t count) override;

 private:
  int fd_;
  std::uint64_t size_;
  std::uint64_t at_;
};

enum class TBackupVerdict {
  kWhole,      // every record read, the end record where the file's data ends
  kEndsEarly,  // the file ends before the end record
  kDamaged,    // bytes that no backup holds where a record or attribute must be
  kUnproven,   // a backup this program cannot read through (enciphered, a format or attribute it
               // does not know): neither refused nor proven whole
};

// What reading a backup through found.
struct TBackupReading {
  TBackupVerdict verdict = TBackupVerdict::kUnproven;
  // kEndsEarly: the file's size; kDamaged: the byte where the stream breaks; kUnproven: the byte
  // where reading stopped. Counted from the file's first byte; in a compressed backup, the byte
  // where inflating had come to.
  std::uint64_t at = 0;
  // kDamaged: what is wrong there; kUnproven: why the file cannot be read through.
  std::string what;
  int32_t format = 0;        // the backup format number, once the description record is read
  std::uint64_t tables = 0;  // tables whose data the backup holds (data or none)
  std::uint64_t records = 0;
  std::uint64_t blobs = 0;
  std::uint64_t arrays = 0;
  std::uint64_t endRecord = 0;  // kWhole: the byte after the end record (compressed: after the
                                // compressed data)
  bool zipped = false;          // the records are compressed
  // The page size of the database the backup was made from: the first page size attribute of the
  // physical database record, when that record comes right after the description record, is not
  // compressed, the file is not enciphered, and the attribute holds a power of two from
  // kSmallestPageSize to kLargestPageSize. Kept whatever the verdict, once the reading passed it
  // (for a format this reader does not read through, the reading goes on that far for it).
  std::optional<int32_t> pageSize;
};

// The backup formats whose every record and attribute this reader knows: 10 (Firebird 3.0) and
// 11 (Firebird 4.0 and 5.0).
constexpr int32_t kOldestReadableFormat = 10;
constexpr int32_t kNewestReadableFormat = 11;

// Reads the backup in `source`, `size` bytes long, from its first byte through its end record,
// in constant memory, skipping data and blob bytes by their lengths. The source's bytes after the
// end record are not read: the file must end at the first multiple of kBackupBlockSize at or
// after it (the writer pads its last block). Raises only what the source raises.
TBackupReading ReadBackupThrough(TBackupSource& source, std::uint64_t size);

// The reason a refused backup is refused, worded to follow "was not started: " or another
// lead-in: "the backup file ends at byte N before its end record: it is incomplete" or "the
// backup file is damaged at byte N (WHAT)". Only for kEndsEarly and kDamaged.
std::string BackupReadingFault(const TBackupReading& reading);

}  // namespace zarvic
