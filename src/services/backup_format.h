// The backup file's format as the servers of backup formats 10 and 11 write it (Firebird 3.0 to
// 5.0): the record types, the attributes this program reads by number, and how each metadata
// record's attribute values are framed. Every reader of backup files takes these facts from here.
//
// A backup file begins with the backup description record, whose every attribute is an attribute
// byte, a length byte and that many bytes, up to the end attribute 0. After it comes a sequence
// of records, each a record type byte and then its attributes, framed as TRecordLayout says (data,
// blob and array records and the closing records apart; backup_stream.h). The writer writes the
// file in blocks of kBackupBlockSize bytes and pads the last one.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

namespace zarvic {

// Every backup the server writes to a single file is written in blocks of this many bytes, the
// last one padded: a file of any other length was cut short.
constexpr std::uint64_t kBackupBlockSize = 512;

// Record types: the byte that begins each record.
enum TBackupRecordType : unsigned char {
  kDescriptionRecord = 0,  // the backup description, first in the file
  kDatabaseRecord = 1,
  kDomainRecord = 2,
  kTableRecord = 3,
  kColumnRecord = 4,
  kIndexRecord = 5,
  kDataRecord = 6,  // a row
  kBlobRecord = 7,
  kTableDataRecord = 8,  // a table's data begins
  kTableEndRecord = 9,   // the type byte alone
  kEndRecord = 10,       // the end of the stream, the type byte alone
  kViewContextRecord = 11,
  kSecurityClassRecord = 12,
  kTriggerRecord = 13,
  kPhysicalDatabaseRecord = 14,  // the database's physical parameters, first after the description
  kFunctionRecord = 15,
  kFunctionArgumentRecord = 16,
  kFunctionEndRecord = 17,  // the type byte alone
  kOldGeneratorRecord = 18,
  kTypeRecord = 19,
  kFilterRecord = 20,
  kTriggerMessageRecord = 21,
  kPrivilegeRecord = 22,
  kArrayRecord = 23,
  kArrayDimensionsRecord = 24,
  kShadowFileRecord = 25,
  kGeneratorRecord = 26,
  kProcedureRecord = 27,
  kProcedureParameterRecord = 28,
  kProcedureEndRecord = 29,  // the type byte alone
  kExceptionRecord = 30,
  kTableConstraintRecord = 31,
  kReferentialConstraintRecord = 32,
  kCheckConstraintRecord = 33,
  kCharacterSetRecord = 34,
  kCollationRecord = 35,
  kRoleRecord = 36,
  kMappingRecord = 37,
  kPackageRecord = 38,
  kDatabaseCreatorRecord = 39,
  kPublicationRecord = 40,
  kPublicationTableRecord = 41,
  kLastRecordType = 41,
};

// The attribute that ends a record's attributes, in every record that has them. It has no length.
constexpr unsigned char kEndAttribute = 0;

// Attributes of the backup description record.
enum TDescriptionAttribute : unsigned char {
  kBackupDateAttribute = 1,
  kBackupFormatAttribute = 2,  // the backup format number
  kBackupSystemAttribute = 3,
  kBackupCompressAttribute = 4,       // rows are run-length compressed (not 0)
  kBackupTransportableAttribute = 5,  // rows and arrays carry their transportable form (not 0)
  kBackupBlockSizeAttribute = 6,
  kBackupFileAttribute = 7,
  kBackupVolumeAttribute = 8,
  kBackupKeyNameAttribute = 9,   // enciphered
  kBackupZipAttribute = 10,      // the records after this one are deflated (not 0)
  kBackupKeyHashAttribute = 11,  // enciphered
  kBackupCipherAttribute = 12,   // enciphered
  kLastDescriptionAttribute = 12,
};

// The server writes the backup format as the file's first attribute with a length of four: the
// file's first bytes are 00 02 04 and the format, least significant byte first.
constexpr unsigned char kBackupFormatLength = 4;

// The physical database record's page size attribute: the page size of the database the backup
// was made from, a power of two from kSmallestPageSize to kLargestPageSize.
constexpr unsigned char kPageSizeAttribute = 5;
constexpr std::int32_t kSmallestPageSize = 1024;
constexpr std::int32_t kLargestPageSize = 65536;

// Attributes of a data record, in this order: the row's length, in a transportable backup its
// transportable length, then the row's bytes (the attribute byte alone, no length, then that many
// bytes: run-length compressed when the description says so, in transportable form when it says
// that).
enum TDataAttribute : unsigned char {
  kDataLengthAttribute = 1,
  kDataBytesAttribute = 2,
  kDataTransportableLengthAttribute = 17,
};

// Attributes of blob and array records. A blob record's numbers come first, then
// kBlobBytesAttribute alone and kBlobSegmentCountAttribute segments, each a two-byte length and its
// bytes. An array record's numbers come first (its dimensions and the bounds of each), then
// kBlobBytesAttribute alone, the slice's four-byte length and its bytes; in a transportable backup
// the slice's transportable form instead, after kArrayTransportableAttribute and its four-byte
// length.
enum TBlobAttribute : unsigned char {
  kBlobFieldNumberAttribute = 3,
  kBlobTypeAttribute = 4,
  kBlobSegmentCountAttribute = 5,
  kBlobLongestSegmentAttribute = 6,
  kBlobBytesAttribute = 7,
  kArrayDimensionCountAttribute = 14,
  kArrayRangeLowAttribute = 15,
  kArrayRangeHighAttribute = 16,
  kArrayTransportableAttribute = 18,
};

// How a metadata attribute's value is framed.
enum class TFraming : unsigned char {
  kLengthByte,    // a length byte and that many bytes
  kLongText,      // a length byte (4), a four-byte length and that many bytes more
  kTwoByteLength  // a two-byte length and that many bytes
};

// The attributes of one metadata record type: the highest attribute number it has, and those
// whose values are framed otherwise than by a length byte (texts and BLR of four-byte lengths: a
// description, a source, BLR, an ACL, debug information; an exception's message of a two-byte
// length).
struct TRecordLayout {
  unsigned char lastAttribute = 0;  // 0: no such metadata record type
  std::array<unsigned char, 14> longText{};
  unsigned char twoByteLength = 0;
};

// The metadata record types as the servers of formats 10 and 11 write them, by record type.
// Data, blob and array records and the closing records are framed otherwise.
inline constexpr std::array<TRecordLayout, kLastRecordType + 1> kRecordLayouts = [] {
  std::array<TRecordLayout, kLastRecordType + 1> layouts{};
  auto set = [&](TBackupRecordType type, unsigned char last,
                 std::initializer_list<unsigned char> text, unsigned char twoByte = 0) {
    TRecordLayout layout;
    layout.lastAttribute = last;
    std::size_t i = 0;
    for (const unsigned char a : text) layout.longText[i++] = a;
    layout.twoByteLength = twoByte;
    layouts[type] = layout;
  };
  set(kDatabaseRecord, 21, {6, 10});
  set(kDomainRecord, 47, {6, 15, 16, 17, 18, 19, 20, 21, 35, 36, 37, 39, 40});
  set(kTableRecord, 20, {2, 3, 9, 11, 13, 14, 15});
  set(kColumnRecord, 47, {6, 15, 16, 17, 18, 19, 20, 21, 35, 36, 37, 39, 40});
  set(kIndexRecord, 13, {6, 9, 10, 11, 12, 13});
  set(kTableDataRecord, 20, {});
  set(kViewContextRecord, 12, {});
  set(kSecurityClassRecord, 19, {12, 13, 19});
  set(kTriggerRecord, 19, {2, 3, 7, 10, 11, 14});
  set(kPhysicalDatabaseRecord, 21, {6, 10});
  set(kFunctionRecord, 22, {2, 9, 13, 14, 16});
  set(kFunctionArgumentRecord, 20, {13, 14, 20});
  set(kOldGeneratorRecord, 9, {4});
  set(kTypeRecord, 13, {4, 13});
  set(kFilterRecord, 13, {7, 12});
  set(kTriggerMessageRecord, 3, {});
  set(kPrivilegeRecord, 8, {});
  set(kArrayDimensionsRecord, 47, {});
  set(kShadowFileRecord, 6, {});
  set(kGeneratorRecord, 9, {4});
  set(kProcedureRecord, 19, {4, 5, 6, 7, 8, 13});
  set(kProcedureParameterRecord, 13, {5, 6, 7, 8});
  set(kExceptionRecord, 7, {3, 4}, 5);
  set(kTableConstraintRecord, 6, {});
  set(kReferentialConstraintRecord, 5, {});
  set(kCheckConstraintRecord, 2, {});
  set(kCharacterSetRecord, 11, {7});
  set(kCollationRecord, 12, {7, 10});
  set(kRoleRecord, 4, {3});
  set(kMappingRecord, 10, {10});
  set(kPackageRecord, 9, {2, 3, 7});
  set(kDatabaseCreatorRecord, 2, {});
  set(kPublicationRecord, 4, {});
  set(kPublicationTableRecord, 2, {});
  return layouts;
}();

// How `attribute` of a record of `layout` is framed.
constexpr TFraming FramingOf(const TRecordLayout& layout, unsigned char attribute) {
  if (attribute == layout.twoByteLength) return TFraming::kTwoByteLength;
  for (const unsigned char a : layout.longText) {
    if (a == attribute) return TFraming::kLongText;
  }
  return TFraming::kLengthByte;
}

}  // namespace zarvic
