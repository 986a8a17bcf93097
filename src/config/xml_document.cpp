// XmlDocument: the one-pass parse into the element table, the cursor and the readers.
#include "config/xml_document.h"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <span>
#include <unordered_map>

#include "config/xml_scan.h"

namespace Kestrilon::Config {

using Detail::IsXmlSpace;
using Detail::NodeKind;
using Detail::ScanNode;
using Detail::ScannedNode;
using Detail::TagAttribute;

namespace {

constexpr uint32_t kMaxStartTagLength = (1u << 22) - 1;
constexpr uint32_t kMaxEndTagLength = (1u << 10) - 1;
constexpr size_t kReportLimit = 999;

// The parse writes each new record with plain stores, each field once: the two tag lengths share a word
// without bit fields, whose every write would read the word and write it back (about 6 % more
// instructions per element in a run of bare start tags).
struct ElementRecord {
  uint32_t start;
  uint32_t length;
  uint32_t tagLengths;  // the start tag's length in the low 22 bits, the end tag's (0 when none) above
  uint16_t level;
  uint16_t flags;
  uint32_t parent;
  uint32_t firstChild;
  uint32_t nextSibling;
  uint32_t firstAttribute;  // its attributes' place in the table's list (see AttributesOf)
};
static_assert(sizeof(ElementRecord) == 32);

constexpr uint32_t kEndTagShift = 22;
uint32_t StartTagLength(const ElementRecord& record) { return record.tagLengths & kMaxStartTagLength; }
uint32_t EndTagLength(const ElementRecord& record) { return record.tagLengths >> kEndTagShift; }

}  // namespace

// Records in blocks of 65,536 addressed by the upper and lower 16 bits of their index, so that a record
// never moves once written, however far the table grows.
struct XmlDocument::ElementTable {
  static constexpr uint32_t kBlockShift = 16;
  static constexpr uint32_t kBlockSize = 1u << kBlockShift;

  std::vector<std::unique_ptr<ElementRecord[]>> blocks;
  uint32_t count = 0;
  ElementRecord* next = nullptr;      // where Add writes, in the block the last record went into
  ElementRecord* blockEnd = nullptr;

  // The attributes of every start tag, listed by the parse in document order (its one scan of a start
  // tag finds them): element i's run from its record's firstAttribute up to the next record's, or to the
  // end of the list for the last. A value with a reference is decoded on its first read, in place.
  std::vector<TagAttribute> attributes;

  std::span<TagAttribute> AttributesOf(uint32_t index) {
    const uint32_t first = (*this)[index].firstAttribute;
    const size_t end = index + 1 < count ? (*this)[index + 1].firstAttribute : attributes.size();
    return {attributes.data() + first, end - first};
  }

  ElementRecord& operator[](uint32_t index) { return blocks[index >> kBlockShift][index & (kBlockSize - 1)]; }
  const ElementRecord& operator[](uint32_t index) const {
    return blocks[index >> kBlockShift][index & (kBlockSize - 1)];
  }

  // Empties the table down to record 0, the document, which spans the text.
  void Reset(size_t textLength) {
    count = 0;
    next = blockEnd = nullptr;
    ElementRecord& document = Add();
    document = ElementRecord{};
    document.length = static_cast<uint32_t>(textLength);
    // Configuration documents hold about one attribute per 25 bytes: reserving one per 20 means listing
    // them rarely regrows (copying the list would cost as much as listing it).
    attributes.clear();
    attributes.reserve(textLength / 20);
  }

  ~ElementTable() {
    if (!blocks.empty() && !SpareBlock()) SpareBlock() = std::move(blocks.front());
  }

  // Most documents fit one block; the thread keeps the last one freed so that parsing many small
  // documents does not allocate (and release) 2 MiB each time.
  static std::unique_ptr<ElementRecord[]>& SpareBlock() {
    thread_local std::unique_ptr<ElementRecord[]> spare;
    return spare;
  }
  static std::unique_ptr<ElementRecord[]> TakeBlock() {
    if (SpareBlock()) return std::move(SpareBlock());
    return std::make_unique_for_overwrite<ElementRecord[]>(kBlockSize);
  }

  // A new record, not yet written; returned for the caller to write every field of.
  [[gnu::always_inline]] ElementRecord& Add() {
    if (next == blockEnd) NextBlock();
    ++count;
    return *next++;
  }

