#pragma once
// Cutting XML text into nodes, and start tags into attributes; shared by the parse and by the reading of
// mixed content.
#include <array>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <string_view>
#include <vector>

namespace Kestrilon::Config::Detail {

enum class NodeKind : uint8_t {
  Text,
  StartTag,
  EndTag,
  Cdata,
  ProcessingInstruction,
  Comment,
  DocumentType,
  Unterminated,  // the text ended inside the node
};

struct ScannedNode {
  NodeKind kind = NodeKind::Text;
  size_t end = 0;              // one past the node's last byte
  size_t nameLength = 0;       // start and end tags: the tag name after "<" or "</"
  size_t contentStart = 0;     // CDATA: its content
  size_t contentEnd = 0;
  bool emptyElement = false;   // start tag written as <name/>
  const char* error = nullptr;         // report word of a syntax problem, if any
  size_t errorOffset = 0;
  const char* unterminatedType = nullptr;  // for Unterminated: the kind of node
};

// An attribute of a start tag as written; its value holds no quotes.
struct TagAttribute {
  std::string_view name;
  std::string_view value;
  bool hasReference = false;  // the value holds a '&', so it needs decoding
};

inline constexpr size_t kNotFound = std::string_view::npos;

inline bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Text, start tags and end tags are nearly every node of a document, so their scans are inline here
// (the parse runs them once per tag); the other kinds are scanned by ScanRareNode.

// The first `c` at or after `from`, kNotFound when there is none.
inline size_t FindByte(std::string_view text, size_t from, char c) {
  if (from >= text.size()) return kNotFound;
  const void* hit = std::memchr(text.data() + from, c, text.size() - from);
  return hit == nullptr ? kNotFound : static_cast<size_t>(static_cast<const char*>(hit) - text.data());
}

// Byte classes for the scans inside tags.
enum : uint8_t {
  kPlainByte = 0,
  kSpaceByte = 1,
  kTagCloseByte = 2,
  kSlashByte = 4,
  kEqualsByte = 8,
  kQuoteByte = 16,
  kQuestionByte = 32,  // ends an attribute name
};

constexpr std::array<uint8_t, 256> MakeTagByteClasses() {
  std::array<uint8_t, 256> classes{};
  classes[' '] = classes['\t'] = classes['\n'] = classes['\r'] = kSpaceByte;
  classes['>'] = kTagCloseByte;
  classes['/'] = kSlashByte;
  classes['='] = kEqualsByte;
  classes['"'] = classes['\''] = kQuoteByte;
  classes['?'] = kQuestionByte;
  return classes;
}
inline constexpr std::array<uint8_t, 256> kTagByteClasses = MakeTagByteClasses();

inline uint8_t TagByteClass(char c) { return kTagByteClasses[static_cast<unsigned char>(c)]; }

// A tag name runs from `pos` up to whitespace, '/' or '>'.
inline size_t NameEnd(std::string_view text, size_t pos) {
  constexpr uint8_t kNameEnd = kSpaceByte | kSlashByte | kTagCloseByte;
  while (pos < text.size() && (TagByteClass(text[pos]) & kNameEnd) == 0) ++pos;
  return pos;
}

// The '>' that ends a tag, skipping quoted attribute values (a quote right after '=' and optional
// whitespace opens one); kNotFound when the text ends first.
inline size_t TagEnd(std::string_view text, size_t pos) {
  const char* data = text.data();
  const size_t size = text.size();
  while (pos < size) {
    while (pos < size && (TagByteClass(data[pos]) & (kTagCloseByte | kQuoteByte)) == 0) ++pos;
    if (pos >= size) break;
    if (data[pos] == '>') return pos;
    // A quote: it opens a value only when '=' comes before it, whitespace aside.
    size_t back = pos;
    while (back > 0 && TagByteClass(data[back - 1]) == kSpaceByte) --back;
    if (back > 0 && data[back - 1] == '=') {
      const size_t close = FindByte(text, pos + 1, data[pos]);
      if (close == kNotFound) return kNotFound;
      pos = close;
    }
    ++pos;
  }
  return kNotFound;
}

inline size_t SkipSpace(std::string_view text, size_t pos) {
  while (pos < text.size() && TagByteClass(text[pos]) == kSpaceByte) ++pos;
  return pos;
}

// Appends the attributes of the start tag `tag` (from '<' to '>') in document order. Forgiving: a name
// without a value has an empty one, a value may go unquoted up to whitespace, and a stray '/', '=' or
// '?' is skipped.
void ListAttributes(std::string_view tag, std::vector<TagAttribute>& attributes);

// The usual start tag holds name="value" pairs (or single quotes) with optional whitespace around '='
// and between pairs. For that shape this finds the tag's '>' and its attributes in one pass, with the
// same answers as TagEnd and ListAttributes would give; `pos` is just after the tag name. Any other
// shape answers kNotFound and lists nothing, and the two scans are left to do it.
[[gnu::always_inline]] inline size_t ListPlainAttributes(std::string_view text, size_t pos,
                                                          std::vector<TagAttribute>& attributes) {
  const char* data = text.data();
  const size_t size = text.size();
  const size_t listed = attributes.size();
  for (;;) {
    pos = SkipSpace(text, pos);
    if (pos >= size) break;
    if (data[pos] == '>') return pos;
    if (data[pos] == '/') {
      if (pos + 1 < size && data[pos + 1] == '>') return pos + 1;
      break;
    }
    // A name: no whitespace, '/', '=', '>', quote or '?' (which ListAttributes reads its own way).
    const size_t nameStart = pos;
    while (pos < size && TagByteClass(data[pos]) == kPlainByte) ++pos;
    if (pos == nameStart) break;
    const size_t nameEnd = pos;
    pos = SkipSpace(text, pos);
    if (pos >= size || data[pos] != '=') break;
    pos = SkipSpace(text, pos + 1);
    if (pos >= size || TagByteClass(data[pos]) != kQuoteByte) break;
    const size_t valueStart = pos + 1;
    const size_t close = FindByte(text, valueStart, data[pos]);
    if (close == kNotFound) break;
    const std::string_view value = text.substr(valueStart, close - valueStart);
    attributes.push_back({text.substr(nameStart, nameEnd - nameStart), value,
                          std::memchr(value.data(), '&', value.size()) != nullptr});
    pos = close + 1;
  }
  attributes.resize(listed);
  return kNotFound;
}

// The bytes that may open a start tag's name: ':', '_', ASCII letters and every byte from 'a' up (which
// takes in all of UTF-8's lead bytes).
constexpr std::array<bool, 256> MakeNameStartBytes() {
  std::array<bool, 256> starts{};
  starts[':'] = starts['_'] = true;
  for (int c = 'A'; c <= 'Z'; ++c) starts[c] = true;
  for (int c = 'a'; c < 256; ++c) starts[c] = true;
  return starts;
}
inline constexpr std::array<bool, 256> kNameStartBytes = MakeNameStartBytes();

inline bool OpensStartTag(char c) { return kNameStartBytes[static_cast<unsigned char>(c)]; }

// Comments, CDATA, document types, processing instructions, a '<' at the very end and a '<' that opens
// nothing known.
ScannedNode ScanRareNode(std::string_view text, size_t pos);

// The node that starts at `pos` (pos < text.size()). With `attributes`, a start tag's attributes are
// appended to it (nothing is for a start tag the text ends in).
[[gnu::always_inline]] inline ScannedNode ScanNode(std::string_view text, size_t pos,
                                                   std::vector<TagAttribute>* attributes = nullptr) {
  ScannedNode node;
  if (text[pos] != '<') {
    const size_t next = FindByte(text, pos, '<');
    node.end = next == kNotFound ? text.size() : next;
    return node;
  }
  if (pos + 1 < text.size() && text[pos + 1] == '/') {
    const size_t nameEnd = NameEnd(text, pos + 2);
    const size_t close = TagEnd(text, nameEnd);
    if (close == kNotFound) {
      node.kind = NodeKind::Unterminated;
      node.unterminatedType = "end_tag";
      return node;
    }
    node.kind = NodeKind::EndTag;
    node.nameLength = nameEnd - (pos + 2);
    node.end = close + 1;
    return node;
  }
  if (pos + 1 < text.size() && OpensStartTag(text[pos + 1])) {
    const size_t nameEnd = NameEnd(text, pos + 1);
    size_t close = attributes == nullptr ? kNotFound : ListPlainAttributes(text, nameEnd, *attributes);
    if (close == kNotFound) {
      close = TagEnd(text, nameEnd);
      if (close == kNotFound) {
        node.kind = NodeKind::Unterminated;
        node.unterminatedType = "start_tag";
        return node;
      }
      if (attributes != nullptr) ListAttributes(text.substr(pos, close + 1 - pos), *attributes);
    }
    node.kind = NodeKind::StartTag;
    node.nameLength = nameEnd - (pos + 1);
    node.end = close + 1;
    node.emptyElement = text[close - 1] == '/';
    return node;
  }
  return ScanRareNode(text, pos);
}

}  // namespace Kestrilon::Config::Detail
