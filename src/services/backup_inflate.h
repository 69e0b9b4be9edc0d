// The records of a compressed backup, inflated. A compressed backup holds its description record
// as it is and every record after it as one zlib stream, which the writer never finishes: it
// flushes it fully at the end instead, so the stream's data ends with an empty stored block (the
// bytes 00 00 FF FF) and the file's last block is padded after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "services/backup_stream.h"

namespace zarvic {

// Raised when the compressed stream cannot be inflated: `at` is the file's byte where inflating
// stopped.
struct TInflateFault {
  std::uint64_t at;
  std::string what;
};

// The inflated bytes of the stream that starts in a source's raw bytes. Read and Skip raise
// TInflateFault when the stream is damaged; they end (give 0, or fewer) where the raw bytes end.
class TInflatingBackupSource : public TBackupSource {
 public:
  // `raw`: the file's bytes after those already read; `pending`: bytes of the file already read
  // from it but not used, which come first; `at`: the file offset of the first of them.
  TInflatingBackupSource(TBackupSource& raw, std::span<const unsigned char> pending,
                         std::uint64_t at);
  ~TInflatingBackupSource() override;
  TInflatingBackupSource(const TInflatingBackupSource&) = delete;
  TInflatingBackupSource& operator=(const TInflatingBackupSource&) = delete;

  std::size_t Read(std::span<unsigned char> room) override;
  std::uint64_t Skip(std::uint64_t count) override;

  // The file offset of the next raw byte the stream has not taken.
  std::uint64_t RawOffset() const;

  // Where the stream's data ends when its inflated bytes end after `inflated` bytes: the file
  // offset after the first empty stored block that follows them. Inflates on as far as needed;
  // nullopt when the raw bytes end first. Raises TInflateFault when more bytes inflate after them
  // or the stream breaks. `inflated` is a count from the start of the last Read on (the bytes
  // inflated before it, the Read's own, or more): the empty stored blocks met before that count
  // are forgotten, and so are those before the count where this function starts inflating.
  std::optional<std::uint64_t> DataEndAfter(std::uint64_t inflated);

  // How many empty stored blocks it keeps the place of for DataEndAfter: the first one at each
  // count from the start of the last Read on, so at most one more than that Read handed out,
  // however many the stream holds.
  std::size_t FlushesKept() const;

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

}  // namespace zarvic