  // Kept out of Add, which the parse runs once per start tag. A block is allocated uninitialised: each
  // record is written when added.
  [[gnu::noinline]] void NextBlock() {
    const size_t block = count >> kBlockShift;
    if (block == blocks.size()) blocks.push_back(TakeBlock());
    next = blocks[block].get();
    blockEnd = next + kBlockSize;
  }
};

namespace {

using Table = XmlDocument::ElementTable;

class Report {
 public:
  explicit Report(std::string& text) : text_(text) {}

  bool Full() const { return text_.size() > kReportLimit; }

  void Add(const char* word, std::initializer_list<std::pair<const char*, std::string_view>> attributes) {
    if (Full()) return;
    text_ += '<';
    text_ += word;
    for (const auto& [name, value] : attributes) {
      text_ += ' ';
      text_ += name;
      text_ += "=\"";
      AppendEscaped(value);
      text_ += '"';
    }
    text_ += "/>";
  }

 private:
  void AppendEscaped(std::string_view value) {
    // A long tag name is cut, so that one entry cannot make the report large.
    constexpr size_t kLongestValue = 64;
    if (value.size() > kLongestValue) value = value.substr(0, kLongestValue);
    for (char c : value) {
      switch (c) {
        case '&': text_ += "&amp;"; break;
        case '<': text_ += "&lt;"; break;
        case '>': text_ += "&gt;"; break;
        case '"': text_ += "&quot;"; break;
        default: text_ += c;
      }
    }
  }

  std::string& text_;
};

// An offset written as decimal text without allocating: a hostile document can report hundreds of
// thousands of problems, and all but the first few are dropped.
class Number {
 public:
  explicit Number(size_t value) {
    size_ = static_cast<size_t>(std::to_chars(digits_, digits_ + sizeof digits_, value).ptr - digits_);
  }
  operator std::string_view() const { return {digits_, size_}; }

 private:
  char digits_[24];
  size_t size_;
};

// Tag names are short: a plain loop compares them faster than a call to memcmp.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// One pass over the text that builds the element table.
class Parser {
 public:
  Parser(std::string_view text, Table& table, Report& report) : text_(text), table_(table), report_(report) {}

  bool Run() {
    table_.Reset(text_.size());
    open_.reserve(MostElements(text_.size()) + 1);
    if (text_.empty()) return false;  // an empty text: no root, nothing reported

    size_t pos = 0;
    while (pos < text_.size()) {
      const size_t firstAttribute = table_.attributes.size();
      const ScannedNode node = ScanNode(text_, pos, &table_.attributes);
      if (node.error != nullptr) Problem(node.error, {{"offset", Number(node.errorOffset)}});
      if (node.kind == NodeKind::Unterminated) {
        Problem("unterminated_tag_syntax", {{"type", node.unterminatedType}, {"offset", Number(pos)}});
        break;
      }
      if (node.kind == NodeKind::StartTag) {
        StartTag(pos, node.end, node.nameLength, node.emptyElement, firstAttribute);
      } else if (node.kind == NodeKind::EndTag) {
        EndTag(pos, node.end, node.nameLength);
      }
      pos = node.end;
    }
    if (!open_.empty()) {
      indexed_ = false;  // past the end no name is looked up: the counts need no upkeep
      CloseOff(0, text_.size());
    }

    const ElementRecord& root = table_[0];
    // These two leave the document as it is: the verdict below reads the root itself.
    if (root.firstChild == 0) {
      report_.Add("no_root_element", {});
    } else if (table_[root.firstChild].nextSibling != 0) {
      report_.Add("root_has_sibling", {});
    }
    return !illFormed_ && root.firstChild != 0 && table_[root.firstChild].nextSibling == 0;
  }

 private:
  // Kept small (16 bytes): a hostile document can hold hundreds of thousands of them open.
  // A plain struct (no member initialisers), so that the stack grows by copying bytes.
  struct OpenElement {
    uint32_t index;
    uint32_t nameStart;   // kept here: comparing names must not reach into the table
    uint32_t nameLength;
    uint32_t lastChild;   // 0 while it has none
  };

