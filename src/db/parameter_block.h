// Binary parameter blocks sent to the client library, and a bounds-checked reader for the
// replies it gives back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarvic {

// The longest login name a Firebird server takes: longer ones are refused in every server's login
// maintenance and, from 3.0.12 on, in its authentication.
constexpr size_t kMaxLoginNameLength = 63;
// The longest user name an attach block carries. A Firebird 3.0.11 server terminates abnormally
// on an attach, to a database or to the service manager, whose user name has 32 bytes or more
// (its own logins have at most 31), so no longer name is ever sent, whatever the server.
constexpr size_t kMaxAttachUserNameLength = 31;

// Refuses a user name longer than `maximum` bytes with EFIBClientError
// "User name too long: N bytes where at most M fit.".
void CheckUserNameLength(std::string_view userName, size_t maximum);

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
