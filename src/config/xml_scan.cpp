/*
 * Scans the less common nodes for ScanNode and splits a start tag into attributes. ScanRareNode
 * dispatches on the byte after '<': '!' goes to ScanExclamation, which separates comments, CDATA
 * and document types, and '?' searches for "?>". Each scan returns a ScannedNode whose end is one
 * past its last byte. A text that ends inside a node yields an Unterminated node naming its kind,
 * and a '<' that opens nothing known becomes text carrying a report word. AttributeScanner keeps
 * its position between calls, so repeated Next calls walk a tag's attributes in document order.
 */
#include "config/xml_scan.h"

#include <array>
#include <cstring>

namespace Kestrilon::Config::Detail {
namespace {

constexpr size_t npos = std::string_view::npos;

// Only kind and unterminatedType are set; end stays 0.
ScannedNode Unterminated(const char* type) {
  ScannedNode node;
  node.kind = NodeKind::Unterminated;
  node.unterminatedType = type;
  return node;
}

// A '<' that opens nothing known: reported, and read as text up to the next '<'.
ScannedNode SyntaxError(std::string_view text, size_t pos, const char* word) {
  ScannedNode node;
  node.kind = NodeKind::Text;
  // Searching from pos + 1 skips the '<' itself, so the node always covers at least one byte and
  // the scan moves on; for "<!x a<b" at 0, end is 5.
  const size_t next = FindByte(text, pos + 1, '<');
  node.end = next == npos ? text.size() : next;
  node.error = word;
  node.errorOffset = pos;
  return node;
}

ScannedNode ScanDocumentType(std::string_view text, size_t pos) {
  ScannedNode node;
  node.kind = NodeKind::DocumentType;
  // Starts at the 'D'; the first '>' outside inner declarations and comments ends the node.
  size_t i = pos + 2;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '>') {
      node.end = i + 1;
      return node;
    }
    // Declarations and comments in an internal subset are skipped whole, so a '>' inside them does
    // not end the document type; only one letter is checked.
    if (c == '<' && i + 1 < text.size() && text[i + 1] == '!') {
      if (i + 2 >= text.size()) break;
      const char kind = text[i + 2];
      if (kind == 'A' || kind == 'E' || kind == 'N') {  // ATTLIST, ELEMENT/ENTITY, NOTATION
        const size_t close = FindByte(text, i + 3, '>');
        if (close == npos) break;
        i = close + 1;
        continue;
      }
      if (kind == '-' && i + 3 < text.size() && text[i + 3] == '-') {
        const size_t close = text.find("-->", i + 4);
        if (close == npos) break;
        i = close + 3;
        continue;
      }
      // Only the first unknown "<!" is recorded, and the scan carries on past it.
      if (node.error == nullptr) {
        node.error = "doctype_tag_syntax";
        node.errorOffset = i;
      }
      i += 2;
      continue;
    }
    ++i;
  }
  // Reached only when the text ends first; the recorded problem is carried over to the
  // Unterminated node.
  ScannedNode open = Unterminated("document_type");
  open.error = node.error;
  open.errorOffset = node.errorOffset;
  return open;
}

ScannedNode ScanExclamation(std::string_view text, size_t pos) {
  if (pos + 2 >= text.size()) return Unterminated("tag");
  const char c = text[pos + 2];
  if (c == '-') {
    if (pos + 3 >= text.size()) return Unterminated("comment");
    if (text[pos + 3] != '-') return SyntaxError(text, pos, "comment_tag_syntax");
    const size_t close = text.find("-->", pos + 4);
    if (close == npos) return Unterminated("comment");
    ScannedNode node;
    node.kind = NodeKind::Comment;
    node.end = close + 3;
    return node;
  }
  if (c == '[') {
    if (pos + 3 >= text.size()) return Unterminated("cdata_section");
    if (text[pos + 3] != 'C') return SyntaxError(text, pos, "cdata_section_syntax");
    const size_t close = text.find("]]>", pos + 4);
    if (close == npos) return Unterminated("cdata_section");
    ScannedNode node;
    node.kind = NodeKind::Cdata;
    node.end = close + 3;
    node.contentEnd = close;
    // Only 'C' was checked, so a short "<![C]]>" at 0 gives close 4, and the clamp makes the
    // content empty (4 to 4).
    node.contentStart = pos + 9 < close ? pos + 9 : close;  // "<![CDATA[" is 9 bytes
    return node;
  }
  if (c == 'D') return ScanDocumentType(text, pos);
  return SyntaxError(text, pos, "exclamation_tag_syntax");
}

