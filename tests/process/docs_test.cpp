// The documentation stays true to itself and to the program: every relative link of README.md
// and the pages of doc/ leads to a file of the repository and, with an anchor, to a heading of that
// file; the README links to every page of doc/; the README's options table lists exactly the
// options that `zarvic --help` lists, each on one row; and the built manual pages render without
// a warning and without raw escapes; and the troubleshooting page holds the fixed words of every
// message of the program's own ("Zarvic: ...").
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/helpers.h"
#include "support/zarvic_process.h"

namespace zarvic::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = fs::path(RepositoryRoot());
const fs::path kReadme = kRoot / "README.md";

// The lines of `text`, cut at LF, each without its line end (a CR before the LF is dropped too).
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool IsBlank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

// The documentation pages: README.md and every .md of doc/ and its folders.
std::vector<fs::path> DocumentationFiles() {
  std::vector<fs::path> files{kReadme};
  if (fs::is_directory(kRoot / "doc")) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(kRoot / "doc")) {
      if (entry.is_regular_file() && entry.path().extension() == ".md") {
        files.push_back(entry.path());
      }
    }
  }
  std::sort(files.begin() + 1, files.end());
  return files;
}

// A run of Markdown lines that is neither code nor blank (a paragraph, a list, a table, a
// heading), joined with LF, and the number of its first line.
struct TProseBlock {
  int firstLine = 0;
  std::string text;
};

// The prose blocks of a Markdown text: fenced code (``` or ~~~) and indented code blocks (lines
// indented by four blanks or a tab after a blank line or after code) are left out, since neither
// holds links nor headings.
std::vector<TProseBlock> ProseBlocks(const std::string& markdown) {
  std::vector<TProseBlock> blocks;
  std::string fence;  // the fence that opened the code block we are in; empty outside one
  bool previousBlankOrCode = true;
  TProseBlock current;
  const auto endBlock = [&] {
    if (!current.text.empty()) blocks.push_back(current);
    current = TProseBlock{};
  };
  const std::vector<std::string> lines = Lines(markdown);
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const std::string& line = lines[index];
    const std::size_t indent = line.find_first_not_of(' ');
    const std::string stripped = indent == std::string::npos ? "" : line.substr(indent);
    if (!fence.empty()) {
      if (stripped.starts_with(fence)) fence.clear();
      previousBlankOrCode = true;
      continue;
    }
    if (indent != std::string::npos && indent <= 3 &&
        (stripped.starts_with("```") || stripped.starts_with("~~~"))) {
      endBlock();
      fence = stripped.substr(0, 3);
      previousBlankOrCode = true;
      continue;
    }
    if (IsBlank(line)) {
      endBlock();
      previousBlankOrCode = true;
      continue;
    }
    if (previousBlankOrCode && (line.starts_with("    ") || line.starts_with("\t"))) {
      endBlock();
      continue;  // indented code; previousBlankOrCode stays true
    }
    if (current.text.empty()) {
      current.firstLine = static_cast<int>(index) + 1;
    } else {
      current.text += '\n';
    }
    current.text += line;
    previousBlankOrCode = false;
  }
  endBlock();
  return blocks;
}

// `text` with every code span (`...`, ``...``) replaced by as many 'x' as it is long, so that
// the brackets and parentheses inside code are not taken for links, and link texts that hold
// code still read as link texts.
std::string WithoutCodeSpans(const std::string& text) {
  std::string result = text;
  std::size_t position = 0;
  while ((position = result.find('`', position)) != std::string::npos) {
    const std::size_t ticks = result.find_first_not_of('`', position) - position;
    const std::string delimiter(ticks, '`');
    const std::size_t close = result.find(delimiter, position + ticks);
    if (close == std::string::npos) break;
    std::fill(result.begin() + static_cast<std::ptrdiff_t>(position),
              result.begin() + static_cast<std::ptrdiff_t>(close + ticks), 'x');
    position = close + ticks;
  }
  return result;
}

