// Replies of the server's service manager, which arrive in a fixed-size buffer whose content the
// server decides: the version reply, the user list, one output line, the replies to the database
// and statement information requests, the bounds-checked reader underneath them, and the texts
// built from what they return (delimited report lists, the ODS line).
//
// Input: the bytes of a reply buffer. Every parser reads the whole input; the first byte decides
// which of them gets past its item check. The same bytes, cut at LF, are also statistics lines
// and report list entries.
#include <ibase.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/fib_errors.h"
#include "db/info_replies.h"
#include "db/parameter_block.h"
#include "db/service_attachment.h"
#include "fuzz_check.h"
#include "platform/ascii_text.h"
#include "services/info_report.h"
#include "services/user_maintenance.h"

namespace zarvic::fuzz {
namespace {

constexpr const char* kUnexpectedReply = "Unexpected Output buffer value";
constexpr size_t kMaxLines = 64;

using TBytes = std::span<const unsigned char>;

bool Holds(TBytes reply, std::string_view text) {
  const std::string_view bytes(reinterpret_cast<const char*>(reply.data()), reply.size());
  return bytes.find(text) != std::string_view::npos;
}

// The parsers refuse a reply they cannot read with exactly this error and nothing else.
void CheckRefusal(const EFIBClientError& error) {
  ZARVIC_FUZZ_CHECK(error.Message() == kUnexpectedReply);
}

void CheckVersionReply(TBytes reply) {
  try {
    const std::string version = ParseServerVersionReply(reply);
    // Three items of at least three bytes each (item and a two-byte length, or more).
    ZARVIC_FUZZ_CHECK(reply.size() >= 9);
    ZARVIC_FUZZ_CHECK(Holds(reply, version));
  } catch (const EFIBClientError& error) {
    CheckRefusal(error);
  }
}

std::optional<std::vector<TUserRecord>> CheckUserListReply(TBytes reply) {
  try {
    std::vector<TUserRecord> users = ParseUserListReply(reply);
    // Item, length, end mark; per user four text items (item and length) and two integers.
    ZARVIC_FUZZ_CHECK(reply.size() >= 4 + users.size() * (4 * 3 + 2 * 5));
    for (const TUserRecord& user : users) {
      for (const std::string* text :
           {&user.userName, &user.firstName, &user.middleName, &user.lastName}) {
        ZARVIC_FUZZ_CHECK(Holds(reply, *text));
      }
    }
    return users;
  } catch (const EFIBClientError& error) {
    CheckRefusal(error);
    return std::nullopt;
  }
}

void CheckOutputLineReply(TBytes reply) {
  std::string line = "left over from an earlier call";
  try {
    const TLineReply kind = ParseOutputLineReply(reply, line);
    ZARVIC_FUZZ_CHECK(reply.size() >= 3 && reply[0] == isc_info_svc_line);
    ZARVIC_FUZZ_CHECK((kind == TLineReply::kLine) == !line.empty());
    ZARVIC_FUZZ_CHECK(line.size() + 3 <= reply.size());
    ZARVIC_FUZZ_CHECK(
        std::string_view(reinterpret_cast<const char*>(reply.data()) + 3, line.size()) == line);
    if (kind != TLineReply::kLine) ZARVIC_FUZZ_CHECK(reply.size() >= 4);
  } catch (const EFIBClientError& error) {
    CheckRefusal(error);
  }
  // Asked whether the server wants input too: the same line, and the end only when it wants none.
  std::string sameLine = "left over from an earlier call";
  std::uint32_t wanted = 7;
  try {
    const TLineReply kind = ParseOutputLineReply(reply, sameLine, &wanted);
    ZARVIC_FUZZ_CHECK(reply.size() >= 4 && reply[0] == isc_info_svc_line);
    ZARVIC_FUZZ_CHECK((kind == TLineReply::kLine) == !sameLine.empty());
    if (kind == TLineReply::kEnd) ZARVIC_FUZZ_CHECK(wanted == 0);
  } catch (const EFIBClientError& error) {
    CheckRefusal(error);
  }
}

uint32_t LittleEndian(TBytes bytes, size_t at, size_t count) {
  uint32_t value = 0;
  for (size_t i = count; i-- > 0;) value = (value << 8) | bytes[at + i];
  return value;
}

void CheckDialectReply(TBytes reply) {
  try {
    const unsigned short dialect = ParseDialectReply(reply);
    ZARVIC_FUZZ_CHECK(dialect <= 0xFF);
    if (dialect != SQL_DIALECT_V5) {
      // Only a dialect item's first value byte sets it.
      bool found = false;
      for (size_t at = 0; at + 3 < reply.size() && !found; ++at) {
        found = reply[at] == isc_info_db_sql_dialect && reply[at + 3] == dialect;
      }
      ZARVIC_FUZZ_CHECK(found);
    }
  } catch (const EFIBClientError& error) {
    CheckRefusal(error);
  }
}

void CheckStatementTypeReply(TBytes reply) {
  try {
    const int type = ParseStatementTypeReply(reply);
    // The item first, a length of one to four bytes, the value.
    ZARVIC_FUZZ_CHECK(reply.size() >= 4 && reply[0] == isc_info_sql_stmt_type);
    const size_t length = LittleEndian(reply, 1, 2);
    ZARVIC_FUZZ_CHECK(length >= 1 && length <= 4 && 3 + length <= reply.size());
    ZARVIC_FUZZ_CHECK(static_cast<uint32_t>(type) == LittleEndian(reply, 3, length));
  } catch (const EFIBClientError& error) {
    CheckRefusal(error);
  }
}

// An item read that succeeded took its tag and the value its layout gives, nothing more.
void CheckItem(TBytes reply, size_t before, size_t after, const TReplyItem& item,
               TItemValue layout) {
  ZARVIC_FUZZ_CHECK(item.tag == reply[before]);
  switch (layout) {
    case TItemValue::kNone:
      ZARVIC_FUZZ_CHECK(after == before + 1);
      break;
    case TItemValue::kUInt16:
      ZARVIC_FUZZ_CHECK(after == before + 3 && item.number == LittleEndian(reply, before + 1, 2));
      break;
    case TItemValue::kUInt32:
      ZARVIC_FUZZ_CHECK(after == before + 5 && item.number == LittleEndian(reply, before + 1, 4));
      break;
    case TItemValue::kText16:
      ZARVIC_FUZZ_CHECK(after == before + 3 + item.bytes.size());
      ZARVIC_FUZZ_CHECK(item.bytes.size() == LittleEndian(reply, before + 1, 2));
      ZARVIC_FUZZ_CHECK(item.bytes ==
                        std::string_view(reinterpret_cast<const char*>(reply.data()) + before + 3,
                                         item.bytes.size()));
      break;
  }
}

// Walks the reply item by item, each read chosen by the tag byte it starts at: an information
// item, an item of a layout the tag itself picks, or a tag the layouts do not know. Every read
// either returns exactly the bytes at its position or refuses, and the position never passes the
// end.
void CheckReader(TBytes reply) {
  TReplyReader reader(reply, "reader refused");
  for (int step = 0; step < 256 && !reader.AtEnd(); ++step) {
    const size_t before = reader.Position();
    ZARVIC_FUZZ_CHECK(before < reply.size());
    const uint8_t tag = reply[before];
    try {
      // Each read first, then the expectation: only a read that succeeded has bytes to compare.
      switch (tag % 3) {
        case 0: {
          const TReplyItem item = reader.ReadInfoItem();
          CheckItem(reply, before, reader.Position(), item,
                    item.tag == isc_info_end ? TItemValue::kNone : TItemValue::kText16);
          break;
        }
        case 1: {
          const auto layout = static_cast<TItemValue>((tag / 3) % 4);
          const TItemLayout layouts[] = {{static_cast<uint8_t>(tag + 1), TItemValue::kNone},
                                         {tag, layout}};
          const TReplyItem item = reader.ReadItem(layouts);
          CheckItem(reply, before, reader.Position(), item, layout);
          break;
        }
        default: {
          const TItemLayout layouts[] = {{static_cast<uint8_t>(tag + 1), TItemValue::kText16}};
          reader.ReadItem(layouts);
          ContractBroken("an unknown tag was read", __FILE__, __LINE__);
        }
      }
    } catch (const EFIBClientError& error) {
      ZARVIC_FUZZ_CHECK(error.Message() == "reader refused");
      ZARVIC_FUZZ_CHECK(reader.Position() <= reply.size());
      return;
    }
    ZARVIC_FUZZ_CHECK(reader.Position() <= reply.size());
    ZARVIC_FUZZ_CHECK(reader.AtEnd() == (reader.Position() == reply.size()));
  }
}

// Reads a delimited text back: entries between commas, a quoted entry with its inner quotes
// doubled. Nothing when the text is not in that form.
std::optional<TTextList> ReadDelimited(std::string_view text) {
  TTextList list;
  if (text.empty()) return list;
  size_t pos = 0;
  for (;;) {
    std::string entry;
    if (pos < text.size() && text[pos] == '"') {
      ++pos;
      for (;;) {
        if (pos >= text.size()) return std::nullopt;
        if (text[pos] == '"') {
          if (pos + 1 < text.size() && text[pos + 1] == '"') {
            entry += '"';
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        entry += text[pos++];
      }
    } else {
      while (pos < text.size() && text[pos] != ',') {
        if (text[pos] == '"') return std::nullopt;
        entry += text[pos++];
      }
    }
    list.push_back(std::move(entry));
    if (pos == text.size()) return list;
    if (text[pos] != ',') return std::nullopt;
    ++pos;
  }
}

// The report's lists must read back as the entries they were made of, whatever the server put
// into a user name.
void CheckDelimited(const TTextList& list) {
  const std::string text = DelimitedText(list);
  const auto back = ReadDelimited(text);
  ZARVIC_FUZZ_CHECK(back.has_value());
  ZARVIC_FUZZ_CHECK(*back == list);
}

void CheckOdsLine(const std::string& line) {
  const std::string ods = OdsVersionOf(line);
  ZARVIC_FUZZ_CHECK(TrimControls(ods) == ods);
  const size_t phrase = line.find("ODS version");
  const std::string_view after = phrase == std::string::npos
                                     ? std::string_view(line)
                                     : std::string_view(line).substr(phrase + 11);
  ZARVIC_FUZZ_CHECK(after.find(ods) != std::string_view::npos);
}

TTextList CutAtLf(std::string_view text) {
  TTextList lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos || lines.size() >= kMaxLines) return lines;
    start = end + 1;
  }
}

}  // namespace
}  // namespace zarvic::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvic;
  using namespace zarvic::fuzz;
  const TBytes reply(data, size);
  try {
    CheckVersionReply(reply);
    CheckOutputLineReply(reply);
    CheckDialectReply(reply);
    CheckStatementTypeReply(reply);
    CheckReader(reply);
    if (const auto users = CheckUserListReply(reply)) {
      TUserLists lists;
      for (const TUserRecord& user : *users) {
        lists.names.push_back(user.userName);
        lists.details.push_back(UserDetailLine(user));
      }
      CheckDelimited(lists.names);
      CheckDelimited(lists.details);
    }
    const TTextList lines = CutAtLf(AsText(data, size));
    CheckDelimited(lines);
    for (const std::string& line : lines) CheckOdsLine(line);
  } catch (const std::exception& error) {
    UnexpectedException(error, __FILE__, __LINE__);
  }
  return 0;
}
