// Binary parameter blocks sent to the client library, and a bounds-checked reader for the
// replies it gives back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarvic {

// Builds a parameter block. Every Add refuses a value too long for its length field with
// EFIBClientError instead of cutting it short.
class TParameterBlock {
 public:
  TParameterBlock& AddByte(uint8_t value);
  // Item, one length byte, the bytes (attach blocks): at most 255 bytes. `what` names the value
  // in the refusal ("User name", "Password", ...).
  TParameterBlock& AddText8(uint8_t item, std::string_view text,
                            std::string_view what = "Parameter value");
  // Item, two-byte little-endian length, the bytes (service start blocks): at most 65535.
  TParameterBlock& AddText16(uint8_t item, std::string_view text,
                             std::string_view what = "Parameter value");
  // Item and a four-byte little-endian value.
  TParameterBlock& AddInt32(uint8_t item, uint32_t value);

  const std::vector<unsigned char>& Bytes() const { return bytes_; }
  const char* Data() const { return reinterpret_cast<const char*>(bytes_.data()); }
  // The block's length for the client library's 16-bit length arguments.
  unsigned short Length() const;

 private:
  std::vector<unsigned char> bytes_;
};

// Reads a reply buffer front to back; every read checks the bytes left first and raises the
// reader's error (an EFIBClientError with the given text) instead of reading past the end.
class TReplyReader {
 public:
  TReplyReader(std::span<const unsigned char> bytes, std::string errorText);

  bool AtEnd() const { return pos_ >= bytes_.size(); }
  size_t Position() const { return pos_; }
  uint8_t PeekByte() const;
  uint8_t ReadByte();
  uint16_t ReadUInt16();  // little-endian
  uint32_t ReadUInt32();  // little-endian
  // A two-byte little-endian length and that many bytes.
  std::string ReadText16();
  std::string ReadBytes(size_t count);
  [[noreturn]] void Fail() const;

 private:
  void Need(size_t count) const;

  std::span<const unsigned char> bytes_;
  size_t pos_ = 0;
  std::string errorText_;
};

}  // namespace zarvic