// The heading texts of a Markdown text, in order: ATX headings ("## Text") and setext headings
// (a line of text underlined with = or -).
std::vector<std::string> Headings(const std::string& markdown) {
  std::vector<std::string> headings;
  const std::regex atx("^ {0,3}#{1,6}(?:[ \\t]+(.*?))?(?:[ \\t]+#+)?[ \\t]*$");
  const std::regex underline("^ {0,3}(?:=+|-+)[ \\t]*$");
  for (const TProseBlock& block : ProseBlocks(markdown)) {
    const std::vector<std::string> lines = Lines(block.text);
    for (std::size_t index = 0; index < lines.size(); ++index) {
      std::smatch match;
      if (std::regex_match(lines[index], match, atx)) {
        headings.push_back(match[1]);
      } else if (index == 1 && lines.size() == 2 && std::regex_match(lines[1], underline) &&
                 !lines[0].starts_with("|")) {
        headings.push_back(lines[0]);
      }
    }
  }
  return headings;
}

// The code point that begins at text[position] (UTF-8), and the number of its bytes; a byte that
// begins no valid sequence counts as itself.
std::pair<char32_t, std::size_t> CodePointAt(const std::string& text, std::size_t position) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char first = byte(position);
  std::size_t length = first < 0x80 ? 1 : (first >> 5) == 0x6 ? 2 : (first >> 4) == 0xE ? 3 : 4;
  if (position + length > text.size()) return {first, 1};
  char32_t point = length == 1   ? first
                   : length == 2 ? first & 0x1F
                   : length == 3 ? first & 0x0F
                                 : first & 0x07;
  for (std::size_t at = 1; at < length; ++at) {
    if ((byte(position + at) & 0xC0) != 0x80) return {first, 1};
    point = (point << 6) | (byte(position + at) & 0x3F);
  }
  return {point, length};
}

// GitHub's anchor of a heading: the text as it reads (inline links by their text, backticks and
// emphasis marks gone), in small letters, blanks turned into '-', and every other character that
// is no letter, digit, '-' or '_' removed.
std::string Anchor(std::string heading) {
  heading = std::regex_replace(heading, std::regex("\\[([^\\]]*)\\]\\([^)]*\\)"), "$1");
  std::string anchor;
  for (std::size_t position = 0; position < heading.size();) {
    const auto [point, length] = CodePointAt(heading, position);
    if (point < 0x80) {
      const char c = static_cast<char>(point);
      if (std::isalnum(static_cast<unsigned char>(c))) {
        anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else if (c == ' ') {
        anchor += '-';
      } else if (c == '-' || c == '_') {
        anchor += c;
      }
    } else {
      // Letters beyond ASCII stay as they are; the punctuation and symbols of Latin-1 and the
      // general punctuation block (dashes, quotes) go like ASCII punctuation.
      const bool punctuation = (point >= 0xA0 && point <= 0xBF) || point == 0xD7 || point == 0xF7 ||
                               (point >= 0x2000 && point <= 0x206F);
      if (!punctuation) anchor += heading.substr(position, length);
    }
    position += length;
  }
  return anchor;
}

// The anchors of every heading of a Markdown file; a heading whose anchor came before gets "-1",
// "-2", ... as on GitHub.
std::set<std::string> Anchors(const fs::path& file) {
  std::set<std::string> anchors;
  std::map<std::string, int> seen;
  for (const std::string& heading : Headings(ReadBytes(file.string()))) {
    const std::string anchor = Anchor(heading);
    const int count = seen[anchor]++;
    anchors.insert(count == 0 ? anchor : anchor + "-" + std::to_string(count));
  }
  return anchors;
}

// %XX sequences decoded.
std::string PercentDecoded(const std::string& text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      result += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      result += text[i];
    }
  }
  return result;
}

struct TLink {
  fs::path file;
  int line = 0;
  std::string target;  // as written: "doc/restore.md#limits", "#exit-codes", "https://..."
};

