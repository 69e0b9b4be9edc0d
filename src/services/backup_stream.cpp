#include "services/backup_stream.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "db/fib_errors.h"
#include "platform/file_system.h"
#include "services/backup_format.h"
#include "services/backup_inflate.h"

namespace zarvic {

namespace {

// A record no table row comes near: a row holds at most 64 KB, and its transportable form a few
// bytes more per column.
constexpr std::uint64_t kLongestDataRecord = 16u << 20;

// Why the reading stops: the three outcomes other than whole, raised from deep in the reading.
struct TStop {
  TBackupVerdict verdict;
  std::uint64_t at;
  std::string what;
};

// Bytes of a source handed out one at a time or skipped by count. Offsets are counted from the
// file's first byte; once the rest of the file is inflated, they are the file byte where
// inflating has come to (ahead of the byte handed out by up to a buffer's worth).
class TCursor {
 public:
  TCursor(TBackupSource& source, std::uint64_t size) : source_(&source), size_(size) {
    buffer_.resize(kBufferSize);
  }

  std::uint64_t Offset() const { return inflating_ ? inflating_->RawOffset() : base_ + next_; }

  // The next byte; stops the reading as "ends early" when there is none.
  unsigned char Byte() {
    if (next_ == filled_ && !Refill()) EndsEarly();
    return buffer_[next_++];
  }

  // A little-endian number of `count` bytes (at most 4).
  std::uint32_t Number(std::size_t count) {
    std::uint32_t value = 0;
    if (filled_ - next_ >= count) {
      for (std::size_t i = 0; i < count; ++i) {
        value |= static_cast<std::uint32_t>(buffer_[next_ + i]) << (8 * i);
      }
      next_ += count;
      return value;
    }
    for (std::size_t i = 0; i < count; ++i) value |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return value;
  }

  // The bytes read but not yet handed out, to be walked in place and then passed with Advance.
  std::span<const unsigned char> Buffered() const {
    return std::span<const unsigned char>(buffer_).subspan(next_, filled_ - next_);
  }
  void Advance(std::size_t count) { next_ += count; }
  // The offset of the byte `ahead` bytes after the next one (as Offset once inflating).
  std::uint64_t OffsetAhead(std::size_t ahead) const {
    return inflating_ ? inflating_->RawOffset() : base_ + next_ + ahead;
  }

  void Skip(std::uint64_t count) {
    const std::uint64_t buffered = filled_ - next_;
    if (count <= buffered) {
      next_ += static_cast<std::size_t>(count);
      return;
    }
    count -= buffered;
    base_ += filled_;
    next_ = filled_ = 0;
    const std::uint64_t moved = source_->Skip(count);
    base_ += moved;
    if (moved < count) EndsEarly();
  }

  // From here on the bytes are the rest of the file inflated.
  void Inflate() {
    inflating_ = std::make_unique<TInflatingBackupSource>(
        *source_, std::span(buffer_).subspan(next_, filled_ - next_), base_ + next_);
    source_ = inflating_.get();
    base_ = next_ = filled_ = 0;
  }

  // Once inflating: the file offset where the compressed data ends after the bytes handed out.
  std::uint64_t InflatedDataEnd() {
    const std::optional<std::uint64_t> end = inflating_->DataEndAfter(base_ + next_);
    if (!end) EndsEarly();
    return *end;
  }

  [[noreturn]] void EndsEarly() const {
    throw TStop{TBackupVerdict::kEndsEarly, std::max(size_, Offset()), {}};
  }

 private:
  static constexpr std::size_t kBufferSize = 1u << 18;

  bool Refill() {
    base_ += filled_;
    next_ = filled_ = 0;
    filled_ = source_->Read(buffer_);
    return filled_ > 0;
  }

  TBackupSource* source_;
  std::uint64_t size_;
  std::vector<unsigned char> buffer_;
  std::uint64_t base_ = 0;  // the offset of buffer_[0] (in the inflated bytes once inflating)
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
  std::unique_ptr<TInflatingBackupSource> inflating_;
};

// Reads one backup through; each Read... function starts after the record type byte.
class TBackupWalk {
 public:
  TBackupWalk(TBackupSource& source, std::uint64_t size) : bytes_(source, size), size_(size) {}

