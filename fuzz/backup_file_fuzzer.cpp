// What a restore reads of a backup file on this machine before the server may overwrite the
// database with it: the file's size and first bytes, which anyone who can write the file decides;
// the page size a restore takes from them; and the server names and server version texts the
// check depends on.
//
// Input: one byte that gives the server's newest backup format (0: not known), eight bytes of
// file size (least significant first), then the file's first bytes; the same input as text is
// also a server name and a server version.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/ascii_text.h"
#include "services/backup_file_check.h"

namespace zarvic::fuzz {
namespace {

// A file passes exactly when it begins with a backup header of a format from 1 up to the
// server's newest and holds whole 512-byte blocks.
void CheckFault(const uint8_t* data, size_t size) {
  if (size < 9) return;
  const std::optional<int32_t> newest =
      data[0] == 0 ? std::nullopt : std::optional<int32_t>(data[0]);
  uint64_t fileSize = 0;
  for (int i = 7; i >= 0; --i) fileSize = fileSize << 8 | data[1 + i];
  const std::span<const unsigned char> first(data + 9, std::min(size - 9, kBackupHeaderCheckSize));
  const std::optional<std::string> fault = BackupFileFault(fileSize, first, newest);
  bool whole =
      first.size() == kBackupHeaderCheckSize && first[0] == 0 && first[1] == 2 && first[2] == 4;
  if (whole) {
    const uint32_t format =
        first[3] | first[4] << 8 | first[5] << 16 | static_cast<uint32_t>(first[6]) << 24;
    whole = format >= 1 && format <= 0x7fffffff &&
            (!newest || format <= static_cast<uint32_t>(*newest)) && fileSize % 512 == 0;
  }
  ZARVIC_FUZZ_CHECK(whole == !fault.has_value());
  if (fault) ZARVIC_FUZZ_CHECK(!fault->empty() && fault->find('\n') == std::string::npos);

  // The page size a restore may ask for from the file's beginning: a power of two from 1024 to
  // 65536, and only from a file whose first byte is the description record.
  const std::span<const unsigned char> beginning(data + 9, size - 9);
  if (const std::optional<int32_t> pageSize = BackupPageSize(beginning)) {
    ZARVIC_FUZZ_CHECK(*pageSize >= 1024 && *pageSize <= 65536 &&
                      (*pageSize & (*pageSize - 1)) == 0);
    ZARVIC_FUZZ_CHECK(beginning[0] == 0);
  }
}

void CheckNames(std::string_view text) {
  if (IsServerOnThisMachine(text)) {
    const bool loopback = SameTextAscii(text.substr(0, 9), "localhost") ||
                          text.substr(0, 4) == "127." || text.substr(0, 3) == "::1" ||
                          text.substr(0, 5) == "[::1]";
    ZARVIC_FUZZ_CHECK(loopback);
  }
  const std::optional<int32_t> newest = NewestBackupFormat(text);
  if (newest) {
    ZARVIC_FUZZ_CHECK(*newest == 10 || *newest == 11);
    ZARVIC_FUZZ_CHECK(text.find(*newest == 10 ? "Firebird 3." : "Firebird ") !=
                      std::string_view::npos);
  }
}

}  // namespace
}  // namespace zarvic::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvic::fuzz;
  try {
    CheckFault(data, size);
    CheckNames(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception& error) {
    UnexpectedException(error, __FILE__, __LINE__);
  }
  return 0;
}