// Every link of a Markdown file: inline links [text](target "title") and reference definitions
// [name]: target. A "](" that begins no link this reads is returned with an empty target, so that
// a link written so that this test cannot read it fails instead of going unchecked.
std::vector<TLink> Links(const fs::path& file) {
  std::vector<TLink> links;
  const std::regex inlineLink("\\[[^\\]]*\\]\\(\\s*<?([^()\\s<>]*)>?(?:\\s+\"[^\"]*\")?\\s*\\)");
  const std::regex definition("(?:^|\\n) {0,3}\\[[^\\]]+\\]:[ \\t]*<?([^\\s<>]+)>?");
  for (const TProseBlock& block : ProseBlocks(ReadBytes(file.string()))) {
    const std::string text = WithoutCodeSpans(block.text);
    const auto lineOf = [&](std::ptrdiff_t offset) {
      return block.firstLine +
             static_cast<int>(std::count(text.begin(), text.begin() + offset, '\n'));
    };
    std::set<std::ptrdiff_t> readOpenings;  // offsets of the "](" of the links read
    for (std::sregex_iterator it(text.begin(), text.end(), inlineLink), end; it != end; ++it) {
      const std::ptrdiff_t opening =
          it->position(0) + static_cast<std::ptrdiff_t>(it->str(0).find("]("));
      readOpenings.insert(opening);
      links.push_back({file, lineOf(opening), (*it)[1]});
    }
    for (std::size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 1)) {
      if (!readOpenings.contains(static_cast<std::ptrdiff_t>(at))) {
        links.push_back({file, lineOf(static_cast<std::ptrdiff_t>(at)), ""});
      }
    }
    for (std::sregex_iterator it(text.begin(), text.end(), definition), end; it != end; ++it) {
      links.push_back({file, lineOf(it->position(1)), (*it)[1]});
    }
  }
  return links;
}

bool IsRelative(const std::string& target) {
  return !std::regex_search(target, std::regex("^([A-Za-z][A-Za-z0-9+.-]*:|//)"));
}

// Empty when the relative link leads to an existing file of the repository and, with an anchor,
// to a heading of that Markdown file; else what is wrong.
std::string LinkProblem(const TLink& link) {
  if (link.target.empty()) return "a link this test cannot read (an empty target, or blanks in it)";
  const std::size_t hash = link.target.find('#');
  const std::string path = PercentDecoded(link.target.substr(0, hash));
  const std::string anchor =
      hash == std::string::npos ? "" : PercentDecoded(link.target.substr(hash + 1));
  const fs::path target =
      path.empty() ? link.file : (link.file.parent_path() / path).lexically_normal();
  const fs::path inside = target.lexically_relative(kRoot);
  if (inside.empty() || *inside.begin() == "..") return "it leads out of the repository";
  if (!fs::exists(target)) return "there is no " + inside.string();
  if (hash == std::string::npos) return "";
  if (target.extension() != ".md" || !fs::is_regular_file(target)) {
    return "an anchor into " + inside.string() + ", which is no Markdown file";
  }
  if (anchor.empty()) return "an empty anchor";
  const std::set<std::string> anchors = Anchors(target);
  if (!anchors.contains(anchor)) {
    std::string known;
    for (const std::string& a : anchors) known += "\n  #" + a;
    return inside.string() + " has no heading whose anchor is #" + anchor +
           "; its anchors:" + known;
  }
  return "";
}

TEST(DocsTest, EveryRelativeLinkLeadsToAFileAndItsHeading) {
  const std::vector<fs::path> files = DocumentationFiles();
  ASSERT_TRUE(fs::is_regular_file(kReadme)) << kReadme;
  int relative = 0;
  for (const fs::path& file : files) {
    for (const TLink& link : Links(file)) {
      if (!link.target.empty() && !IsRelative(link.target)) continue;
      ++relative;
      const std::string problem = LinkProblem(link);
      EXPECT_EQ(problem, "") << file.lexically_relative(kRoot).string() << ":" << link.line << ": ("
                             << link.target << ")";
    }
  }
  EXPECT_GT(relative, 0) << "no relative link was found: the test reads no link at all";
}