  void Problem(const char* word, std::initializer_list<std::pair<const char*, std::string_view>> attributes) {
    MarkIllFormed();
    report_.Add(word, attributes);
  }

  void MarkIllFormed() {
    illFormed_ = true;
    table_[0].flags |= kDocumentIllFormed;
  }

  // How many elements a text can hold at most (a start tag takes at least three bytes), up to a bound
  // past which the open-element stack grows as it fills: reserving that much up front means a deep
  // document never copies the stack while it grows.
  static size_t MostElements(size_t textLength) { return std::min<size_t>(textLength / 3, size_t{1} << 20); }

  // The last child so far of the open element at stack position `depth` (from 1), or of the document
  // at 0: only an open element gains children, so its stack entry keeps it.
  uint32_t& LastChildAt(size_t depth) { return depth > 0 ? open_[depth - 1].lastChild : lastTopLevel_; }

  // A tag longer than its record field can hold would leave the record pointing into the wrong bytes.
  bool Fits(size_t length, uint32_t limit, size_t pos) {
    if (length <= limit) return true;
    Problem("tag_too_long", {{"offset", Number(pos)}});
    return false;
  }

  void StartTag(size_t pos, size_t end, size_t nameLength, bool emptyElement, size_t firstAttribute) {
    const size_t tagLength = end - pos;
    const size_t depth = open_.size() + 1;
    uint32_t startTagLength = static_cast<uint32_t>(tagLength);
    if (!Fits(tagLength, kMaxStartTagLength, pos)) {
      // The record keeps the tag's first bytes only, and so do its attributes.
      startTagLength = kMaxStartTagLength;
      table_.attributes.resize(firstAttribute);
      Detail::ListAttributes(text_.substr(pos, kMaxStartTagLength), table_.attributes);
    }
    const uint32_t index = table_.count;
    const uint32_t parent = depth > 1 ? open_.back().index : 0;
    uint16_t flags = emptyElement ? kElementEmptyTag : 0;
    // Linked in as the parent's last child, with writes only: the records read nothing back.
    uint32_t& lastChild = LastChildAt(depth - 1);
    if (lastChild == 0) {
      table_[parent].firstChild = index;
      flags |= kElementFirstChild;
    } else {
      table_[lastChild].nextSibling = index;
    }
    lastChild = index;
    ElementRecord& record = table_.Add();
    record.start = static_cast<uint32_t>(pos);
    // Its start tag alone until its end tag is found; a never-closed one keeps the part of its tag the
    // record holds.
    record.length = emptyElement ? static_cast<uint32_t>(tagLength) : startTagLength;
    record.tagLengths = startTagLength;
    record.level = static_cast<uint16_t>(depth < 0xFFFF ? depth : 0xFFFF);
    record.flags = flags;
    record.parent = parent;
    record.firstChild = 0;
    record.nextSibling = 0;
    record.firstAttribute = static_cast<uint32_t>(firstAttribute);
    if (emptyElement) return;
    open_.push_back({index, static_cast<uint32_t>(pos + 1), static_cast<uint32_t>(nameLength), 0});
    if (indexed_) {
      lastLoneName_ = {};  // only an indexed search sets it
      Count(open_.size() - 1);
    }
  }

  std::string_view OpenName(const OpenElement& element) const {
    return {text_.data() + element.nameStart, element.nameLength};
  }

  void EndTag(size_t pos, size_t end, size_t nameLength) {
    const std::string_view name(text_.data() + pos + 2, nameLength);
    const size_t match = FindOpen(name);
    if (match == 0) {
      if (report_.Full()) {
        MarkIllFormed();
      } else {
        Problem("lone_end_tag", {{"tagname", name}, {"offset", Number(pos)}});
      }
      return;
    }
    CloseOff(match, pos);
    ElementRecord& record = table_[open_[match - 1].index];
    record.length = static_cast<uint32_t>(end - record.start);
    const size_t endLength = end - pos;
    const uint32_t endTagLength =
        Fits(endLength, kMaxEndTagLength, pos) ? static_cast<uint32_t>(endLength) : kMaxEndTagLength;
    record.tagLengths = StartTagLength(record) | endTagLength << kEndTagShift;
    PopTo(match - 1);
  }

