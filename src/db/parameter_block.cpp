#include "db/parameter_block.h"

#include "db/fib_errors.h"

namespace zarvic {

namespace {

[[noreturn]] void RefuseLength(std::string_view what, size_t length, size_t maximum) {
  throw EFIBClientError(std::string(what) + " too long: " + std::to_string(length) +
                        " bytes where at most " + std::to_string(maximum) + " fit.");
}

}  // namespace

void CheckUserNameLength(std::string_view userName, size_t maximum) {
  if (userName.size() > maximum) RefuseLength("User name", userName.size(), maximum);
}

TParameterBlock& TParameterBlock::AddByte(uint8_t value) {
  bytes_.push_back(value);
  return *this;
}

TParameterBlock& TParameterBlock::AddText8(uint8_t item, std::string_view text,
                                           std::string_view what) {
  if (text.size() > 0xFF) RefuseLength(what, text.size(), 0xFF);
  bytes_.push_back(item);
  bytes_.push_back(static_cast<unsigned char>(text.size()));
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  return *this;
}

TParameterBlock& TParameterBlock::AddText16(uint8_t item, std::string_view text,
                                            std::string_view what) {
  if (text.size() > 0xFFFF) RefuseLength(what, text.size(), 0xFFFF);
  bytes_.push_back(item);
  bytes_.push_back(static_cast<unsigned char>(text.size() & 0xFF));
  bytes_.push_back(static_cast<unsigned char>(text.size() >> 8));
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  return *this;
}

TParameterBlock& TParameterBlock::AddInt32(uint8_t item, uint32_t value) {
  bytes_.push_back(item);
  for (int shift = 0; shift < 32; shift += 8) {
    bytes_.push_back(static_cast<unsigned char>((value >> shift) & 0xFF));
  }
  return *this;
}

unsigned short TParameterBlock::Length() const {
  if (bytes_.size() > 0xFFFF) {
    throw EFIBClientError("Parameter block too long: " + std::to_string(bytes_.size()) +
                          " bytes where at most 65535 fit.");
  }
  return static_cast<unsigned short>(bytes_.size());
}

TReplyReader::TReplyReader(std::span<const unsigned char> bytes, std::string errorText)
    : bytes_(bytes), errorText_(std::move(errorText)) {}

void TReplyReader::Fail() const { throw EFIBClientError(errorText_); }

void TReplyReader::Need(size_t count) const {
  if (count > bytes_.size() - pos_ || pos_ > bytes_.size()) Fail();
}

uint8_t TReplyReader::PeekByte() const {
  Need(1);
  return bytes_[pos_];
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
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes_[pos_ + static_cast<size_t>(i)];
  pos_ += 4;
  return value;
}

std::string TReplyReader::ReadText16() { return ReadBytes(ReadUInt16()); }

std::string TReplyReader::ReadBytes(size_t count) {
  Need(count);
  std::string text(reinterpret_cast<const char*>(bytes_.data() + pos_), count);
  pos_ += count;
  return text;
}

}  // namespace zarvic