  TBackupReading Run() {
    try {
      ReadDescription();
      ReadRecords();
      ReadPadding();
      reading_.verdict = TBackupVerdict::kWhole;
    } catch (const TStop& stop) {
      Stopped(stop);
    } catch (const TInflateFault& fault) {
      // The inflater's faults, from any read, skip or look for the last flush, are damage.
      Stopped({TBackupVerdict::kDamaged, fault.at, fault.what});
    }
    return reading_;
  }

 private:
  // Whatever stops a reading that already knows the file cannot be read through (it reads on
  // only for the page size), the file is unproven.
  void Stopped(const TStop& stop) {
    const TStop& verdict = doubt_ ? *doubt_ : stop;
    reading_.verdict = verdict.verdict;
    reading_.at = verdict.at;
    reading_.what = verdict.what;
  }

  // The description record says the file cannot be read through: the reading goes on to the
  // end of the description record and the page size after it, and stops there as unproven.
  void Doubt(std::uint64_t at, std::string why) {
    if (!doubt_) doubt_ = TStop{TBackupVerdict::kUnproven, at, std::move(why)};
  }

  [[noreturn]] void Damaged(std::uint64_t at, std::string what) const {
    throw TStop{TBackupVerdict::kDamaged, at, std::move(what)};
  }
  [[noreturn]] void Unproven(std::uint64_t at, std::string why) const {
    throw TStop{TBackupVerdict::kUnproven, at, std::move(why)};
  }

  // A number attribute's value after its attribute byte: a length byte of 1 to 4, then the number.
  std::uint32_t NumberValue(const char* record, unsigned char attribute) {
    const std::uint64_t at = bytes_.Offset();
    const unsigned char length = bytes_.Byte();
    if (length < 1 || length > 4) [[unlikely]] {
      BadNumber(at, length, record, attribute);
    }
    return bytes_.Number(length);
  }
  [[noreturn]] [[gnu::noinline]] void BadNumber(std::uint64_t at, unsigned char length,
                                                const char* record, unsigned char attribute) const {
    Damaged(at, "a number of " + std::to_string(length) + " bytes in attribute " +
                    std::to_string(attribute) + " of a " + record + " record");
  }

  void ReadDescription() {
    const std::uint64_t at = bytes_.Offset();
    if (bytes_.Byte() != kDescriptionRecord) Damaged(at, "no backup description record");
    bool zipped = false;
    std::string enciphered;
    for (;;) {
      const std::uint64_t attributeAt = bytes_.Offset();
      const unsigned char attribute = bytes_.Byte();
      if (attribute == kEndAttribute) break;
      if (attribute > kLastDescriptionAttribute) {
        Doubt(attributeAt, "its description record holds attribute " + std::to_string(attribute) +
                               ", unknown to this program");
      }
      const unsigned char length = bytes_.Byte();
      if (attribute > kLastDescriptionAttribute) {
        bytes_.Skip(length);
        continue;
      }
      if (attribute == kBackupFormatAttribute || attribute == kBackupCompressAttribute ||
          attribute == kBackupTransportableAttribute || attribute == kBackupZipAttribute) {
        if (length < 1 || length > 4) {
          Damaged(attributeAt,
                  "a number of " + std::to_string(length) + " bytes in its description record");
        }
        const std::uint32_t value = bytes_.Number(length);
        if (attribute == kBackupFormatAttribute) reading_.format = static_cast<int32_t>(value);
        if (attribute == kBackupCompressAttribute) compressed_ = value != 0;
        if (attribute == kBackupTransportableAttribute) transportable_ = value != 0;
        if (attribute == kBackupZipAttribute) zipped = value != 0;
        continue;
      }
      if (attribute == kBackupKeyNameAttribute || attribute == kBackupKeyHashAttribute ||
          attribute == kBackupCipherAttribute) {
        enciphered = "it is enciphered";
      }
      bytes_.Skip(length);
    }
    const std::uint64_t streamAt = bytes_.Offset();
    if (reading_.format == 0 && !doubt_) {
      Damaged(at, "a description record without a backup format");
    }
    if (reading_.format < kOldestReadableFormat || reading_.format > kNewestReadableFormat) {
      Doubt(streamAt, "backup format " + std::to_string(reading_.format) +
                          " is not one this program reads through (" +
                          std::to_string(kOldestReadableFormat) + " to " +
                          std::to_string(kNewestReadableFormat) + ")");
    }
    if (!enciphered.empty()) {
      Doubt(streamAt, enciphered);
      throw *doubt_;
    }
    if (doubt_) {
      // The stored records of a format this program does not read through: only the page size.
      if (!zipped && bytes_.Byte() == kPhysicalDatabaseRecord) {
        ReadAttributes(kPhysicalDatabaseRecord, kRecordLayouts[kPhysicalDatabaseRecord], true);
      }
      throw *doubt_;
    }
    if (zipped) {
      reading_.zipped = true;
      bytes_.Inflate();
    }
  }

