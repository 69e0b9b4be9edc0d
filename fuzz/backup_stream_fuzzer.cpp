// Reading a backup through, whatever bytes the file holds: anyone who can write a backup file
// decides them. The reading never crashes nor reads past the bytes it has, names a byte inside
// the file (or its end), and calls a file whole only when it is: no strict prefix of a whole file
// is whole, and the file read again from a source that gives a few bytes at a time (as a pipe or
// a network file system may) gives the same reading.
//
// Input: the file's bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_check.h"
#include "services/backup_stream.h"
#include "support/chunked_backup_source.h"

namespace zarvic::fuzz {
namespace {

TBackupReading Read(std::span<const unsigned char> bytes) {
  TMemoryBackupSource source(bytes);
  return ReadBackupThrough(source, bytes.size());
}

// The reading of a source that gives the bytes in chunks of sizes the input's first byte chooses.
TBackupReading ReadInChunks(std::span<const unsigned char> bytes) {
  const std::size_t first = bytes.empty() ? 1 : bytes[0] % 13 + 1;
  testing::TChunkedBackupSource source(bytes, {first, 1, 509});
  return ReadBackupThrough(source, bytes.size());
}

}  // namespace
}  // namespace zarvic::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvic;
  const std::span<const unsigned char> bytes(data, size);
  const TBackupReading reading = fuzz::Read(bytes);
  ZARVIC_FUZZ_CHECK(reading.at <= size);
  if (reading.pageSize) {
    ZARVIC_FUZZ_CHECK(*reading.pageSize >= kSmallestPageSize &&
                      *reading.pageSize <= kLargestPageSize &&
                      (*reading.pageSize & (*reading.pageSize - 1)) == 0 && !reading.zipped);
  }
  const TBackupReading chunked = fuzz::ReadInChunks(bytes);
  ZARVIC_FUZZ_CHECK(chunked.verdict == reading.verdict && chunked.what == reading.what);
  ZARVIC_FUZZ_CHECK(chunked.records == reading.records && chunked.blobs == reading.blobs &&
                    chunked.arrays == reading.arrays && chunked.tables == reading.tables &&
                    chunked.pageSize == reading.pageSize);
  // A compressed file's fault is named where inflating had come to, which depends on the reads.
  if (!reading.zipped || reading.verdict == TBackupVerdict::kWhole) {
    ZARVIC_FUZZ_CHECK(chunked.at == reading.at && chunked.endRecord == reading.endRecord);
  }
  switch (reading.verdict) {
    case TBackupVerdict::kWhole:
      ZARVIC_FUZZ_CHECK(size % kBackupBlockSize == 0 && reading.endRecord <= size &&
                        size - reading.endRecord < kBackupBlockSize);
      ZARVIC_FUZZ_CHECK(reading.format >= kOldestReadableFormat &&
                        reading.format <= kNewestReadableFormat);
      // Every strict prefix, on a block boundary or not, is refused.
      for (const size_t cut : {size - 1, size - size % kBackupBlockSize - kBackupBlockSize,
                               reading.endRecord - 1, size / 2}) {
        if (cut >= size) continue;
        const TBackupReading prefix = fuzz::Read(bytes.first(cut));
        ZARVIC_FUZZ_CHECK(prefix.verdict != TBackupVerdict::kWhole);
      }
      break;
    case TBackupVerdict::kEndsEarly:
      ZARVIC_FUZZ_CHECK(reading.at == size);
      ZARVIC_FUZZ_CHECK(!BackupReadingFault(reading).empty());
      break;
    case TBackupVerdict::kDamaged:
    case TBackupVerdict::kUnproven:
      ZARVIC_FUZZ_CHECK(!reading.what.empty());
      break;
  }
  return 0;
}
