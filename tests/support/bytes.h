// Byte sequences for the tests of binary blocks and replies: written out whole, from parts.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace zarvic::testing {

using TBytes = std::vector<unsigned char>;

// The parts one after the other.
inline TBytes Joined(std::initializer_list<TBytes> parts) {
  TBytes bytes;
  for (const TBytes& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

// The text's bytes, without a terminating NUL.
inline TBytes BytesOf(const std::string& text) { return TBytes(text.begin(), text.end()); }

}  // namespace zarvic::testing
