#include "services/backup_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace zarvic {

namespace {

constexpr std::size_t kInputSize = 1u << 16;
constexpr std::array<unsigned char, 4> kEmptyStoredBlockLengths = {0x00, 0x00, 0xff, 0xff};

// inflate's data_type after a call with Z_BLOCK: the unused bits of the last byte taken, and 128
// when it stopped at a block boundary.
constexpr int kUnusedBits = 7;
constexpr int kAtBlockBoundary = 128;

}  // namespace

struct TInflatingBackupSource::TState {
  TState(TBackupSource& source, std::span<const unsigned char> pending, std::uint64_t at)
      : raw(source), input(std::max(kInputSize, pending.size())), inputBase(at) {
    if (!pending.empty()) std::memcpy(input.data(), pending.data(), pending.size());
    stream.next_in = input.data();
    stream.avail_in = static_cast<uInt>(pending.size());
    if (inflateInit(&stream) != Z_OK) fault = TInflateFault{at, "zlib cannot start inflating"};
  }
  ~TState() { inflateEnd(&stream); }
  TState(const TState&) = delete;
  TState& operator=(const TState&) = delete;

  std::uint64_t RawOffset() const {
    return inputBase + static_cast<std::uint64_t>(stream.next_in - input.data());
  }

  // One call of inflate, up to the next block boundary, into `room` (not empty), after taking
  // more raw bytes when every one taken is used. Gives the bytes inflated; `ended` when the raw
  // bytes (or the stream) ended first. A damaged stream leaves `fault` set.
  std::size_t Step(unsigned char* room, std::size_t size, bool& ended) {
    ended = false;
    if (finished) {
      ended = true;
      return 0;
    }
    if (stream.avail_in == 0) {
      inputBase = RawOffset();
      const std::size_t got = raw.Read(input);
      stream.next_in = input.data();
      stream.avail_in = static_cast<uInt>(got);
      if (got == 0) {
        ended = true;
        return 0;
      }
    }
    const unsigned char* taken = stream.next_in;
    stream.next_out = room;
    stream.avail_out = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
    const uInt roomBefore = stream.avail_out;
    const int status = inflate(&stream, Z_BLOCK);
    const std::size_t produced = roomBefore - stream.avail_out;
    inflated += produced;
    // Only the last four bytes taken matter: shift out as many as were taken, at most four.
    const auto count = static_cast<std::size_t>(stream.next_in - taken);
    const std::size_t kept = count < tail.size() ? tail.size() - count : 0;
    std::memmove(tail.data(), tail.data() + (tail.size() - kept), kept);
    std::memcpy(tail.data() + kept, stream.next_in - (tail.size() - kept), tail.size() - kept);
    if (status == Z_STREAM_END) {
      finished = true;
    } else if (status != Z_OK && !(status == Z_BUF_ERROR && stream.avail_in == 0)) {
      fault = TInflateFault{RawOffset(), std::string("the compressed stream breaks: ") +
                                             (stream.msg != nullptr ? stream.msg : "zlib error")};
      return produced;
    }
    // The writer's full flush: an empty stored block, byte-aligned, right after the last
    // block's end, with no bytes inflated since. Only the first at a count is kept: DataEndAfter
    // never answers with a later one.
    if ((stream.data_type & kAtBlockBoundary) != 0) {
      if ((stream.data_type & kUnusedBits) == 0 && inflated == inflatedAtBoundary &&
          tail == kEmptyStoredBlockLengths &&
          (flushes.empty() || flushes.back().first != inflated)) {
        flushes.emplace_back(inflated, RawOffset());
      }
      inflatedAtBoundary = inflated;
    }
    return produced;
  }

  // Drops the flushes met before `count` bytes were inflated.
  void ForgetFlushesBefore(std::uint64_t count) {
    const auto kept =
        std::ranges::find_if(flushes, [count](const auto& f) { return f.first >= count; });
    flushes.erase(flushes.begin(), kept);
  }

  TBackupSource& raw;
  z_stream stream{};
  std::vector<unsigned char> input;
  std::uint64_t inputBase;  // the file offset of input[0]
  std::uint64_t inflated = 0;
  std::uint64_t inflatedAtBoundary = ~std::uint64_t{0};
  std::array<unsigned char, 4> tail{0x01, 0x01, 0x01, 0x01};  // the last raw bytes taken
  // The full flushes still asked about, the first at each count, in order: the bytes inflated
  // before each and the file offset after it.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> flushes;
  bool finished = false;
  std::optional<TInflateFault> fault;
};

TInflatingBackupSource::TInflatingBackupSource(TBackupSource& raw,
                                               std::span<const unsigned char> pending,
                                               std::uint64_t at)
    : state_(std::make_unique<TState>(raw, pending, at)) {}

TInflatingBackupSource::~TInflatingBackupSource() = default;

std::size_t TInflatingBackupSource::Read(std::span<unsigned char> room) {
  // DataEndAfter is asked about this Read's bytes from here on, never about earlier ones.
  state_->ForgetFlushesBefore(state_->inflated);
  std::size_t total = 0;
  while (total < room.size()) {
    // Bytes inflated before a break are handed out first: the break counts only when the reader
    // needs what follows it.
    if (state_->fault) {
      if (total > 0) break;
      throw *state_->fault;
    }
    bool ended = false;
    total += state_->Step(room.data() + total, room.size() - total, ended);
    if (ended) break;
  }
  return total;
}

std::uint64_t TInflatingBackupSource::Skip(std::uint64_t count) {
  std::array<unsigned char, 1u << 14> scratch{};
  std::uint64_t moved = 0;
  while (moved < count) {
    const std::size_t got = Read(std::span(scratch).first(
        static_cast<std::size_t>(std::min<std::uint64_t>(scratch.size(), count - moved))));
    if (got == 0) break;
    moved += got;
  }
  return moved;
}

std::uint64_t TInflatingBackupSource::RawOffset() const { return state_->RawOffset(); }

std::optional<std::uint64_t> TInflatingBackupSource::DataEndAfter(std::uint64_t inflated) {
  std::array<unsigned char, 256> scratch{};
  bool ended = false;
  for (;;) {
    for (const auto& [before, end] : state_->flushes) {
      if (before == inflated) return end;
    }
    if (state_->inflated > inflated) {
      throw TInflateFault{state_->RawOffset(),
                          "bytes inflate after the end record without the writer's last flush"};
    }
    if (state_->fault) throw *state_->fault;
    if (ended) return std::nullopt;
    // What inflates into the scratch is never handed out: only the flushes from here on count.
    state_->ForgetFlushesBefore(state_->inflated);
    state_->Step(scratch.data(), scratch.size(), ended);
  }
}

std::size_t TInflatingBackupSource::FlushesKept() const { return state_->flushes.size(); }

}  // namespace zarvic