TEST(DocsTest, TheReadmeLinksToEveryDocPage) {
  std::set<fs::path> linked;
  for (const TLink& link : Links(kReadme)) {
    if (link.target.empty() || !IsRelative(link.target)) continue;
    const std::string path = PercentDecoded(link.target.substr(0, link.target.find('#')));
    if (!path.empty()) linked.insert((kRoot / path).lexically_normal());
  }
  const std::vector<fs::path> files = DocumentationFiles();
  ASSERT_GT(files.size(), 1u) << "no page in doc/";
  for (std::size_t index = 1; index < files.size(); ++index) {
    EXPECT_TRUE(linked.contains(files[index].lexically_normal()))
        << "README.md has no link to " << files[index].lexically_relative(kRoot).string();
  }
}

// The option names at the start of a text: "`-res[=FILE]`" gives -res, "`-mod=USER -pwd=X`"
// gives -mod and -pwd, "--help" gives --help.
std::vector<std::string> OptionNames(const std::string& text) {
  std::vector<std::string> names;
  const std::regex name("(?:^|[\\s`])(--?[A-Za-z][A-Za-z0-9]*)(?=[=\\[\\s`]|$)");
  for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

// The cells of a table row "| a | b |" without their blanks; empty for a line that is no row.
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  const std::size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos || line[start] != '|') return cells;
  std::string cell;
  bool inCode = false;
  for (std::size_t i = start + 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '`') inCode = !inCode;
    if (c == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (c == '|' && !inCode) {
      cells.push_back(cell);
      cell.clear();
    } else {
      cell += c;
    }
  }
  for (std::string& c : cells) {
    const std::size_t first = c.find_first_not_of(" \t");
    c = first == std::string::npos ? "" : c.substr(first, c.find_last_not_of(" \t") - first + 1);
  }
  return cells;
}

// For each option name the README's options table lists (the table whose first column is headed
// "Option"), the number of rows that name it. Empty when there is no such table.
std::map<std::string, int> ReadmeTableOptions() {
  std::map<std::string, int> rows;
  const std::vector<std::string> lines = Lines(ReadBytes(kReadme.string()));
  for (std::size_t index = 0; index + 1 < lines.size(); ++index) {
    const std::vector<std::string> header = Cells(lines[index]);
    if (header.empty() || header[0] != "Option") continue;
    for (std::size_t row = index + 2; row < lines.size(); ++row) {
      const std::vector<std::string> cells = Cells(lines[row]);
      if (cells.empty()) break;
      for (const std::string& name : OptionNames(cells[0])) ++rows[name];
    }
    break;
  }
  return rows;
}

// The option names the help's option lines begin with: "  -res[=FILE]      restore ..." gives
// -res, "  --help           show ..." gives --help. The usage lines, the lines that go on an
// option's text and the exit status lines begin otherwise.
std::set<std::string> HelpOptions(const std::string& help) {
  std::set<std::string> names;
  const std::regex optionLine("^[ \\t]+(--?[A-Za-z][A-Za-z0-9]*)(?:[=\\[ \\t].*)?$");
  for (const std::string& line : Lines(help)) {
    std::smatch match;
    if (std::regex_match(line, match, optionLine)) names.insert(match[1]);
  }
  return names;
}

TEST(DocsTest, TheReadmeOptionsTableListsExactlyTheOptionsOfTheHelp) {
  TWorkDir dir;
  const TProcessResult help = RunProgram({ZarvicBinary(), "--help"}, dir.Path());
  ASSERT_EQ(help.exitStatus, 0) << help.stderrText;
  const std::set<std::string> helpOptions = HelpOptions(help.stdoutText);
  ASSERT_FALSE(helpOptions.empty()) << "no option line in the help:\n" << help.stdoutText;

  const std::map<std::string, int> tableOptions = ReadmeTableOptions();
  ASSERT_FALSE(tableOptions.empty())
      << "README.md has no options table (a table whose first column is headed \"Option\")";

  for (const std::string& name : helpOptions) {
    EXPECT_TRUE(tableOptions.contains(name))
        << "zarvic --help lists " << name << ", the README's options table does not";
  }
  for (const auto& [name, rows] : tableOptions) {
    EXPECT_TRUE(helpOptions.contains(name))
        << "the README's options table lists " << name << ", zarvic --help does not";
    EXPECT_EQ(rows, 1) << name << " should have one row of the README's options table";
  }
}