  void ReadRecords() {
    bool inTableData = false;  // between a table's data record and its closing record
    bool afterRow = false;     // right after a row, its blobs or its arrays
    bool first = true;
    for (;;) {
      const std::uint64_t at = bytes_.Offset();
      const unsigned char type = bytes_.Byte();
      // The page size is taken from the physical database record where it is stored.
      const bool pageSizeHere = first && type == kPhysicalDatabaseRecord && !reading_.zipped;
      first = false;
      const bool wasAfterRow = afterRow;
      afterRow = false;
      switch (type) {
        case kEndRecord:
          if (inTableData) Damaged(at, "the end record inside a table's data");
          reading_.endRecord = reading_.zipped ? bytes_.InflatedDataEnd() : bytes_.Offset();
          return;
        case kTableEndRecord:
          inTableData = false;
          continue;
        case kFunctionEndRecord:
        case kProcedureEndRecord:
          continue;
        case kDataRecord:
          if (!inTableData) Damaged(at, "a data record outside a table's data");
          ReadRow();
          afterRow = true;
          continue;
        case kBlobRecord:
          if (!wasAfterRow) Damaged(at, "a blob record that follows no row");
          ReadBlob();
          afterRow = true;
          continue;
        case kArrayRecord:
          if (!wasAfterRow) Damaged(at, "an array record that follows no row");
          ReadArray();
          afterRow = true;
          continue;
        case kTableDataRecord:
          if (inTableData) Damaged(at, "a table's data inside another's");
          inTableData = true;
          ++reading_.tables;
          break;
        default:
          break;
      }
      if (type > kLastRecordType || kRecordLayouts[type].lastAttribute == 0) {
        Damaged(at, "record type " + std::to_string(type) + " where a record must begin");
      }
      ReadAttributes(type, kRecordLayouts[type], pageSizeHere);
    }
  }

  // `pageSize`: the record's first page size attribute is the database's page size, when it is a
  // number of a page size.
  void ReadAttributes(unsigned char type, const TRecordLayout& layout, bool pageSize = false) {
    for (;;) {
      const std::uint64_t at = bytes_.Offset();
      const unsigned char attribute = bytes_.Byte();
      if (attribute == kEndAttribute) return;
      if (attribute > layout.lastAttribute) {
        Unproven(at, "attribute " + std::to_string(attribute) + " of record type " +
                         std::to_string(type) + " is unknown to this program");
      }
      switch (FramingOf(layout, attribute)) {
        case TFraming::kLengthByte: {
          const unsigned char length = bytes_.Byte();
          if (pageSize && attribute == kPageSizeAttribute) {
            pageSize = false;
            if (length >= 1 && length <= 4) {
              TakePageSize(bytes_.Number(length));
              break;
            }
          }
          bytes_.Skip(length);
          break;
        }
        case TFraming::kLongText:
          bytes_.Skip(NumberValue("metadata", attribute));
          break;
        case TFraming::kTwoByteLength:
          bytes_.Skip(bytes_.Number(2));
          break;
      }
    }
  }