  // The stack position (from 1) of the innermost open element named `name`, 0 when none is open.
  // Every element the search passes is closed off afterwards, so only a search that finds nothing could
  // cost more than the elements it removes: past a shallow stack, the count of open elements per name
  // answers that at once, and a document of any shape is judged in time proportional to its size.
  size_t FindOpen(std::string_view name) {
    constexpr size_t kShallowStack = 32;
    if (!open_.empty() && SameName(OpenName(open_.back()), name)) return open_.size();
    if (!indexed_ && open_.size() > kShallowStack) {
      CountAll();
      indexed_ = true;
    }
    if (indexed_) {
      // A run of stray end tags of one name needs one lookup: only a start tag can open that name.
      if (SameName(name, lastLoneName_)) return 0;
      const auto found = nameIds_.find(name);
      if (found == nameIds_.end() || openCounts_[found->second] == 0) {
        lastLoneName_ = name;
        return 0;
      }
    }
    size_t match = open_.size();
    while (match > 0 && !SameName(OpenName(open_[match - 1]), name)) --match;
    return match;
  }

  // Counts the open element at stack position `k` (from 0), those before it being counted already.
  void Count(size_t k) {
    const std::string_view name = OpenName(open_[k]);
    // Nested elements often share a name: they share its id without hashing the name again.
    const uint32_t id = k > 0 && SameName(OpenName(open_[k - 1]), name) ? openNameIds_[k - 1] : NameId(name);
    openNameIds_.push_back(id);
    ++openCounts_[id];
  }

  uint32_t NameId(std::string_view name) {
    const auto [entry, added] = nameIds_.try_emplace(name, static_cast<uint32_t>(openCounts_.size()));
    if (added) openCounts_.push_back(0);
    return entry->second;
  }

  // Indexes the whole stack at once.
  void CountAll() {
    openNameIds_.reserve(open_.capacity());
    for (size_t k = 0; k < open_.size(); ++k) Count(k);
  }

  void PopTo(size_t size) {
    if (indexed_) {
      for (size_t k = size; k < open_.size(); ++k) --openCounts_[openNameIds_[k]];
      openNameIds_.resize(size);
    }
    open_.resize(size);
  }

  // Marks the open elements from stack position `from` inward as never closed. Going outermost first,
  // each one's children move up to follow it under the parent of the outermost (an open element is the
  // last child of its parent, so its children append after it); every element moves at most once.
  // The last child of each but the innermost is the next one closing, which its own turn moves: in the
  // usual run of nested open elements, each record is read and written once.
  void CloseOff(size_t from, size_t closedAt) {
    const std::span<const OpenElement> closing(open_.data() + from, open_.size() - std::min(from, open_.size()));
    if (closing.empty()) return;
    MarkIllFormed();
    // The report takes the first few (it fills up long before a hostile document's hundred thousand).
    for (auto element = closing.begin(); element != closing.end() && !report_.Full(); ++element) {
      report_.Add("unended_start_tag", {{"tagname", OpenName(*element)},
                                        {"offset", Number(table_[element->index].start)},
                                        {"offset2", Number(closedAt)}});
    }
    const uint32_t parent = table_[closing.front().index].parent;
    table_[closing.front().index].flags |= kElementNeverClosed;
    for (size_t k = 0; k < closing.size(); ++k) {
      ElementRecord& record = table_[closing[k].index];
      if (k > 0) {  // it follows the one before, or that one's last child
        record.parent = parent;
        record.flags = (record.flags | kElementNeverClosed) & static_cast<uint16_t>(~kElementFirstChild);
      }
      const uint32_t first = record.firstChild;
      if (first == 0) continue;
      record.nextSibling = first;
      record.firstChild = 0;
      const uint32_t next = k + 1 < closing.size() ? closing[k + 1].index : 0;
      if (first == next) continue;
      table_[first].flags &= static_cast<uint16_t>(~kElementFirstChild);
      for (uint32_t child = first; child != next && child != 0;) {
        ElementRecord& moved = table_[child];
        moved.parent = parent;
        child = moved.nextSibling;
      }
    }
    const OpenElement& innermost = closing.back();
    LastChildAt(from) = innermost.lastChild != 0 ? innermost.lastChild : innermost.index;
    PopTo(from);
  }