// The manual pages as the build wrote them.
const std::vector<fs::path> kManualPages = {fs::path(ZARVIC_TEST_MAN_DIR) / "zarvic.1",
                                            fs::path(ZARVIC_TEST_MAN_DIR) / "zarvic-encode.1"};

// The first control character of `text` other than LF (a form feed where "\\f" was meant, say),
// with the number of its line; nothing when it holds none.
std::optional<std::pair<int, int>> FirstControlCharacter(const std::string& text) {
  int line = 1;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\n') {
      ++line;
    } else if (byte < 0x20 || byte == 0x7f) {
      return std::pair{line, static_cast<int>(byte)};
    }
  }
  return std::nullopt;
}

TEST(DocsTest, TheManualPagesRenderWithoutWarningsOrRawEscapes) {
  for (const fs::path& page : kManualPages) {
    SCOPED_TRACE(page.string());
    const std::string source = ReadBytes(page.string());
    ASSERT_FALSE(source.empty());
    const auto control = FirstControlCharacter(source);
    EXPECT_FALSE(control) << "line " << control->first << " holds the control character "
                          << control->second;

    // groff's every warning, on its own standard error.
    const TProcessResult checked = RunProgram({"groff", "-man", "-ww", "-z", page.string()});
    EXPECT_EQ(checked.exitStatus, 0) << checked.stderrText;
    EXPECT_EQ(checked.stderrText, "");

    // What a reader sees: no control character and no font change left raw.
    const TProcessResult shown =
        RunProgram({"man", "-l", page.string()}, "", "", kDefaultRunTimeout,
                   {"MANWIDTH=100", "MANPAGER=cat", "PAGER=cat", "LANG=C.UTF-8"});
    ASSERT_EQ(shown.exitStatus, 0) << shown.stderrText;
    EXPECT_EQ(shown.stderrText, "");
    const auto shownControl = FirstControlCharacter(shown.stdoutText);
    EXPECT_FALSE(shownControl) << "the rendered page's line " << shownControl->first
                               << " holds the control character " << shownControl->second;
    const std::regex rawFontChange(R"(\\f[BIRP(\[])");
    const std::vector<std::string> lines = Lines(shown.stdoutText);
    for (size_t at = 0; at < lines.size(); ++at) {
      EXPECT_FALSE(std::regex_search(lines[at], rawFontChange))
          << "a raw font change in the rendered page's line " << at + 1 << ": " << lines[at];
    }
  }
}

// The bytes a C++ string literal's text stands for (its escapes \r, \n, \t, \", \\ and \').
std::string LiteralText(const std::string& source) {
  std::string text;
  for (size_t at = 0; at < source.size(); ++at) {
    if (source[at] != '\\' || at + 1 == source.size()) {
      text += source[at];
      continue;
    }
    const char escaped = source[++at];
    text += escaped == 'r' ? '\r' : escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
  }
  return text;
}

// A message the program words itself, as its source builds it: the literal that begins with
// "Zarvic: " and the literals joined to it with + in the same expression (adjacent literals
// taken as one), in order; what is computed between them (a path, a reason, a number) is left
// out, and so are the two arms of a choice (`one ? "a table" : "tables"`).
struct TOwnMessage {
  std::string where;  // file:line
  std::vector<std::string> pieces;
};