  void TakePageSize(std::uint32_t size) {
    if (size >= kSmallestPageSize && size <= kLargestPageSize && (size & (size - 1)) == 0) {
      reading_.pageSize = static_cast<std::int32_t>(size);
    }
  }

  void ExpectAttribute(unsigned char expected, const char* what) {
    const std::uint64_t at = bytes_.Offset();
    const unsigned char attribute = bytes_.Byte();
    if (attribute != expected) {
      Damaged(at, "attribute " + std::to_string(attribute) + " where a row's " + what + " must be");
    }
  }

  void ReadRow() {
    ++reading_.records;
    ExpectAttribute(kDataLengthAttribute, "length");
    std::uint64_t length = NumberValue("data", kDataLengthAttribute);
    if (transportable_) {
      ExpectAttribute(kDataTransportableLengthAttribute, "transportable length");
      length = NumberValue("data", kDataTransportableLengthAttribute);
    }
    const std::uint64_t bytesAt = bytes_.Offset();
    ExpectAttribute(kDataBytesAttribute, "data");
    if (length > kLongestDataRecord) {
      Damaged(bytesAt, "a row of " + std::to_string(length) + " bytes");
    }
    if (!compressed_) return bytes_.Skip(length);
    // Runs: a count byte 1 to 127 and that many bytes, or -1 to -127 and the byte repeated.
    // The writer never writes a count of 0 nor a run past the row's end. The runs are walked in
    // the buffer while they lie in it, and one at a time across its end.
    std::uint64_t produced = 0;
    while (produced < length) {
      const std::span<const unsigned char> buffered = bytes_.Buffered();
      std::size_t i = 0;
      while (produced < length && i < buffered.size()) {
        const auto count = static_cast<signed char>(buffered[i]);
        const std::uint64_t run =
            count < 0 ? static_cast<std::uint64_t>(-count) : static_cast<std::uint64_t>(count);
        if (run == 0 || run > length - produced) [[unlikely]] {
          BadRun(bytes_.OffsetAhead(i), count, length - produced);
        }
        const std::size_t taken = count > 0 ? 1 + static_cast<std::size_t>(run) : 2;
        if (taken > buffered.size() - i) break;
        i += taken;
        produced += run;
      }
      bytes_.Advance(i);
      if (produced == length) break;
      // A run across the buffer's end.
      const std::uint64_t at = bytes_.Offset();
      const auto count = static_cast<signed char>(bytes_.Byte());
      const std::uint64_t run =
          count < 0 ? static_cast<std::uint64_t>(-count) : static_cast<std::uint64_t>(count);
      if (run == 0 || run > length - produced) BadRun(at, count, length - produced);
      if (count > 0) {
        bytes_.Skip(run);
      } else {
        bytes_.Byte();
      }
      produced += run;
    }
  }
  [[noreturn]] [[gnu::noinline]] void BadRun(std::uint64_t at, signed char count,
                                             std::uint64_t left) const {
    Damaged(at, "a compressed run of " + std::to_string(count) + " in a row with " +
                    std::to_string(left) + " bytes left");
  }

  void ReadBlob() {
    ++reading_.blobs;
    std::uint32_t segments = 0;
    std::uint32_t longest = 0;
    for (;;) {
      const std::uint64_t at = bytes_.Offset();
      const unsigned char attribute = bytes_.Byte();
      if (attribute == kBlobBytesAttribute) break;
      if (attribute > kBlobBytesAttribute) {
        Unproven(at, "attribute " + std::to_string(attribute) +
                         " of a blob record is unknown to this program");
      }
      if (attribute < kBlobFieldNumberAttribute) {
        Damaged(at, "attribute " + std::to_string(attribute) + " in a blob record");
      }
      const std::uint32_t value = NumberValue("blob", attribute);
      if (attribute == kBlobSegmentCountAttribute) segments = value;
      if (attribute == kBlobLongestSegmentAttribute) longest = value;
    }
    for (; segments > 0; --segments) {
      const std::uint64_t at = bytes_.Offset();
      const std::uint32_t length = bytes_.Number(2);
      if (length > longest) {
        Damaged(at, "a blob segment of " + std::to_string(length) +
                        " bytes, longer than the blob's longest, " + std::to_string(longest));
      }
      bytes_.Skip(length);
    }
  }