// Byte classes of the attribute scan.
enum : uint8_t { kAttributeSpace = 1, kAttributeNameEnd = 2 };

// Whitespace both separates attributes and ends names; '/', '=', '>' and '?' only end names.
constexpr std::array<uint8_t, 256> MakeAttributeClasses() {
  std::array<uint8_t, 256> classes{};
  for (char c : {' ', '\t', '\n', '\r'})
    classes[static_cast<unsigned char>(c)] = kAttributeSpace | kAttributeNameEnd;
  for (char c : {'/', '=', '>', '?'}) classes[static_cast<unsigned char>(c)] = kAttributeNameEnd;
  return classes;
}
constexpr std::array<uint8_t, 256> kAttributeClasses = MakeAttributeClasses();

// The attributes of a start tag, one at a time in document order.
class AttributeScanner {
 public:
  // `tag` is the whole start tag, from '<' to '>'.
  explicit AttributeScanner(std::string_view tag) {
    size_t end = tag.size();
    // The closing '>' is dropped so it is never read as part of an unquoted value.
    if (end > 0 && tag[end - 1] == '>') --end;
    tag_ = tag.substr(0, end);
    // Starting past '<' and the tag name keeps the name from being listed as an attribute.
    pos_ = 1;
    while (pos_ < end && tag[pos_] != '/' && !IsXmlSpace(tag[pos_])) ++pos_;
  }

  bool Next(TagAttribute& attribute) {
    const char* data = tag_.data();
    const size_t size = tag_.size();
    for (;;) {
      SkipSpace(pos_);
      if (pos_ >= size) return false;
      const size_t nameStart = pos_;
      while (pos_ < size && (ClassOf(data[pos_]) & kAttributeNameEnd) == 0) ++pos_;
      // Stepping over one byte keeps the loop advancing on stray punctuation.
      if (pos_ == nameStart) {  // a stray '/', '=', '?' or '>'
        ++pos_;
        continue;
      }
      attribute.name = tag_.substr(nameStart, pos_ - nameStart);
      attribute.value = {};
      attribute.hasReference = false;
      size_t look = pos_;
      SkipSpace(look);
      // pos_ stays after the name, so the next call resumes there.
      if (look >= size || data[look] != '=') return true;  // a name without a value
      pos_ = look + 1;
      SkipSpace(pos_);
      const bool quoted = pos_ < size && (data[pos_] == '"' || data[pos_] == '\'');
      const char quote = quoted ? data[pos_] : 0;
      const size_t valueStart = quoted ? pos_ + 1 : pos_;
      size_t end = valueStart;
      if (quoted) {
        const void* close = std::memchr(data + valueStart, quote, size - valueStart);
        // A missing closing quote runs the value to the end of the tag.
        end = close == nullptr ? size : static_cast<size_t>(static_cast<const char*>(close) - data);
      } else {
        while (end < size && (ClassOf(data[end]) & kAttributeSpace) == 0 && data[end] != '>') ++end;
      }
      attribute.value = tag_.substr(valueStart, end - valueStart);
      attribute.hasReference = std::memchr(attribute.value.data(), '&', attribute.value.size()) != nullptr;
      // Steps past the closing quote; with none, pos_ lands beyond the end and the next call
      // answers false.
      pos_ = quoted ? end + 1 : end;
      return true;
    }
  }

 private:
  static uint8_t ClassOf(char c) { return kAttributeClasses[static_cast<unsigned char>(c)]; }
  void SkipSpace(size_t& pos) const {
    while (pos < tag_.size() && (ClassOf(tag_[pos]) & kAttributeSpace) != 0) ++pos;
  }

  std::string_view tag_;
  size_t pos_ = 0;
};


}  // namespace

ScannedNode ScanRareNode(std::string_view text, size_t pos) {
  // A '<' as the last byte.
  if (pos + 1 >= text.size()) return Unterminated("tag");
  const char c = text[pos + 1];
  if (c == '!') return ScanExclamation(text, pos);
  if (c == '?') {
    const size_t close = text.find("?>", pos + 2);
    if (close == npos) return Unterminated("processing_instruction");
    ScannedNode node;
    node.kind = NodeKind::ProcessingInstruction;
    node.end = close + 2;
    return node;
  }
  return SyntaxError(text, pos, "first_tag_syntax");
}

// Appends to whatever the vector already holds.
void ListAttributes(std::string_view tag, std::vector<TagAttribute>& attributes) {
  AttributeScanner scanner(tag);
  TagAttribute attribute;
  while (scanner.Next(attribute)) attributes.push_back(attribute);
}

}  // namespace Kestrilon::Config::Detail
