// Windows command-line splitting (CommandLineToArgvW) and quoting.
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/process/command_line_internal.h"
#include "platform/text/text.h"

namespace Kestrilon::Platform {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// argv starts with the program path's UTF-8 text and goes on with the arguments split from rest,
// while arguments keeps rest verbatim, its leading blanks included.
ResolvedCommand MakeCommand(const std::filesystem::path& program, std::u16string_view rest) {
  ResolvedCommand command;
  command.program = program;
  const std::u8string text = program.u8string();
  command.argv.emplace_back(text.begin(), text.end());
  std::vector<std::u16string> arguments;
  SplitArgumentsAfterProgram(rest, arguments);
  for (const auto& argument : arguments) command.argv.push_back(ToUtf8(argument));
  command.arguments = std::u16string(rest);
  return command;
}

}  // namespace

// True only when the last dot comes after the last slash or backslash: "a.exe" and "d.x\a.exe"
// have one, "d.x\a" has none.
bool HasExtension(std::u16string_view name) {
  const size_t slash = name.find_last_of(u"\\/");
  const size_t dot = name.find_last_of(u'.');
  return dot != std::u16string_view::npos && (slash == std::u16string_view::npos || dot > slash);
}

// Leading blanks are dropped first. A quoted program is looked up exactly as written between its
// quotes. The result is nullopt for an empty line or when no candidate is found.
std::optional<ResolvedCommand> ResolveCommandLine(std::u16string_view commandLine) {
  while (!commandLine.empty() && IsBlank(commandLine[0])) commandLine.remove_prefix(1);
  if (commandLine.empty()) return std::nullopt;
  if (commandLine[0] == u'"') {
    std::u16string program;
    const size_t rest = SplitProgram(commandLine, &program);
    if (auto host = FindProgram(program)) return MakeCommand(*host, commandLine.substr(rest));
    return std::nullopt;
  }
  // Unquoted: try the text up to each blank in turn, "C:\Program" before "C:\Program Files\X\a.exe".
  for (size_t end = 0; end <= commandLine.size(); ++end) {
    // Only a blank or the end of the line closes a candidate, so the shortest prefix that
    // FindProgram accepts wins.
    if (end < commandLine.size() && !IsBlank(commandLine[end])) continue;
    if (auto host = FindProgram(commandLine.substr(0, end))) return MakeCommand(*host, commandLine.substr(end));
  }
  return std::nullopt;
}

// Appends to out rather than replacing it: an all-blank s appends nothing, while "" appends one
// empty argument.
void SplitArgumentsAfterProgram(std::u16string_view s, std::vector<std::u16string>& out) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  if (i == s.size()) return;
  std::u16string current;
  size_t backslashes = 0;
  int quotes = 0;  // 0 outside quotes, 1 inside; a run of three quotes makes one literal quote
  while (i < s.size()) {
    const char16_t c = s[i];
    // A blank outside quotes ends the argument, and a run of blanks counts as one. Blanks at the
    // very end add no empty argument, because the function returns before the final push.
    if (IsBlank(c) && quotes == 0) {
      out.push_back(std::move(current));
      current.clear();
      backslashes = 0;
      while (i < s.size() && IsBlank(s[i])) ++i;
      if (i == s.size()) return;
      continue;
    }
    // Backslashes are stored as they come and only counted; a following quote decides how many of
    // them remain.
    if (c == u'\\') {
      current += c;
      ++backslashes;
      ++i;
      continue;
    }
    if (c == u'"') {
      // With three backslashes before a quote, the odd branch keeps one backslash and adds a
      // literal quote.
      if (backslashes % 2 == 0) {
        // 2n backslashes and a quote: n backslashes, and the quote opens or closes.
        current.resize(current.size() - backslashes / 2);
        ++quotes;
      } else {
        // 2n+1 backslashes and a quote: n backslashes and a literal quote.
        current.resize(current.size() - backslashes / 2 - 1);
        current += u'"';
      }
      backslashes = 0;
      ++i;
      // Each further quote in the run counts on. For "a""b", the second quote makes quotes 2, and
      // the third makes 3, adding a literal quote and resetting quotes to 0. The result is a"b.
      while (i < s.size() && s[i] == u'"') {
        if (++quotes == 3) {
          current += u'"';
          quotes = 0;
        }
        ++i;
      }
      // Two quotes without a third close the quoted part, which is how "" gives an empty argument.
      if (quotes == 2) quotes = 0;
      continue;
    }
    current += c;
    backslashes = 0;
    ++i;
  }
  out.push_back(std::move(current));
}

// Returns the offset where the text after the program begins. That is past the closing quote, or
// at the first blank when unquoted (so the rest starts with that blank), or the full length when a
// quote is never closed.
size_t SplitProgram(std::u16string_view s, std::u16string* program) {
  size_t i = 0;
  if (!s.empty() && s[0] == u'"') {
    // The program ends at the next quote, whatever precedes it.
    const size_t close = s.find(u'"', 1);
    if (close == std::u16string_view::npos) {
      *program = std::u16string(s.substr(1));
      return s.size();
    }
    *program = std::u16string(s.substr(1, close - 1));
    return close + 1;
  }
  while (i < s.size() && !IsBlank(s[i])) ++i;
  *program = std::u16string(s.substr(0, i));
  return i;
}

std::vector<std::u16string> CommandLineToArgv(std::u16string_view commandLine) {
  std::vector<std::u16string> argv;
  // An empty line yields only this module's own path, in Windows form, as the program.
  if (commandLine.empty()) {
    argv.push_back(ToWindowsPath(ModuleFileName()));
    return argv;
  }
  std::u16string program;
  const size_t rest = SplitProgram(commandLine, &program);
  argv.push_back(std::move(program));
  SplitArgumentsAfterProgram(commandLine.substr(rest), argv);
  return argv;
}

// Left bare only when non-empty and free of blanks, line breaks, vertical tabs and quotes. An
// empty argument becomes "" so it survives splitting.
std::u16string QuoteArgument(std::u16string_view argument) {
  if (!argument.empty() && argument.find_first_of(u" \t\n\v\"") == std::u16string_view::npos)
    return std::u16string(argument);
  std::u16string quoted = u"\"";
  size_t backslashes = 0;
  // Backslashes are held back until the next character. Before a quote they are doubled plus one,
  // so a\"b becomes "a\\\"b" and splits back to a\"b; elsewhere they go out unchanged.
  for (const char16_t c : argument) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') {
      quoted.append(backslashes * 2 + 1, u'\\');
    } else {
      quoted.append(backslashes, u'\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, u'\\');  // doubled, so the closing quote stays a quote
  quoted += u'"';
  return quoted;
}

std::u16string BuildCommandLine(const std::vector<std::u16string>& arguments) {
  std::u16string line;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i == 0) {
      // The program's rule has no escapes: quotes around it when it holds a blank or is empty.
      const std::u16string& program = arguments[0];
      const bool quote = program.empty() || program.find_first_of(u" \t") != std::u16string::npos;
      line += quote ? u"\"" + program + u"\"" : program;
    } else {
      // A single space separates arguments; SplitArgumentsAfterProgram skips blanks before each
      // one.
      line += u' ';
      line += QuoteArgument(arguments[i]);
    }
  }
  return line;
}

}  // namespace Kestrilon::Platform