std::vector<TOwnMessage> OwnMessagesIn(const fs::path& file) {
  const std::string text = ReadBytes(file.string());
  std::vector<TOwnMessage> messages;
  const std::regex literal(R"re("((?:[^"\\\n]|\\.)*)")re");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), literal);
       it != std::sregex_iterator(); ++it) {
    const std::string first = LiteralText((*it)[1].str());
    if (!first.starts_with("Zarvic: ")) continue;
    // A comment that quotes a message is not a message.
    const size_t lineStart = text.rfind('\n', static_cast<size_t>(it->position())) + 1;
    if (text.substr(lineStart, static_cast<size_t>(it->position()) - lineStart).find("//") !=
        std::string::npos) {
      continue;
    }
    TOwnMessage message;
    message.where =
        file.filename().string() + ":" +
        std::to_string(std::count(text.begin(), text.begin() + it->position(), '\n') + 1);
    // Walk on from the literal: literals at its own depth of parentheses belong to the message,
    // up to the end of the statement or the parenthesis that closes around it.
    std::string piece = first;
    // A message begun as std::string("Zarvic: ...") goes on after that parenthesis.
    const size_t start = static_cast<size_t>(it->position());
    int depth = start >= 12 && text.compare(start - 12, 12, "std::string(") == 0 ? 1 : 0;
    bool joined = true;  // the last token was a literal or a +, so a literal now belongs
    char before = '"';   // the last character outside literals that is not a blank
    for (size_t at = static_cast<size_t>(it->position() + it->length()); at < text.size();) {
      const char c = text[at];
      if (c == '"') {
        std::smatch next;
        const std::string rest = text.substr(at, 4096);
        if (!std::regex_search(rest, next, literal, std::regex_constants::match_continuous)) break;
        const std::string value = LiteralText(next[1].str());
        if (depth == 0 && before != '?' && before != ':') {
          if (before == '"') {
            piece += value;  // adjacent literals are one
          } else if (joined) {
            if (!piece.empty()) message.pieces.push_back(piece);
            piece = value;
          }
        }
        before = '"';
        at += static_cast<size_t>(next.length());
        continue;
      }
      if (c == '/' && at + 1 < text.size() && text[at + 1] == '/') {
        at = text.find('\n', at);
        if (at == std::string::npos) break;
        continue;
      }
      if (c == ';' || (c == ')' && depth == 0) || (c == ',' && depth == 0)) break;
      if (c == '(') ++depth;
      if (c == ')') --depth;
      if (!std::isspace(static_cast<unsigned char>(c))) {
        if (depth == 0) joined = c == '+';
        before = c;
      }
      ++at;
    }
    if (!piece.empty()) message.pieces.push_back(piece);
    messages.push_back(std::move(message));
  }
  return messages;
}

TEST(DocsTest, TheTroubleshootingPageHoldsEveryMessageOfTheProgramsOwn) {
  const std::string page = ReadBytes((kRoot / "doc" / "troubleshooting.md").string());
  ASSERT_FALSE(page.empty());
  // The page wraps its lines: words are compared with every run of blanks as one space.
  const auto words = [](const std::string& text) {
    return std::regex_replace(text, std::regex(R"(\s+)"), " ");
  };
  const std::string pageWords = words(page);
  std::vector<TOwnMessage> messages;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(kRoot / "src")) {
    if (entry.is_regular_file() && entry.path().extension() == ".cpp") {
      for (TOwnMessage& message : OwnMessagesIn(entry.path())) {
        messages.push_back(std::move(message));
      }
    }
  }
  ASSERT_GT(messages.size(), 20u) << "the sources' messages were not found";
  for (const TOwnMessage& message : messages) {
    for (const std::string& piece : message.pieces) {
      // Each line of a piece of several ("File not found:\r\n\r\n"), without its edges' blanks;
      // a piece of a few characters (".", "\"") says nothing of the message.
      std::istringstream lines(piece);
      for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string wanted = words(line);
        const size_t first = wanted.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        const std::string trimmed = wanted.substr(first, wanted.find_last_not_of(' ') - first + 1);
        if (trimmed.size() < 8 && !trimmed.starts_with("Zarvic:")) continue;
        EXPECT_NE(pageWords.find(trimmed), std::string::npos)
            << message.where << ": \"" << trimmed << "\" is not on doc/troubleshooting.md";
      }
    }
  }
}

}  // namespace
}  // namespace zarvic::testing
