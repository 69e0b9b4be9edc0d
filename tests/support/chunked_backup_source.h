// A backup source over bytes in memory that hands them out a few at a time, as a pipe, a network
// file system or a slow disk may: each Read gives at most the next of its chunk sizes (taken in
// turn, round and round), and each Skip moves at most that many as well, so that every read and
// skip of the reader can end inside a number, a run or an attribute. The bytes must outlive it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "services/backup_stream.h"

namespace zarvic::testing {

class TChunkedBackupSource : public TBackupSource {
 public:
  // `chunks`: the sizes in turn, none 0.
  TChunkedBackupSource(std::span<const unsigned char> bytes, std::vector<std::size_t> chunks)
      : bytes_(bytes), chunks_(std::move(chunks)) {}

  std::size_t Read(std::span<unsigned char> room) override {
    const std::size_t count = std::min({room.size(), bytes_.size() - at_, NextChunk()});
    if (count > 0) std::memcpy(room.data(), bytes_.data() + at_, count);
    at_ += count;
    return count;
  }

  // Moves on in steps of the chunk sizes, as a source that cannot skip reads and drops.
  std::uint64_t Skip(std::uint64_t count) override {
    std::uint64_t moved = 0;
    while (moved < count && at_ < bytes_.size()) {
      const std::uint64_t step =
          std::min<std::uint64_t>({count - moved, bytes_.size() - at_, NextChunk()});
      at_ += static_cast<std::size_t>(step);
      moved += step;
    }
    return moved;
  }

 private:
  std::size_t NextChunk() {
    const std::size_t chunk = chunks_[turn_];
    turn_ = (turn_ + 1) % chunks_.size();
    return chunk;
  }

  std::span<const unsigned char> bytes_;
  std::vector<std::size_t> chunks_;
  std::size_t turn_ = 0;
  std::size_t at_ = 0;
};

}  // namespace zarvic::testing
