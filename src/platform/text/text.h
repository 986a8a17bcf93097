#pragma once
// Text conversion between the UTF-16 of the platform and script boundaries and the UTF-8 used inside.
// Conversions always use UTF-8 (code page 65001), never a locale's code page. Invalid sequences become
// U+FFFD, so a conversion never fails.
#include <string>
#include <string_view>

namespace Kestrilon::Platform {

std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view utf8);
// Appends one code point (at most U+10FFFF, no surrogate) as UTF-8.
void AppendUtf8(std::string& out, char32_t c);
// The code point of UTF-16 text at `i`, moving `i` past it (an unpaired surrogate reads as U+FFFD): for
// conversions that do more than convert in the same pass.
char32_t NextCodePoint(std::u16string_view text, size_t& i);

// Bytes from the machine (a hosts file, a configuration document, a registry export) as valid UTF-8
// for an output: every byte that is not part of a well-formed sequence is written as \xNN (two upper-case
// hexadecimal digits), so nothing is dropped or guessed and the text shows what the machine holds.
// Overlong forms, surrogates, code points above U+10FFFF and sequences cut short count as not well-formed.
// Valid text comes back unchanged.
std::string VisibleUtf8(std::string_view bytes);
bool IsValidUtf8(std::string_view bytes);

// The text up to its first null, as a Windows call that takes a null-terminated string reads it.
inline std::u16string_view UpToFirstNull(std::u16string_view text) { return text.substr(0, text.find(u'\0')); }

// ASCII-only case folding, as the registry and Windows paths compare names (good enough for the
// names the program uses; non-ASCII letters are compared exactly).
char16_t AsciiLower(char16_t c);
std::u16string AsciiLower(std::u16string_view text);
std::string AsciiLower(std::string_view text);
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// The text without spaces, tabs, carriage returns and line feeds at either end.
std::string_view TrimWhitespace(std::string_view text);

}  // namespace Kestrilon::Platform
