#pragma once
// Byte sequences that are not UTF-8, as a machine hands them over (a GBK comment in the hosts file, a
// document in GBK), and how an output shows them.
namespace Kestrilon::Testing {

struct MalformedUtf8 {
  const char* what;
  const char* bytes;
  const char* shown;
};

inline constexpr MalformedUtf8 kMalformedUtf8[] = {
    {"GBK text (中文)", "\xD6\xD0\xCE\xC4", "\\xD6\\xD0\\xCE\\xC4"},
    {"a lone continuation byte", "\xB2", "\\xB2"},
    {"an overlong '/'", "\xC0\xAF", "\\xC0\\xAF"},
    {"an overlong three-byte NUL", "\xE0\x80\x80", "\\xE0\\x80\\x80"},
    {"an overlong four-byte form", "\xF0\x8F\xBF\xBF", "\\xF0\\x8F\\xBF\\xBF"},
    {"a sequence cut short", "\xE4\xB8", "\\xE4\\xB8"},
    {"a four-byte sequence cut short", "\xF0\x9F\x94", "\\xF0\\x9F\\x94"},
    {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
    {"bytes that never start UTF-8", "\xFE\xFF", "\\xFE\\xFF"},
};

}  // namespace Kestrilon::Testing
