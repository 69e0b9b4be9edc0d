#include "services/backup_inflate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "services/backup_stream.h"

namespace zarvic::testing {
namespace {

using TBytes = std::vector<unsigned char>;

// A zlib stream of stored blocks only, so that every block starts on a byte and the file offset
// after each empty one is known: `units` times, `data` bytes in one stored block (none when 0)
// and then `empties` empty stored blocks.
struct TStoredStream {
  TBytes bytes{0x78, 0x01};  // the zlib header: deflate, a 32 KB window, no dictionary
  std::uint64_t inflated = 0;
  // The first empty block after each count of inflated bytes: the file offset after it.
  std::map<std::uint64_t, std::uint64_t> firstFlushEnd;

  TStoredStream(std::size_t units, std::size_t data, std::size_t empties) {
    for (std::size_t unit = 0; unit < units; ++unit) {
      if (data > 0) {
        StoredBlockHeader(data);
        for (std::size_t i = 0; i < data; ++i) {
          bytes.push_back(static_cast<unsigned char>('a' + (inflated + i) % 26));
        }
        inflated += data;
      }
      for (std::size_t i = 0; i < empties; ++i) {
        StoredBlockHeader(0);
        firstFlushEnd.emplace(inflated, bytes.size());
      }
    }
  }

  // A stored block that is not the last: its header bits padded to the byte, then its length
  // and the length's complement, least significant byte first.
  void StoredBlockHeader(std::size_t length) {
    const auto n = static_cast<unsigned>(length);
    const unsigned complement = ~n & 0xffffu;
    for (const unsigned value : {0u, n & 0xffu, n >> 8u, complement & 0xffu, complement >> 8u}) {
      bytes.push_back(static_cast<unsigned char>(value));
    }
  }
};

struct TStreamCase {
  const char* name;
  std::size_t units;
  std::size_t data;
  std::size_t empties;
};

// Far more empty blocks than a read hands out bytes: all at one count, or one or two after each
// few bytes.
constexpr std::array kStreamCases = {
    TStreamCase{"100000 empty blocks after 100 bytes", 1, 100, 100000},
    TStreamCase{"an empty block after each byte", 20000, 1, 1},
    TStreamCase{"two empty blocks after each 3 bytes", 20000, 3, 2},
};

// However many empty blocks the stream holds, the inflater keeps the place of no more than one
// for each count of bytes the last read handed out, and one more; the bytes come out whole.
TEST(BackupInflateTest, KeepsTheFlushesOfTheLastReadOnly) {
  for (const TStreamCase& c : kStreamCases) {
    SCOPED_TRACE(c.name);
    const TStoredStream stream(c.units, c.data, c.empties);
    for (const std::size_t roomSize : {std::size_t{1}, std::size_t{64}, std::size_t{1} << 14}) {
      SCOPED_TRACE(roomSize);
      TMemoryBackupSource raw(stream.bytes);
      TInflatingBackupSource source(raw, {}, 0);
      TBytes room(roomSize);
      std::uint64_t total = 0;
      std::size_t mostKept = 0;
      for (;;) {
        const std::size_t got = source.Read(room);
        ASSERT_LE(source.FlushesKept(), got + 1) << "after " << total << " bytes";
        mostKept = std::max(mostKept, source.FlushesKept());
        for (std::size_t i = 0; i < got; ++i) {
          ASSERT_EQ(room[i], 'a' + (total + i) % 26) << "byte " << total + i;
        }
        total += got;
        if (got == 0) break;
      }
      EXPECT_EQ(total, stream.inflated);
      EXPECT_EQ(source.RawOffset(), stream.bytes.size());
      EXPECT_GE(mostKept, 1u);
    }
  }
}

// Asked about a count among the bytes the last read handed out, the inflater names the end of the
// first empty block after that count, and refuses a count that no empty block follows.
TEST(BackupInflateTest, NamesTheFirstFlushAfterTheCountAsked) {
  for (const TStreamCase& c : kStreamCases) {
    SCOPED_TRACE(c.name);
    const TStoredStream stream(c.units, c.data, c.empties);
    for (std::uint64_t step = 0; step <= 16; ++step) {
      // Counts spread over the stream, each once as it is and once one byte on.
      for (const std::uint64_t asked :
           {stream.inflated * step / 16,
            std::min(stream.inflated, stream.inflated * step / 16 + 1)}) {
        SCOPED_TRACE(asked);
        TMemoryBackupSource raw(stream.bytes);
        TInflatingBackupSource source(raw, {}, 0);
        std::array<unsigned char, 64> room{};
        std::uint64_t handedOut = 0;
        while (handedOut < asked) handedOut += source.Read(room);
        const auto first = stream.firstFlushEnd.find(asked);
        if (first == stream.firstFlushEnd.end()) {
          EXPECT_THROW(source.DataEndAfter(asked), TInflateFault);
          continue;
        }
        EXPECT_EQ(source.DataEndAfter(asked), first->second);
      }
    }
  }
}

}  // namespace
}  // namespace zarvic::testing
