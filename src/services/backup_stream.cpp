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
#include "services/backup_inflate.h"

namespace zarvic {

namespace {

// Record types.
constexpr unsigned char kDescriptionRecord = 0;
constexpr unsigned char kDataRecord = 6;
constexpr unsigned char kBlobRecord = 7;
constexpr unsigned char kTableDataRecord = 8;
constexpr unsigned char kTableEndRecord = 9;
constexpr unsigned char kEndRecord = 10;
constexpr unsigned char kFunctionEndRecord = 17;
constexpr unsigned char kArrayRecord = 23;
constexpr unsigned char kProcedureEndRecord = 29;
constexpr unsigned char kLastRecordType = 41;

// Attributes of the description record.
constexpr unsigned char kEndAttribute = 0;
constexpr unsigned char kFormatAttribute = 2;
constexpr unsigned char kCompressAttribute = 4;
constexpr unsigned char kTransportableAttribute = 5;
constexpr unsigned char kKeyNameAttribute = 9;
constexpr unsigned char kZipAttribute = 10;
constexpr unsigned char kKeyHashAttribute = 11;
constexpr unsigned char kCipherAttribute = 12;
constexpr unsigned char kLastDescriptionAttribute = 12;

// Attributes of data, blob and array records (a blob's type, 4, is read as any number).
constexpr unsigned char kDataLength = 1;
constexpr unsigned char kDataBytes = 2;
constexpr unsigned char kBlobFieldNumber = 3;
constexpr unsigned char kBlobSegmentCount = 5;
constexpr unsigned char kBlobLongestSegment = 6;
constexpr unsigned char kBlobBytes = 7;
constexpr unsigned char kArrayDimensions = 14;
constexpr unsigned char kArrayRangeLow = 15;
constexpr unsigned char kArrayRangeHigh = 16;
constexpr unsigned char kTransportableLength = 17;
constexpr unsigned char kTransportableArray = 18;

// A record no table row comes near: a row holds at most 64 KB, and its transportable form a few
// bytes more per column.
constexpr std::uint64_t kLongestDataRecord = 16u << 20;

// How an attribute's value is framed.
enum class TFraming : unsigned char {
  kLengthByte,    // a length byte and that many bytes
  kLongText,      // a length byte (4), a four-byte length and that many bytes more
  kTwoByteLength  // a two-byte length and that many bytes
};

// The attributes of one metadata record type: the highest attribute number it has, and those
// whose values are framed otherwise than by a length byte.
struct TRecordLayout {
  unsigned char lastAttribute = 0;  // 0: no such record type
  std::array<unsigned char, 14> longText{};
  unsigned char twoByteLength = 0;
};

// The metadata record types as the servers of formats 10 and 11 write them (Firebird 3.0 to
// 5.0), by record type. Data, blob and array records and the closing records are read apart.
constexpr std::array<TRecordLayout, kLastRecordType + 1> kLayouts = [] {
  std::array<TRecordLayout, kLastRecordType + 1> layouts{};
  auto set = [&](unsigned char type, unsigned char last, std::initializer_list<unsigned char> text,
                 unsigned char twoByte = 0) {
    TRecordLayout layout;
    layout.lastAttribute = last;
    std::size_t i = 0;
    for (const unsigned char a : text) layout.longText[i++] = a;
    layout.twoByteLength = twoByte;
    layouts[type] = layout;
  };
  set(1, 21, {6, 10});                                              // database
  set(2, 47, {6, 15, 16, 17, 18, 19, 20, 21, 35, 36, 37, 39, 40});  // domain
  set(3, 20, {2, 3, 9, 11, 13, 14, 15});                            // table
  set(4, 47, {6, 15, 16, 17, 18, 19, 20, 21, 35, 36, 37, 39, 40});  // column
  set(5, 13, {6, 9, 10, 11, 12, 13});                               // index
  set(8, 20, {});                                                   // a table's data begins
  set(11, 12, {});                                                  // view context
  set(12, 19, {12, 13, 19});                                        // security class
  set(13, 19, {2, 3, 7, 10, 11, 14});                               // trigger
  set(14, 21, {6, 10});                                             // physical database
  set(15, 22, {2, 9, 13, 14, 16});                                  // function
  set(16, 20, {13, 14, 20});                                        // function argument
  set(18, 9, {4});                                                  // generator value (old form)
  set(19, 13, {4, 13});                                             // type
  set(20, 13, {7, 12});                                             // filter
  set(21, 3, {});                                                   // trigger message
  set(22, 8, {});                                                   // privilege
  set(24, 47, {});                                                  // array dimensions
  set(25, 6, {});                                                   // shadow file
  set(26, 9, {4});                                                  // generator
  set(27, 19, {4, 5, 6, 7, 8, 13});                                 // procedure
  set(28, 13, {5, 6, 7, 8});                                        // procedure parameter
  set(30, 7, {3, 4}, 5);                                            // exception
  set(31, 6, {});                                                   // table constraint
  set(32, 5, {});                                                   // referential constraint
  set(33, 2, {});                                                   // check constraint
  set(34, 11, {7});                                                 // character set
  set(35, 12, {7, 10});                                             // collation
  set(36, 4, {3});                                                  // role
  set(37, 10, {10});                                                // mapping
  set(38, 9, {2, 3, 7});                                            // package
  set(39, 2, {});                                                   // database creator
  set(40, 4, {});                                                   // publication
  set(41, 2, {});                                                   // publication table
  return layouts;
}();

TFraming FramingOf(const TRecordLayout& layout, unsigned char attribute) {
  if (attribute == layout.twoByteLength) return TFraming::kTwoByteLength;
  for (const unsigned char a : layout.longText) {
    if (a == attribute) return TFraming::kLongText;
  }
  return TFraming::kLengthByte;
}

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
    std::uint64_t moved = 0;
    try {
      moved = source_->Skip(count);
    } catch (const TInflateFault& fault) {
      throw TStop{TBackupVerdict::kDamaged, fault.at, fault.what};
    }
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
    std::optional<std::uint64_t> end;
    try {
      end = inflating_->DataEndAfter(base_ + next_);
    } catch (const TInflateFault& fault) {
      throw TStop{TBackupVerdict::kDamaged, fault.at, fault.what};
    }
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
    try {
      filled_ = source_->Read(buffer_);
    } catch (const TInflateFault& fault) {
      throw TStop{TBackupVerdict::kDamaged, fault.at, fault.what};
    }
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
      reading_.verdict = stop.verdict;
      reading_.at = stop.at;
      reading_.what = stop.what;
    }
    return reading_;
  }

 private:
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
        Unproven(attributeAt, "its description record holds attribute " +
                                  std::to_string(attribute) + ", unknown to this program");
      }
      const unsigned char length = bytes_.Byte();
      if (attribute == kFormatAttribute || attribute == kCompressAttribute ||
          attribute == kTransportableAttribute || attribute == kZipAttribute) {
        if (length < 1 || length > 4) {
          Damaged(attributeAt,
                  "a number of " + std::to_string(length) + " bytes in its description record");
        }
        const std::uint32_t value = bytes_.Number(length);
        if (attribute == kFormatAttribute) reading_.format = static_cast<int32_t>(value);
        if (attribute == kCompressAttribute) compressed_ = value != 0;
        if (attribute == kTransportableAttribute) transportable_ = value != 0;
        if (attribute == kZipAttribute) zipped = value != 0;
        continue;
      }
      if (attribute == kKeyNameAttribute || attribute == kKeyHashAttribute ||
          attribute == kCipherAttribute) {
        enciphered = "it is enciphered";
      }
      bytes_.Skip(length);
    }
    const std::uint64_t streamAt = bytes_.Offset();
    if (reading_.format == 0) Damaged(at, "a description record without a backup format");
    if (reading_.format < kOldestReadableFormat || reading_.format > kNewestReadableFormat) {
      Unproven(streamAt, "backup format " + std::to_string(reading_.format) +
                             " is not one this program reads through (" +
                             std::to_string(kOldestReadableFormat) + " to " +
                             std::to_string(kNewestReadableFormat) + ")");
    }
    if (!enciphered.empty()) Unproven(streamAt, enciphered);
    if (zipped) {
      reading_.zipped = true;
      bytes_.Inflate();
    }
  }

  void ReadRecords() {
    bool inTableData = false;  // between a table's data record and its closing record
    bool afterRow = false;     // right after a row, its blobs or its arrays
    for (;;) {
      const std::uint64_t at = bytes_.Offset();
      const unsigned char type = bytes_.Byte();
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
      if (type > kLastRecordType || kLayouts[type].lastAttribute == 0) {
        Damaged(at, "record type " + std::to_string(type) + " where a record must begin");
      }
      ReadAttributes(type, kLayouts[type]);
    }
  }

  void ReadAttributes(unsigned char type, const TRecordLayout& layout) {
    for (;;) {
      const std::uint64_t at = bytes_.Offset();
      const unsigned char attribute = bytes_.Byte();
      if (attribute == kEndAttribute) return;
      if (attribute > layout.lastAttribute) {
        Unproven(at, "attribute " + std::to_string(attribute) + " of record type " +
                         std::to_string(type) + " is unknown to this program");
      }
      switch (FramingOf(layout, attribute)) {
        case TFraming::kLengthByte:
          bytes_.Skip(bytes_.Byte());
          break;
        case TFraming::kLongText:
          bytes_.Skip(NumberValue("metadata", attribute));
          break;
        case TFraming::kTwoByteLength:
          bytes_.Skip(bytes_.Number(2));
          break;
      }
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
    ExpectAttribute(kDataLength, "length");
    std::uint64_t length = NumberValue("data", kDataLength);
    if (transportable_) {
      ExpectAttribute(kTransportableLength, "transportable length");
      length = NumberValue("data", kTransportableLength);
    }
    const std::uint64_t bytesAt = bytes_.Offset();
    ExpectAttribute(kDataBytes, "data");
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
      if (attribute == kBlobBytes) break;
      if (attribute > kBlobBytes) {
        Unproven(at, "attribute " + std::to_string(attribute) +
                         " of a blob record is unknown to this program");
      }
      if (attribute < kBlobFieldNumber) {
        Damaged(at, "attribute " + std::to_string(attribute) + " in a blob record");
      }
      const std::uint32_t value = NumberValue("blob", attribute);
      if (attribute == kBlobSegmentCount) segments = value;
      if (attribute == kBlobLongestSegment) longest = value;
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
      if (attribute == kBlobBytes) break;
      if (attribute != kBlobFieldNumber && attribute != kArrayDimensions &&
          attribute != kArrayRangeLow && attribute != kArrayRangeHigh) {
        Damaged(at, "attribute " + std::to_string(attribute) + " in an array record");
      }
      NumberValue("array", attribute);
    }
    const std::uint32_t length = bytes_.Number(4);
    if (length == 0) return;
    if (transportable_) {
      const std::uint64_t at = bytes_.Offset();
      if (bytes_.Byte() != kTransportableArray) {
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
    const ssize_t got = ::read(fd_, room.data(), room.size());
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