  std::string_view text_;
  Table& table_;
  Report& report_;
  std::vector<OpenElement> open_;
  // Kept once `indexed_` (see FindOpen): an id for each name seen open, how many are open by id, and
  // the id of each open element's name, by its stack position.
  std::unordered_map<std::string_view, uint32_t> nameIds_;
  std::vector<uint32_t> openCounts_;
  std::vector<uint32_t> openNameIds_;
  bool indexed_ = false;
  uint32_t lastTopLevel_ = 0;  // the document's last child so far
  std::string_view lastLoneName_;  // no element of this name is open (cleared by every start tag)
  bool illFormed_ = false;
};

bool IsWhitespaceOnly(std::string_view text) {
  for (char c : text)
    if (!IsXmlSpace(c)) return false;
  return true;
}

}  // namespace

// Decoded values of the elements read since the last parse. A value without a reference is the text's
// own bytes; any other is decoded once into chunks that never move, so every view handed out stays valid.
class XmlDocument::ReadCache {
 public:
  struct Element {
    bool textRead = false;
    std::string_view text;
  };

  void Clear() {
    elements_.clear();
    chunks_.clear();
    free_ = 0;
  }

  // The element's entry; the first read after a parse sizes the table for the whole document.
  Element& ElementAt(uint32_t index, uint32_t count) {
    if (elements_.size() < count) elements_.resize(count);
    return elements_[index];
  }

  // The attribute's value, decoded on its first read.
  std::string_view Value(TagAttribute& attribute) {
    if (attribute.hasReference) {
      attribute.value = DecodeReferences(attribute.value);
      attribute.hasReference = false;  // decoded now
    }
    return attribute.value;
  }

  std::string_view Decode(std::string_view raw) {
    if (std::memchr(raw.data(), '&', raw.size()) == nullptr) return raw;
    return DecodeReferences(raw);
  }

  // `raw` holds at least one '&'.
  std::string_view DecodeReferences(std::string_view raw) {
    std::string& out = Scratch();
    AppendDecodedXmlText(raw, out);
    return Keep(out);
  }

  // An empty buffer to build a value in before it is kept.
  std::string& Scratch() {
    scratch_.clear();
    return scratch_;
  }

  std::string_view Keep(std::string_view value) {
    if (value.empty()) return {};  // no chunk needed (and none may exist yet)
    if (value.size() > free_) {
      constexpr size_t kChunkSize = 16 * 1024;
      const size_t size = value.size() > kChunkSize ? value.size() : kChunkSize;
      chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
      next_ = chunks_.back().get();
      free_ = size;
    }
    char* kept = next_;
    std::memcpy(kept, value.data(), value.size());
    next_ += value.size();
    free_ -= value.size();
    return {kept, value.size()};
  }

