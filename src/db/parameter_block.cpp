/*
 * Builds the tagged byte blocks sent to the client library and reads tagged replies back. The
 * block kind given at construction decides the leading bytes and how later items carry their
 * lengths, and items are appended in call order. The reader moves one position forward through its
 * bytes, so items must be read in the order they lie there. Numbers go low byte first in both
 * directions, and a reply that ends too early raises EFIBClientError with the text the reader was
 * given.
 */
#include "db/parameter_block.h"

#include <ibase.h>

#include "db/fib_errors.h"

namespace zarvic {

void CheckUserNameLength(std::string_view userName, size_t maximum) {
  if (userName.size() > maximum) RefuseTooLong("User name", userName.size(), maximum);
}

TParameterBlock::TParameterBlock(TBlockKind kind) : kind_(kind) {
  switch (kind) {
    case TBlockKind::kAttach:
      bytes_ = {isc_dpb_version1};
      break;
    case TBlockKind::kServiceAttach:
      bytes_ = {isc_spb_version, isc_spb_current_version};
      break;
    // A service start block has no version byte: ServiceStart puts the action first.
    case TBlockKind::kServiceStart:
      break;
  }
}

TParameterBlock TParameterBlock::ServiceStart(uint8_t action) {
  TParameterBlock block(TBlockKind::kServiceStart);
  block.bytes_.push_back(action);
  return block;
}

TParameterBlock& TParameterBlock::AddText(uint8_t item, std::string_view text,
                                          std::string_view what) {
  // The length takes two bytes in a service start block and one in the others, so a text of 300
  // bytes is written there as 2C 01 and refused elsewhere.
  const size_t lengthWidth = kind_ == TBlockKind::kServiceStart ? 2 : 1;
  const size_t maximum = lengthWidth == 1 ? 0xFF : 0xFFFF;
  if (text.size() > maximum) RefuseTooLong(what, text.size(), maximum);
  // Checked before the first byte is appended, so a refused item leaves the block as it was.
  CheckRoomFor(1 + lengthWidth + text.size());
  bytes_.push_back(item);
  for (size_t i = 0; i < lengthWidth; ++i) {
    bytes_.push_back(static_cast<unsigned char>((text.size() >> (8 * i)) & 0xFF));
  }
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  return *this;
}

TParameterBlock& TParameterBlock::AddInt32(uint8_t item, uint32_t value) {
  const bool withLength = kind_ != TBlockKind::kServiceStart;
  // Tag and four value bytes, plus a length byte outside service start blocks.
  CheckRoomFor(withLength ? 6 : 5);
  bytes_.push_back(item);
  if (withLength) bytes_.push_back(4);
  for (int shift = 0; shift < 32; shift += 8) {
    bytes_.push_back(static_cast<unsigned char>((value >> shift) & 0xFF));
  }
  return *this;
}

TParameterBlock& TParameterBlock::AddByte(uint8_t item, uint8_t value) {
  const bool withLength = kind_ != TBlockKind::kServiceStart;
  CheckRoomFor(withLength ? 3 : 2);
  bytes_.push_back(item);
  if (withLength) bytes_.push_back(1);
  bytes_.push_back(value);
  return *this;
}

TParameterBlock& TParameterBlock::AddFlag(uint8_t item) {
  const bool withLength = kind_ != TBlockKind::kServiceStart;
  CheckRoomFor(withLength ? 2 : 1);
  bytes_.push_back(item);
  if (withLength) bytes_.push_back(0);
  return *this;
}

void TParameterBlock::CheckRoomFor(size_t itemLength) const {
  const size_t length = bytes_.size() + itemLength;
  if (length > kMaxLength) {
    RefuseTooLong("Parameter block", length, kMaxLength);
  }
}

TReplyReader::TReplyReader(std::span<const unsigned char> bytes, std::string errorText)
    : bytes_(bytes), errorText_(std::move(errorText)) {}

// The tag alone does not tell how its value is laid out, so the caller lists the tags it accepts;
// one not listed fails.
TReplyItem TReplyReader::ReadItem(std::span<const TItemLayout> layouts) {
  TReplyItem item;
  item.tag = ReadByte();
  for (const TItemLayout& layout : layouts) {
    if (layout.tag != item.tag) continue;
    ReadValue(layout.value, item);
    return item;
  }
  Fail();
}

TReplyItem TReplyReader::ReadInfoItem() {
  TReplyItem item;
  item.tag = ReadByte();
  // Every tag but the end mark is taken to carry a 16-bit length and that many bytes, so a caller
  // can pass over items it does not know.
  ReadValue(item.tag == isc_info_end ? TItemValue::kNone : TItemValue::kText16, item);
  return item;
}

void TReplyReader::ReadValue(TItemValue layout, TReplyItem& item) {
  switch (layout) {
    case TItemValue::kNone:
      break;
    case TItemValue::kUInt16:
      item.number = ReadUInt16();
      break;
    case TItemValue::kUInt32:
      item.number = ReadUInt32();
      break;
    case TItemValue::kText16:
      item.bytes = ReadText16();
      break;
  }
}

void TReplyReader::Fail() const { throw EFIBClientError(errorText_); }

void TReplyReader::Need(size_t count) const {
  if (count > bytes_.size() - pos_ || pos_ > bytes_.size()) Fail();
}

uint8_t TReplyReader::ReadByte() {
  Need(1);
  return bytes_[pos_++];
}

uint16_t TReplyReader::ReadUInt16() {
  Need(2);
  uint16_t value = static_cast<uint16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
  pos_ += 2;
  return value;
}

uint32_t TReplyReader::ReadUInt32() {
  Need(4);
  uint32_t value = 0;
  // Starts at the highest byte: 10 27 00 00 gives 10000.
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes_[pos_ + static_cast<size_t>(i)];
  pos_ += 4;
  return value;
}

std::string TReplyReader::ReadText16() {
  const size_t count = ReadUInt16();
  // The length comes from the reply itself, so it is checked against the bytes left before they
  // are copied.
  Need(count);
  std::string text(reinterpret_cast<const char*>(bytes_.data() + pos_), count);
  pos_ += count;
  return text;
}

}  // namespace zarvic
