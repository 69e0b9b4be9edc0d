#include "services/backup_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/chunked_backup_source.h"
#include "support/helpers.h"

namespace zarvic::testing {
namespace {

using TBytes = std::vector<unsigned char>;

// Writes backup records the way the server frames them.
class TBackupWriter {
 public:
  TBytes bytes;
  size_t headerEnd = 0;

  TBackupWriter& Byte(unsigned value) {
    bytes.push_back(static_cast<unsigned char>(value));
    return *this;
  }
  TBackupWriter& Raw(const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
  TBackupWriter& Little(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) Byte((value >> (8 * i)) & 0xff);
    return *this;
  }
  // An attribute with a length byte.
  TBackupWriter& Text(unsigned attribute, const std::string& value) {
    return Byte(attribute).Byte(static_cast<unsigned>(value.size())).Raw(value);
  }
  TBackupWriter& Number(unsigned attribute, std::uint32_t value) {
    return Byte(attribute).Byte(4).Little(value, 4);
  }
  // A text or BLR attribute: its four-byte length, then the bytes.
  TBackupWriter& LongText(unsigned attribute, const std::string& value) {
    return Number(attribute, static_cast<std::uint32_t>(value.size())).Raw(value);
  }
  TBackupWriter& Header(std::uint32_t format = 10, bool compress = true, bool transportable = false,
                        bool zip = false) {
    Byte(0).Number(2, format);
    if (compress) Number(4, 1);
    if (transportable) Number(5, 1);
    if (zip) Number(10, 1);
    Number(6, 32768).Number(8, 1).Text(7, "/srv/db/main.fdb").Text(1, "today").Byte(0);
    headerEnd = bytes.size();
    return *this;
  }
  // The records after the header deflated as the server's compressed backup holds them: one zlib
  // stream, never finished, flushed at its end with `flush` (the writer's is a full flush).
  TBackupWriter& Deflate(int flush = Z_FULL_FLUSH) {
    z_stream stream{};
    EXPECT_EQ(deflateInit(&stream, Z_DEFAULT_COMPRESSION), Z_OK);
    TBytes records(bytes.begin() + static_cast<long>(headerEnd), bytes.end());
    TBytes out(deflateBound(&stream, static_cast<uLong>(records.size())) + 64);
    stream.next_in = records.data();
    stream.avail_in = static_cast<uInt>(records.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, flush), Z_OK);
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    bytes.resize(headerEnd);
    bytes.insert(bytes.end(), out.begin(), out.end());
    return *this;
  }
  // As Deflate, with `count` empty stored blocks (the bytes 00 00 00 FF FF) between the first
  // `split` bytes of the records and the rest, each part fully flushed: what a writer that flushes
  // with nothing new to write leaves. Gives the file offset after the first part.
  std::uint64_t DeflateAround(std::size_t split, std::size_t count) {
    z_stream stream{};
    EXPECT_EQ(deflateInit(&stream, Z_DEFAULT_COMPRESSION), Z_OK);
    TBytes records(bytes.begin() + static_cast<long>(headerEnd), bytes.end());
    bytes.resize(headerEnd);
    std::uint64_t firstPartEnd = 0;
    for (const auto& [from, to] : {std::pair{std::size_t{0}, split}, {split, records.size()}}) {
      // A full flush with nothing new to write is refused: an empty part is left out.
      if (from > 0 && from == to) break;
      TBytes out(deflateBound(&stream, static_cast<uLong>(to - from)) + 64);
      stream.next_in = records.data() + from;
      stream.avail_in = static_cast<uInt>(to - from);
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      EXPECT_EQ(deflate(&stream, Z_FULL_FLUSH), Z_OK);
      bytes.insert(bytes.end(), out.begin(), out.end() - stream.avail_out);
      if (from > 0) break;
      firstPartEnd = bytes.size();
      for (std::size_t i = 0; i < count; ++i) Byte(0).Byte(0).Byte(0).Byte(0xff).Byte(0xff);
    }
    deflateEnd(&stream);
    return firstPartEnd;
  }
  // The padding the server writes after the end record, up to its block's end.
  TBackupWriter& Pad() {
    while (bytes.size() % 512 != 0) Byte(0x5a);
    return *this;
  }
  // A row of `length` bytes, run-length compressed as the server writes it: literal runs of at
  // most 127 bytes, repeated bytes as a negative count and the byte.
  TBackupWriter& CompressedRow(const std::string& row) {
    Byte(6).Number(1, static_cast<std::uint32_t>(row.size())).Byte(2);
    size_t at = 0;
    while (at < row.size()) {
      size_t same = 1;
      while (at + same < row.size() && row[at + same] == row[at] && same < 127) ++same;
      if (same >= 3) {
        Byte(static_cast<unsigned char>(-static_cast<int>(same))).Byte(row[at]);
        at += same;
        continue;
      }
      const size_t run = std::min<size_t>(127, row.size() - at);
      size_t literal = 1;
      while (literal < run &&
             !(at + literal + 2 < row.size() && row[at + literal] == row[at + literal + 1] &&
               row[at + literal] == row[at + literal + 2])) {
        ++literal;
      }
      Byte(static_cast<unsigned>(literal)).Raw(row.substr(at, literal));
      at += literal;
    }
    return *this;
  }
};

// A small backup of every kind of record the reader treats apart: the database, a domain with a
// BLR default and a source, a table with a column, a procedure with a parameter, an exception
// with a long message, a table's data with compressed rows, a segmented blob and an array, and
// the records after the data.
TBackupWriter SmallBackup(bool withEnd = true, bool zip = false) {
  TBackupWriter w;
  w.Header(10, true, false, zip);
  w.Byte(14).Number(5, 8192).Text(1, "/srv/db/main.fdb").Byte(0);      // physical database
  w.Byte(1).LongText(10, std::string(40, 'd')).Number(14, 3).Byte(0);  // database
  w.Byte(2).Text(1, "DOM").LongText(15, "\x05\x02\x4c").LongText(39, "default 0").Byte(0);
  w.Byte(3).Text(1, "ITEMS").LongText(13, "the items").Byte(0);                 // table
  w.Byte(4).Text(1, "ID").Text(2, "DOM").Number(22, 0).Byte(0);                 // column
  w.Byte(9);                                                                    // table's end
  w.Byte(27).Text(1, "P").LongText(7, "begin end").LongText(8, "BLR").Byte(0);  // procedure
  w.Byte(28).Text(1, "X").LongText(8, "default 1").Byte(0);                     // parameter
  w.Byte(29);                                                                   // procedure's end
  w.Byte(30).Text(1, "E").Byte(5).Little(300, 2).Raw(std::string(300, 'm')).Byte(0);
  w.Byte(8).Text(1, "ITEMS").Byte(0);                                       // the table's data
  w.Byte(5).Text(1, "PK").Number(2, 1).LongText(11, "expression").Byte(0);  // index
  w.CompressedRow(std::string(60, ' ') + "abc" + std::string(200, '\0'));
  w.Byte(7).Number(3, 2).Number(6, 10).Number(5, 2).Number(4, 0).Byte(7);  // blob
  w.Little(10, 2).Raw("0123456789").Little(4, 2).Raw("abcd");
  w.Byte(23).Number(3, 3).Number(14, 1).Number(15, 1).Number(16, 3).Byte(7);  // array
  w.Little(12, 4).Raw(std::string(12, 'a'));
  w.CompressedRow("row two");
  w.Byte(9);  // data's end
  w.Byte(13).Text(4, "TRG").LongText(2, "BLR").LongText(10, "as begin end").Byte(0);
  w.Byte(22).Text(1, "PUBLIC").Text(3, "S").Byte(0);  // privilege
  if (withEnd) w.Byte(10);
  return w;
}

TBackupReading Read(const TBytes& bytes) {
  TMemoryBackupSource source(bytes);
  return ReadBackupThrough(source, bytes.size());
}

TBackupReading ReadInChunks(const TBytes& bytes, const std::vector<std::size_t>& chunks) {
  TChunkedBackupSource source(bytes, chunks);
  return ReadBackupThrough(source, bytes.size());
}

// A backup larger than the reader's buffer (256 KB) and, compressed, than the inflater's input
// (64 KB): rows and blob segments of bytes that neither repeat nor deflate much.
TBackupWriter LargeBackup(bool zip) {
  TBackupWriter w;
  w.Header(10, true, false, zip);
  w.Byte(14).Number(5, 4096).Byte(0);
  w.Byte(8).Text(1, "BULK").Byte(0);
  std::uint32_t seed = 12345;
  const auto text = [&seed](std::size_t length) {
    std::string bytes(length, ' ');
    for (char& c : bytes) {
      seed = seed * 1103515245u + 12345u;
      c = static_cast<char>(' ' + (seed >> 16) % 90);
    }
    return bytes;
  };
  for (int row = 0; row < 100; ++row) {
    w.CompressedRow(text(3001 + static_cast<std::size_t>(row)));
    if (row % 10 == 0) {
      w.Byte(7).Number(3, 1).Number(6, 30000).Number(5, 3).Number(4, 0).Byte(7);
      for (int segment = 0; segment < 3; ++segment) w.Little(30000, 2).Raw(text(30000));
    }
  }
  w.Byte(9).Byte(10);
  if (zip) w.Deflate();
  return w.Pad();
}

TEST(BackupStreamTest, AWholeBackupIsReadToItsEndRecord) {
  TBackupWriter w = SmallBackup();
  const std::uint64_t end = w.bytes.size();
  w.Pad();
  const TBackupReading reading = Read(w.bytes);
  EXPECT_EQ(reading.verdict, TBackupVerdict::kWhole) << reading.what << " at " << reading.at;
  EXPECT_EQ(reading.format, 10);
  EXPECT_EQ(reading.tables, 1u);
  EXPECT_EQ(reading.records, 2u);
  EXPECT_EQ(reading.blobs, 1u);
  EXPECT_EQ(reading.arrays, 1u);
  EXPECT_EQ(reading.endRecord, end);
}

// Every shorter file, on a block boundary or not, ends before its end record or cuts the last
// block short: none is whole.
TEST(BackupStreamTest, NoPrefixOfAWholeBackupIsWhole) {
  TBackupWriter w = SmallBackup();
  w.Pad();
  for (size_t length = 0; length < w.bytes.size(); ++length) {
    const TBytes prefix(w.bytes.begin(), w.bytes.begin() + static_cast<long>(length));
    const TBackupReading reading = Read(prefix);
    ASSERT_NE(reading.verdict, TBackupVerdict::kWhole) << "a prefix of " << length << " bytes";
    if (length < SmallBackup().bytes.size()) {
      ASSERT_EQ(reading.verdict, TBackupVerdict::kEndsEarly) << length << ": " << reading.what;
      ASSERT_EQ(reading.at, length);
    }
  }
}

TEST(BackupStreamTest, FramingThatNoBackupHasIsDamage) {
  struct TCase {
    const char* name;
    TBackupWriter body;  // after the header
    std::string what;
  };
  const auto withHeader = [] {
    TBackupWriter w;
    w.Header();
    return w;
  };
  std::vector<TCase> cases;
  {
    TCase c{"a record type no backup has", withHeader(),
            "record type 99 where a record must begin"};
    c.body.Byte(99);
    cases.push_back(c);
  }
  {
    TCase c{"zeros where a record must begin", withHeader(),
            "record type 0 where a record must begin"};
    c.body.Byte(0).Byte(0).Byte(0);
    cases.push_back(c);
  }
  {
    TCase c{"a row outside a table's data", withHeader(), "a data record outside a table's data"};
    c.body.CompressedRow("x");
    cases.push_back(c);
  }
  {
    TCase c{"a blob after no row", withHeader(), "a blob record that follows no row"};
    c.body.Byte(8).Text(1, "T").Byte(0).Byte(7);
    cases.push_back(c);
  }
  {
    TCase c{"a compressed run of 0", withHeader(),
            "a compressed run of 0 in a row with 4 bytes left"};
    c.body.Byte(8).Text(1, "T").Byte(0).Byte(6).Number(1, 4).Byte(2).Byte(0);
    cases.push_back(c);
  }
  {
    TCase c{"a compressed run past the row's end", withHeader(),
            "a compressed run of 5 in a row with 4 bytes left"};
    c.body.Byte(8).Text(1, "T").Byte(0).Byte(6).Number(1, 4).Byte(2).Byte(5).Raw("abcde");
    cases.push_back(c);
  }
  {
    TCase c{"a repeat past the row's end", withHeader(),
            "a compressed run of -9 in a row with 4 bytes left"};
    c.body.Byte(8).Text(1, "T").Byte(0).Byte(6).Number(1, 4).Byte(2).Byte(0xf7).Byte('a');
    cases.push_back(c);
  }
  {
    TCase c{"a row without its length", withHeader(), "attribute 2 where a row's length must be"};
    c.body.Byte(8).Text(1, "T").Byte(0).Byte(6).Byte(2);
    cases.push_back(c);
  }
  {
    TCase c{"a blob segment longer than the blob's longest", withHeader(),
            "a blob segment of 11 bytes, longer than the blob's longest, 10"};
    c.body.Byte(8).Text(1, "T").Byte(0).CompressedRow("x");
    c.body.Byte(7).Number(3, 1).Number(6, 10).Number(5, 1).Number(4, 0).Byte(7).Little(11, 2);
    cases.push_back(c);
  }
  {
    TCase c{"a number of 7 bytes", withHeader(),
            "a number of 7 bytes in attribute 8 of a metadata record"};
    c.body.Byte(27).Byte(8).Byte(7);
    cases.push_back(c);
  }
  {
    TCase c{"the end record inside a table's data", withHeader(),
            "the end record inside a table's data"};
    c.body.Byte(8).Text(1, "T").Byte(0).Byte(10);
    cases.push_back(c);
  }
  for (TCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.body.Pad();
    const TBackupReading reading = Read(c.body.bytes);
    EXPECT_EQ(reading.verdict, TBackupVerdict::kDamaged) << reading.what;
    EXPECT_EQ(reading.what, c.what);
  }
}

// The damage is named at the byte where the record or attribute that cannot be begins.
TEST(BackupStreamTest, DamageIsNamedAtItsByte) {
  TBackupWriter w = SmallBackup(false);
  const size_t at = w.bytes.size();
  w.Byte(0x2a).Pad();
  const TBackupReading reading = Read(w.bytes);
  EXPECT_EQ(reading.verdict, TBackupVerdict::kDamaged);
  EXPECT_EQ(reading.at, at);
  EXPECT_EQ(BackupReadingFault(reading), "the backup file is damaged at byte " +
                                             std::to_string(at) +
                                             " (record type 42 where a record must begin)");
}

// After the end record only the writer's padding may follow, up to its block's end.
TEST(BackupStreamTest, TheFileEndsWithTheEndRecordsBlock) {
  TBackupWriter w = SmallBackup();
  const size_t end = w.bytes.size();
  ASSERT_NE(end % 512, 0u) << "the end record must lie inside its block for the cases below";
  w.Pad();
  TBytes longer = w.bytes;
  longer.insert(longer.end(), 512, 0);
  TBackupReading reading = Read(longer);
  EXPECT_EQ(reading.verdict, TBackupVerdict::kDamaged);
  EXPECT_EQ(reading.what, std::to_string(longer.size() - end) + " bytes follow the end record");
  const TBytes cut(w.bytes.begin(), w.bytes.end() - 1);
  reading = Read(cut);
  EXPECT_EQ(reading.verdict, TBackupVerdict::kDamaged);
  EXPECT_EQ(reading.what, "the file's last block is cut short after the end record");
  const TBytes exact(w.bytes.begin(), w.bytes.begin() + static_cast<long>(end));
  EXPECT_EQ(Read(exact).verdict, TBackupVerdict::kDamaged);
  // The same stream padded to its block's end by other bytes is whole: padding is not read.
  TBytes otherPadding = w.bytes;
  std::fill(otherPadding.begin() + static_cast<long>(end), otherPadding.end(), 0);
  EXPECT_EQ(Read(otherPadding).verdict, TBackupVerdict::kWhole);
}

// What this reader cannot prove whole is neither whole nor refused: enciphered backups, formats it
// has no knowledge of, attributes newer than it knows.
TEST(BackupStreamTest, WhatCannotBeReadThroughIsUnproven) {
  struct TCase {
    const char* name;
    TBackupWriter backup;
    std::string why;
  };
  std::vector<TCase> cases;
  {
    TBackupWriter w;
    w.Byte(0).Number(2, 11).Number(10, 1).Text(9, "key").Byte(0).Raw("cipher");
    cases.push_back({"compressed and enciphered", w, "it is enciphered"});
  }
  {
    TBackupWriter w;
    w.Byte(0).Number(2, 11).Text(9, "key").Text(12, "plugin").Byte(0).Raw("cipher");
    cases.push_back({"enciphered", w, "it is enciphered"});
  }
  {
    TBackupWriter w;
    w.Header(9);
    cases.push_back(
        {"an older format", w, "backup format 9 is not one this program reads through (10 to 11)"});
  }
  {
    TBackupWriter w;
    w.Header(12);
    cases.push_back(
        {"a newer format", w, "backup format 12 is not one this program reads through (10 to 11)"});
  }
  {
    TBackupWriter w;
    w.Header().Byte(3).Text(1, "T").Text(21, "new").Byte(0);
    cases.push_back({"an attribute newer than the reader", w,
                     "attribute 21 of record type 3 is unknown to this program"});
  }
  {
    TBackupWriter w;
    w.Byte(0).Number(2, 10).Text(13, "x").Byte(0);
    cases.push_back({"a description attribute newer than the reader", w,
                     "its description record holds attribute 13, unknown to this program"});
  }
  for (TCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.backup.Pad();
    const TBackupReading reading = Read(c.backup.bytes);
    EXPECT_EQ(reading.verdict, TBackupVerdict::kUnproven);
    EXPECT_EQ(reading.what, c.why);
  }
  TBackupWriter noFormat;
  noFormat.Byte(0).Number(6, 32768).Byte(0).Pad();
  EXPECT_EQ(Read(noFormat.bytes).what, "a description record without a backup format");
}

// A transportable backup (the default of the server's backup) carries each row's and each
// array's transportable length too.
TEST(BackupStreamTest, TransportableRowsAndArrays) {
  TBackupWriter w;
  w.Header(11, false, true);
  w.Byte(8).Text(1, "T").Byte(0);
  w.Byte(6).Number(1, 8).Number(17, 12).Byte(2).Raw(std::string(12, 'r'));
  w.Byte(23).Number(3, 1).Number(14, 1).Number(15, 0).Number(16, 1).Byte(7).Little(8, 4);
  w.Byte(18).Little(16, 4).Raw(std::string(16, 'x'));
  w.Byte(9).Byte(10).Pad();
  const TBackupReading reading = Read(w.bytes);
  EXPECT_EQ(reading.verdict, TBackupVerdict::kWhole) << reading.what << " at " << reading.at;
  EXPECT_EQ(reading.records, 1u);
  EXPECT_EQ(reading.arrays, 1u);
}

TBytes Fixture(const std::string& name) {
  std::ifstream in(RepositoryRoot() + "/tests/fixtures/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return TBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The backups committed as fixtures, made by the servers themselves (3.0; 4.0 plain and
// compressed, of one database), read whole; none of their shorter prefixes does, on a block
// boundary or not, and a block of zeros among their records is damage.
TEST(BackupStreamTest, TheServersOwnBackupsReadWholeAndNoPrefixDoes) {
  struct TCase {
    const char* name;
    bool zipped;
  };
  for (const TCase& c :
       {TCase{"firebird3_16k_wide_key.fbk", false}, TCase{"firebird4_kinds.fbk", false},
        TCase{"firebird4_kinds_zip.fbk", true}}) {
    SCOPED_TRACE(c.name);
    const TBytes bytes = Fixture(c.name);
    ASSERT_EQ(bytes.size() % 512, 0u);
    const TBackupReading reading = Read(bytes);
    ASSERT_EQ(reading.verdict, TBackupVerdict::kWhole) << reading.what << " at " << reading.at;
    EXPECT_EQ(reading.zipped, c.zipped);
    if (std::string(c.name).starts_with("firebird4")) {
      EXPECT_EQ(reading.format, 11);
      EXPECT_EQ(reading.tables, 4u);
      EXPECT_EQ(reading.records, 15u);
      EXPECT_EQ(reading.blobs, 3u);
    }
    for (size_t length = 0; length < bytes.size(); ++length) {
      // Every block boundary, every byte of the last two blocks, a sample elsewhere.
      if (length % 512 != 0 && length + 1024 < bytes.size() && length % 61 != 0) continue;
      const TBytes prefix(bytes.begin(), bytes.begin() + static_cast<long>(length));
      const TBackupReading cut = Read(prefix);
      ASSERT_NE(cut.verdict, TBackupVerdict::kWhole) << "a prefix of " << length << " bytes";
      ASSERT_NE(cut.verdict, TBackupVerdict::kUnproven) << length << ": " << cut.what;
    }
    for (const size_t at : {size_t{1024}, bytes.size() / 2 / 512 * 512}) {
      TBytes zeroed = bytes;
      std::fill_n(zeroed.begin() + static_cast<long>(at), 512, 0);
      const TBackupReading damaged = Read(zeroed);
      EXPECT_EQ(damaged.verdict, TBackupVerdict::kDamaged) << "zeros at " << at;
    }
  }
  // The compressed backup holds the same database as the plain one.
  const TBackupReading plain = Read(Fixture("firebird4_kinds.fbk"));
  const TBackupReading zipped = Read(Fixture("firebird4_kinds_zip.fbk"));
  EXPECT_EQ(plain.records, zipped.records);
  EXPECT_EQ(plain.blobs, zipped.blobs);
}

// A compressed backup is read through inflated; it is whole only with the writer's last flush
// after its end record, and inflated bytes past the end record, a stream that breaks or one cut
// before that flush are refused.
TEST(BackupStreamTest, CompressedRecordsAreReadInflated) {
  TBackupWriter w = SmallBackup(true, true);
  w.Deflate().Pad();
  const TBackupReading reading = Read(w.bytes);
  ASSERT_EQ(reading.verdict, TBackupVerdict::kWhole) << reading.what << " at " << reading.at;
  EXPECT_TRUE(reading.zipped);
  EXPECT_EQ(reading.records, 2u);
  EXPECT_EQ(reading.blobs, 1u);
  EXPECT_EQ(reading.arrays, 1u);
  for (size_t length = 0; length < w.bytes.size(); ++length) {
    const TBytes prefix(w.bytes.begin(), w.bytes.begin() + static_cast<long>(length));
    ASSERT_NE(Read(prefix).verdict, TBackupVerdict::kWhole) << "a prefix of " << length;
  }

  struct TCase {
    const char* name;
    TBackupWriter backup;
    TBackupVerdict verdict;
    std::string what;  // how the reason begins
  };
  std::vector<TCase> cases;
  {
    TBackupWriter c = SmallBackup(true, true);
    c.Raw("more").Deflate().Pad();
    cases.push_back({"bytes after the end record", c, TBackupVerdict::kDamaged,
                     "bytes inflate after the end record"});
  }
  {
    TBackupWriter c = SmallBackup(true, true);
    // Every record reaches the stream, which ends with a partial flush's empty fixed block (not
    // on a byte boundary); the padding is then read as compressed data.
    c.Deflate(Z_PARTIAL_FLUSH).Pad();
    cases.push_back({"no last flush", c, TBackupVerdict::kDamaged,
                     "bytes inflate after the end record without the writer's last flush"});
  }
  {
    TBackupWriter c = SmallBackup(true, true);
    c.Deflate();
    c.bytes.resize(c.bytes.size() - 4);  // the flush's empty stored block's lengths
    c.Pad();
    cases.push_back(
        {"the last flush cut off", c, TBackupVerdict::kDamaged, "the compressed stream breaks: "});
  }
  {
    TBackupWriter c = SmallBackup(false, true);
    c.Deflate().Pad();
    // The reading goes on past the last flush: the padding inflates to a byte that is no record.
    cases.push_back({"no end record", c, TBackupVerdict::kDamaged,
                     "record type 165 where a record must begin"});
  }
  {
    TBackupWriter c = SmallBackup(true, true);
    c.Deflate();
    c.bytes[c.headerEnd] ^= 0xff;  // the zlib header
    c.Pad();
    cases.push_back({"a broken zlib header", c, TBackupVerdict::kDamaged,
                     "the compressed stream breaks: incorrect header check"});
  }
  for (TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TBackupReading r = Read(c.backup.bytes);
    EXPECT_EQ(r.verdict, c.verdict) << r.what << " at " << r.at;
    EXPECT_TRUE(r.what.starts_with(c.what)) << r.what;
    EXPECT_LE(r.at, c.backup.bytes.size());
  }
}

// Empty stored blocks among the compressed records, however many, change nothing; after the
// writer's last flush they are bytes that follow the end record.
TEST(BackupStreamTest, EmptyStoredBlocksAreNoRecords) {
  constexpr std::size_t kEmptyBlocks = 200000;
  struct TCase {
    const char* name;
    bool beforeEndRecord;
  };
  for (const TCase& c :
       {TCase{"before the end record", true}, TCase{"after the last flush", false}}) {
    SCOPED_TRACE(c.name);
    TBackupWriter w = SmallBackup(true, true);
    const std::size_t records = w.bytes.size() - w.headerEnd;
    const std::uint64_t firstPartEnd =
        w.DeflateAround(c.beforeEndRecord ? records - 1 : records, kEmptyBlocks);
    const std::uint64_t end = w.bytes.size();
    w.Pad();
    const TBackupReading reading = Read(w.bytes);
    if (c.beforeEndRecord) {
      ASSERT_EQ(reading.verdict, TBackupVerdict::kWhole) << reading.what << " at " << reading.at;
      EXPECT_EQ(reading.records, 2u);
      EXPECT_EQ(reading.endRecord, end);
      continue;
    }
    EXPECT_EQ(reading.verdict, TBackupVerdict::kDamaged);
    EXPECT_EQ(reading.at, firstPartEnd);
    EXPECT_EQ(reading.what,
              std::to_string(w.bytes.size() - firstPartEnd) + " bytes follow the end record");
  }
}

// The server's own backups of a table with arrays (tests/fixtures/backup_arrays.sql and
// backup_arrays_fill.c: 4 rows, 3 text blobs, 10 arrays of one and two dimensions, one of 2,000
// doubles; 3.0 plain, 4.0 plain and compressed) read whole with every array counted; no cut of
// them does, on a block boundary or not, and a block of zeros among their metadata is damage.
TEST(BackupStreamTest, TheServersBackupsWithArraysReadWholeAndNoCutDoes) {
  struct TCase {
    const char* name;
    int32_t format;
    bool zipped;
  };
  for (const TCase& c :
       {TCase{"firebird3_arrays.fbk", 10, false}, TCase{"firebird4_arrays.fbk", 11, false},
        TCase{"firebird4_arrays_zip.fbk", 11, true}}) {
    SCOPED_TRACE(c.name);
    const TBytes bytes = Fixture(c.name);
    ASSERT_EQ(bytes.size() % 512, 0u);
    const TBackupReading reading = Read(bytes);
    ASSERT_EQ(reading.verdict, TBackupVerdict::kWhole) << reading.what << " at " << reading.at;
    EXPECT_EQ(reading.format, c.format);
    EXPECT_EQ(reading.zipped, c.zipped);
    EXPECT_EQ(reading.tables, 1u);
    EXPECT_EQ(reading.records, 4u);
    EXPECT_EQ(reading.blobs, 3u);
    EXPECT_EQ(reading.arrays, 10u);
    EXPECT_EQ(reading.pageSize, c.zipped ? std::nullopt : std::optional<int32_t>(8192));
    for (size_t length = 0; length < bytes.size(); ++length) {
      if (length % 512 != 0 && length + 1024 < bytes.size() && length % 13 != 0) continue;
      const TBytes prefix(bytes.begin(), bytes.begin() + static_cast<long>(length));
      const TBackupReading cut = Read(prefix);
      ASSERT_NE(cut.verdict, TBackupVerdict::kWhole) << "a prefix of " << length << " bytes";
      ASSERT_NE(cut.verdict, TBackupVerdict::kUnproven) << length << ": " << cut.what;
    }
    // Zeros among the metadata records (a slice's bytes are skipped by their length: zeros
    // there are a slice of zeros).
    TBytes zeroed = bytes;
    std::fill_n(zeroed.begin() + 1024, 512, 0);
    EXPECT_EQ(Read(zeroed).verdict, TBackupVerdict::kDamaged);
  }
}

// A source that gives a few bytes at a time gives the same reading as one that gives them all:
// numbers, runs, attributes and the compressed stream cut across every read, across the reader's
// buffer and across the inflater's input.
TEST(BackupStreamTest, ReadsInChunksGiveTheSameReading) {
  struct TCase {
    std::string name;
    TBytes bytes;
  };
  std::vector<TCase> cases;
  cases.push_back({"a small backup", SmallBackup().Pad().bytes});
  {
    TBackupWriter w = SmallBackup(true, true);
    cases.push_back({"a small compressed backup", w.Deflate().Pad().bytes});
  }
  {
    TBackupWriter w = SmallBackup(false);
    cases.push_back({"a damaged backup", w.CompressedRow("x").Byte(0x2a).Pad().bytes});
  }
  {
    TBackupWriter w = SmallBackup(true, true);
    w.Raw("more").Deflate().Pad();
    cases.push_back({"a compressed backup with bytes after the end record", w.bytes});
  }
  cases.push_back({"a large backup", LargeBackup(false).bytes});
  cases.push_back({"a large compressed backup", LargeBackup(true).bytes});
  for (const char* name :
       {"firebird3_16k_wide_key.fbk", "firebird3_arrays.fbk", "firebird4_kinds.fbk",
        "firebird4_kinds_zip.fbk", "firebird4_arrays_zip.fbk", "firebird3_labelled_format9.fbk"}) {
    cases.push_back({name, Fixture(name)});
  }
  ASSERT_GT(cases[4].bytes.size(), 3u << 18);
  for (const TCase& c : cases) {
    const TBackupReading whole = Read(c.bytes);
    for (const std::vector<std::size_t>& chunks :
         std::vector<std::vector<std::size_t>>{{1}, {7}, {2, 509}, {65537}, {1, 3, 262143}}) {
      SCOPED_TRACE(c.name + ", chunks of " + std::to_string(chunks.back()));
      const TBackupReading read = ReadInChunks(c.bytes, chunks);
      ASSERT_EQ(read.verdict, whole.verdict) << read.what << " at " << read.at;
      EXPECT_EQ(read.what, whole.what);
      // In a compressed backup a fault is named where inflating had come to, which depends on
      // the reads.
      if (!whole.zipped || whole.verdict == TBackupVerdict::kWhole) {
        EXPECT_EQ(read.at, whole.at);
      }
      EXPECT_EQ(read.format, whole.format);
      EXPECT_EQ(read.tables, whole.tables);
      EXPECT_EQ(read.records, whole.records);
      EXPECT_EQ(read.blobs, whole.blobs);
      EXPECT_EQ(read.arrays, whole.arrays);
      EXPECT_EQ(read.endRecord, whole.endRecord);
      EXPECT_EQ(read.pageSize, whole.pageSize);
    }
  }
  EXPECT_EQ(Read(cases[4].bytes).verdict, TBackupVerdict::kWhole);
  EXPECT_EQ(Read(cases[5].bytes).verdict, TBackupVerdict::kWhole);
  EXPECT_EQ(Read(cases[5].bytes).records, 100u);
}

}  // namespace
}  // namespace zarvic::testing