 private:
  std::vector<Element> elements_;  // by record index, sized on the first read after a parse
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* next_ = nullptr;
  size_t free_ = 0;
  std::string scratch_;
};

XmlDocument::XmlDocument() : table_(std::make_unique<ElementTable>()), reads_(std::make_unique<ReadCache>()) {
  table_->Reset(0);
}

XmlDocument::~XmlDocument() = default;

bool XmlDocument::Parse(std::string text) {
  text_ = std::move(text);
  reads_->Clear();
  report_.clear();
  parent_ = current_ = child_ = 0;
  if (text_.size() > std::numeric_limits<uint32_t>::max()) {
    // Offsets are 32-bit: a larger text cannot be indexed.
    text_.clear();
    table_->Reset(0);
    (*table_)[0].flags |= kDocumentIllFormed;
    Report(report_).Add("document_too_large", {});
    return false;
  }
  Report report(report_);
  return Parser(text_, *table_, report).Run();
}

bool XmlDocument::FindElement(std::string_view name) {
  const ElementTable& table = *table_;
  uint32_t candidate = current_ != 0 ? table[current_].nextSibling : table[parent_].firstChild;
  for (; candidate != 0; candidate = table[candidate].nextSibling) {
    const ElementRecord& record = table[candidate];
    if (!name.empty()) {
      // The tag name must match over its whole length and `name` must end right there.
      const std::string_view tag(text_.data() + record.start + 1, StartTagLength(record) - 1);
      if (tag.size() < name.size() || tag.compare(0, name.size(), name) != 0) continue;
      if (tag.size() > name.size()) {
        const char after = tag[name.size()];
        if (after != '>' && after != '/' && !IsXmlSpace(after)) continue;
      }
    }
    current_ = candidate;
    child_ = 0;
    return true;
  }
  return false;
}

bool XmlDocument::EnterElement() {
  if (current_ == 0) return false;
  parent_ = current_;
  current_ = child_;
  child_ = 0;
  return true;
}

bool XmlDocument::LeaveElement() {
  if (parent_ == 0) return false;
  child_ = current_;
  current_ = parent_;
  parent_ = (*table_)[parent_].parent;
  return true;
}

void XmlDocument::ResetSiblingScan() {
  current_ = 0;
  child_ = 0;
}

namespace {

using ReadCache = XmlDocument::ReadCache;

std::string_view ReadText(std::string_view text, const ElementRecord& record, ReadCache& cache) {
  if ((record.flags & kElementEmptyTag) != 0 || record.firstChild != 0) return {};
  const size_t contentStart = record.start + StartTagLength(record);
  const size_t contentEnd = record.start + record.length - EndTagLength(record);
  if (contentEnd <= contentStart) return {};
  const std::string_view content = text.substr(contentStart, contentEnd - contentStart);
  if (content.find('<') == std::string_view::npos) return cache.Decode(content);

  std::string& out = cache.Scratch();
  size_t pos = 0;
  while (pos < content.size()) {
    const ScannedNode node = ScanNode(content, pos);
    if (node.kind == NodeKind::Unterminated) break;
    if (node.kind == NodeKind::Text) {
      const std::string_view part = content.substr(pos, node.end - pos);
      if (!IsWhitespaceOnly(part)) AppendDecodedXmlText(part, out);
    } else if (node.kind == NodeKind::Cdata) {
      out.append(content.substr(node.contentStart, node.contentEnd - node.contentStart));
    }
    pos = node.end;
  }
  return cache.Keep(out);
}

}  // namespace

std::string_view XmlDocument::GetAttributeView(std::string_view name) const {
  if (current_ == 0) return {};
  for (TagAttribute& attribute : table_->AttributesOf(current_))
    if (attribute.name == name) return reads_->Value(attribute);
  return {};
}

bool XmlDocument::GetAttributeAtView(uint32_t index, std::string_view& name, std::string_view& value) const {
  if (current_ == 0) return false;
  const std::span<TagAttribute> attributes = table_->AttributesOf(current_);
  if (index >= attributes.size()) return false;
  name = attributes[index].name;
  value = reads_->Value(attributes[index]);
  return true;
}

std::string_view XmlDocument::GetTextView() const {
  if (current_ == 0) return {};
  ReadCache::Element& element = reads_->ElementAt(current_, table_->count);
  if (!element.textRead) {
    element.textRead = true;
    element.text = ReadText(text_, (*table_)[current_], *reads_);
  }
  return element.text;
}

std::string XmlDocument::GetAttribute(std::string_view name) const {
  return std::string(GetAttributeView(name));
}

bool XmlDocument::GetAttributeAt(uint32_t index, std::string& name, std::string& value) const {
  std::string_view nameView;
  std::string_view valueView;
  if (!GetAttributeAtView(index, nameView, valueView)) return false;
  name.assign(nameView);
  value.assign(valueView);
  return true;
}

std::string XmlDocument::GetText() const { return std::string(GetTextView()); }

bool XmlDocument::CurrentElement(XmlElementInfo& info) const {
  if (current_ == 0) return false;
  const ElementRecord& record = (*table_)[current_];
  info.start = record.start;
  info.length = record.length;
  info.startTagLength = StartTagLength(record);
  info.endTagLength = EndTagLength(record);
  info.level = record.level;
  info.flags = record.flags;
  return true;
}

std::string_view XmlDocument::CurrentName() const {
  if (current_ == 0) return {};
  const ElementRecord& record = (*table_)[current_];
  size_t end = record.start + 1;
  const size_t tagEnd = record.start + StartTagLength(record);
  while (end < tagEnd && text_[end] != '>' && text_[end] != '/' && !IsXmlSpace(text_[end])) ++end;
  return std::string_view(text_).substr(record.start + 1, end - record.start - 1);
}

}  // namespace Kestrilon::Config
