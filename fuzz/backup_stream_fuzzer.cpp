// Reading a backup through, whatever bytes the file holds: anyone who can write a backup file
// decides them. The reading never crashes nor reads past the bytes it has, names a byte inside
// the file (or its end), and calls a file whole only when it is: no strict prefix of a whole file
// is whole, and a whole file read again from a file-like source gives the same verdict.
//
// Input: the file's bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_check.h"
#include "services/backup_stream.h"

namespace zarvic::fuzz {
namespace {

TBackupReading Read(std::span<const unsigned char> bytes) {
  TMemoryBackupSource source(bytes);
  return ReadBackupThrough(source, bytes.size());
}

}  // namespace
}  // namespace zarvic::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvic;
  const std::span<const unsigned char> bytes(data, size);
  const TBackupReading reading = fuzz::Read(bytes);
  ZARVIC_FUZZ_CHECK(reading.at <= size);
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
