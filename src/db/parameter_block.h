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

// What a parameter block is for; the kind decides its header and how its items are laid out.
enum class TBlockKind {
  kAttach,         // database attach: isc_dpb_version1, items with a one-byte length
  kServiceAttach,  // service-manager attach: isc_spb_version, isc_spb_current_version, items
                   // with a one-byte length
  kServiceStart,   // service action: the action byte, text items with a two-byte length
};

// Builds a parameter block of one kind. Every Add refuses, with EFIBClientError and before the
// block changes, a value too long for its length field ("WHAT too long: N bytes where at most
// M fit."), then an item that would make the block longer than kMaxLength ("Parameter block too
// long: N bytes where at most 65535 fit.", N the length the block would have).
class TParameterBlock {
 public:
  // The client library takes a block's length in 16 bits.
  static constexpr size_t kMaxLength = 0xFFFF;

  // Blocks holding their kind's header.
  static TParameterBlock Attach() { return TParameterBlock(TBlockKind::kAttach); }
  static TParameterBlock ServiceAttach() { return TParameterBlock(TBlockKind::kServiceAttach); }
  static TParameterBlock ServiceStart(uint8_t action);

  // Item, the text's length in the kind's width (one byte, at most 255, in attach blocks; two
  // bytes little-endian, at most 65535, in service start blocks), the bytes. `what` names the
  // value in the refusal ("User name", "Password", ...).
  TParameterBlock& AddText(uint8_t item, std::string_view text,
                           std::string_view what = "Parameter value");
  // Item and a four-byte little-endian value; attach blocks put the length byte 4 in between.
  TParameterBlock& AddInt32(uint8_t item, uint32_t value);
  // Item and a one-byte value, as service start blocks take a mode (a shutdown mode, say); attach
  // blocks put the length byte 1 in between.
  TParameterBlock& AddByte(uint8_t item, uint8_t value);
  // An item that is a mark alone; attach blocks give it the length byte 0.
  TParameterBlock& AddFlag(uint8_t item);

  const std::vector<unsigned char>& Bytes() const { return bytes_; }
  const char* Data() const { return reinterpret_cast<const char*>(bytes_.data()); }
  // The block's length for the client library's 16-bit length arguments.
  unsigned short Length() const { return static_cast<unsigned short>(bytes_.size()); }

 private:
  explicit TParameterBlock(TBlockKind kind);
  // Refuses an item of `itemLength` bytes that would make the block too long.
  void CheckRoomFor(size_t itemLength) const;

  TBlockKind kind_;
  std::vector<unsigned char> bytes_;
};

// How the value after an item's tag is laid out in a reply.
enum class TItemValue {
  kNone,    // a bare mark: the end of the reply, a time-out, not ready
  kUInt16,  // a two-byte little-endian number
  kUInt32,  // a four-byte little-endian number
  kText16,  // a two-byte little-endian length and that many bytes
};

// A tag a parser knows, with the layout of its value.
struct TItemLayout {
  uint8_t tag;
  TItemValue value;
};

// One item of a reply: its tag and its value (`number` for the numbers, `bytes` for a text).
struct TReplyItem {
  uint8_t tag = 0;
  uint32_t number = 0;
  std::string bytes;
};

// Reads a reply buffer front to back; every read checks the bytes left first and raises the
// reader's error (an EFIBClientError with the given text) instead of reading past the end.
// Parsers read item by item and switch over the tags; a tag they do not know, or a value cut
// short, is refused with the same error. The reader does not copy the buffer it reads: the
// caller keeps it alive and unchanged for as long as the reader is used.
class TReplyReader {
 public:
  TReplyReader(std::span<const unsigned char> bytes, std::string errorText);

  // The next item: its tag, then its value as `layouts` gives it for that tag. A tag missing
  // from `layouts` is refused.
  TReplyItem ReadItem(std::span<const TItemLayout> layouts);
  // The next item of a reply to a database or statement information request: the end mark
  // (isc_info_end) alone, every other tag with a two-byte length and that many bytes.
  TReplyItem ReadInfoItem();

  bool AtEnd() const { return pos_ >= bytes_.size(); }
  size_t Position() const { return pos_; }
  // Raises the reader's error: for a reply whose items a parser finds out of place.
  [[noreturn]] void Fail() const;

 private:
  void Need(size_t count) const;
  void ReadValue(TItemValue layout, TReplyItem& item);
  uint8_t ReadByte();
  uint16_t ReadUInt16();  // little-endian
  uint32_t ReadUInt32();  // little-endian
  // A two-byte little-endian length and that many bytes.
  std::string ReadText16();

  std::span<const unsigned char> bytes_;
  size_t pos_ = 0;
  std::string errorText_;
};

}  // namespace zarvic