  void ReadArray() {
    ++reading_.arrays;
    for (;;) {
      const std::uint64_t at = bytes_.Offset();
      const unsigned char attribute = bytes_.Byte();
      if (attribute == kBlobBytesAttribute) break;
      if (attribute != kBlobFieldNumberAttribute && attribute != kArrayDimensionCountAttribute &&
          attribute != kArrayRangeLowAttribute && attribute != kArrayRangeHighAttribute) {
        Damaged(at, "attribute " + std::to_string(attribute) + " in an array record");
      }
      NumberValue("array", attribute);
    }
    const std::uint32_t length = bytes_.Number(4);
    if (length == 0) return;
    if (transportable_) {
      const std::uint64_t at = bytes_.Offset();
      if (bytes_.Byte() != kArrayTransportableAttribute) {
        Damaged(at, "no transportable length in an array record");
      }
      bytes_.Skip(bytes_.Number(4));
    } else {
      bytes_.Skip(length);
    }
  }

  // The writer pads its last block: the file ends at the first multiple of kBackupBlockSize
  // at or after the end record, whatever the padding bytes are.
  void ReadPadding() const {
    const std::uint64_t end = reading_.endRecord;
    if (size_ < end) bytes_.EndsEarly();
    if (size_ % kBackupBlockSize != 0) {
      Damaged(end, "the file's last block is cut short after the end record");
    }
    if (size_ - end >= kBackupBlockSize) {
      Damaged(end, std::to_string(size_ - end) + " bytes follow the end record");
    }
  }

  TCursor bytes_;
  std::uint64_t size_;
  TBackupReading reading_;
  bool compressed_ = false;
  bool transportable_ = false;
  std::optional<TStop> doubt_;  // why the file cannot be read through, once that is known
};

}  // namespace

std::size_t TMemoryBackupSource::Read(std::span<unsigned char> room) {
  const std::size_t count = std::min(room.size(), bytes_.size() - at_);
  // Empty bytes may have no storage at all: memcpy must not be handed a null pointer.
  if (count > 0) std::memcpy(room.data(), bytes_.data() + at_, count);
  at_ += count;
  return count;
}

std::uint64_t TMemoryBackupSource::Skip(std::uint64_t count) {
  const std::uint64_t moved = std::min<std::uint64_t>(count, bytes_.size() - at_);
  at_ += static_cast<std::size_t>(moved);
  return moved;
}

std::size_t TFileBackupSource::Read(std::span<unsigned char> room) {
  for (;;) {
    ssize_t got = -1;
    if (const int fault = SystemFaultForTests(TSystemCall::kReadBackupFile, ""); fault != 0) {
      errno = fault;
    } else {
      got = ::read(fd_, room.data(), room.size());
    }
    if (got >= 0) {
      at_ += static_cast<std::uint64_t>(got);
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      throw EFIBClientError(std::string("Zarvic: The backup file cannot be read: ") +
                            std::strerror(errno));
    }
  }
}

std::uint64_t TFileBackupSource::Skip(std::uint64_t count) {
  const std::uint64_t moved = std::min(count, size_ > at_ ? size_ - at_ : 0);
  if (::lseek(fd_, static_cast<off_t>(at_ + moved), SEEK_SET) < 0) {
    throw EFIBClientError(std::string("Zarvic: The backup file cannot be read: ") +
                          std::strerror(errno));
  }
  at_ += moved;
  return moved;
}

TBackupReading ReadBackupThrough(TBackupSource& source, std::uint64_t size) {
  return TBackupWalk(source, size).Run();
}

std::string BackupReadingFault(const TBackupReading& reading) {
  if (reading.verdict == TBackupVerdict::kEndsEarly) {
    return "the backup file ends at byte " + std::to_string(reading.at) +
           " before its end record: it is incomplete";
  }
  return "the backup file is damaged at byte " + std::to_string(reading.at) + " (" + reading.what +
         ")";
}

}  // namespace zarvic
