/*
 * Compares, capitalises and trims text byte by byte without consulting the locale, so the bytes of
 * accented or multibyte characters are never folded.
 */
#include "platform/ascii_text.h"

namespace zarvic {

namespace {
constexpr char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
}  // namespace

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

std::string UpperCaseAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = UpperAscii(c);
  return result;
}

namespace {
// Without the cast, bytes above 127 would be negative where char is signed and would count as
// blanks.
bool IsControlOrBlank(char c) { return static_cast<unsigned char>(c) <= 32; }
}  // namespace

// The result views the caller's characters, so it must not outlive them.
std::string_view TrimRightControls(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && IsControlOrBlank(text[end - 1])) --end;
  return text.substr(0, end);
}

std::string_view TrimControls(std::string_view text) {
  text = TrimRightControls(text);
  size_t begin = 0;
  while (begin < text.size() && IsControlOrBlank(text[begin])) ++begin;
  return text.substr(begin);
}

}  // namespace zarvic
