// WMI values as the program reads them: their kinds, their "KIND:VALUE" text, and the objects of a
// query's result (the same on every system; the session itself is per system).
#include <cstdint>
#include <cstdio>

#include "platform/seccenter/seccenter.h"
#include "platform/text/text.h"

namespace Kestrilon::Platform {
namespace {


struct KindName {
  VariantKind kind;
  std::u16string_view name;
};
// Parsing and formatting both search this table, so a kind missing from it formats as VT_? and
// cannot be parsed.
constexpr KindName kKindNames[] = {
    {VariantKind::Empty, u"VT_EMPTY"}, {VariantKind::Null, u"VT_NULL"}, {VariantKind::I2, u"VT_I2"},
    {VariantKind::I4, u"VT_I4"},       {VariantKind::R8, u"VT_R8"},     {VariantKind::Bstr, u"VT_BSTR"},
    {VariantKind::Bool, u"VT_BOOL"},   {VariantKind::I1, u"VT_I1"},     {VariantKind::UI1, u"VT_UI1"},
    {VariantKind::UI2, u"VT_UI2"},     {VariantKind::UI4, u"VT_UI4"},   {VariantKind::I8, u"VT_I8"},
    {VariantKind::UI8, u"VT_UI8"},     {VariantKind::Int, u"VT_INT"},   {VariantKind::UInt, u"VT_UINT"},
};

bool IsSigned(VariantKind kind) {
  return kind == VariantKind::I1 || kind == VariantKind::I2 || kind == VariantKind::I4 || kind == VariantKind::Int ||
         kind == VariantKind::I8;
}
bool IsUnsigned(VariantKind kind) {
  return kind == VariantKind::UI1 || kind == VariantKind::UI2 || kind == VariantKind::UI4 ||
         kind == VariantKind::UInt || kind == VariantKind::UI8;
}

// The bit width of an integer kind.
int Bits(VariantKind kind) {
  // Int and UInt count as 32 bits, like I4 and UI4.
  switch (kind) {
    case VariantKind::I1: case VariantKind::UI1: return 8;
    case VariantKind::I2: case VariantKind::UI2: return 16;
    case VariantKind::I8: case VariantKind::UI8: return 64;
    default: return 32;
  }
}

// The integer held in `bits` bits, sign- or zero-extended to 64.
int64_t Extend(uint64_t raw, int bits, bool isSigned) {
  // 64 bits returns early because shifting 1 left by 64 is undefined.
  if (bits == 64) return static_cast<int64_t>(raw);
  // Bits 8, signed, raw 0x80: the mask keeps 0x80, its top bit is set, so the upper 56 bits are
  // filled, giving -128; unsigned it stays 128.
  const uint64_t mask = (uint64_t{1} << bits) - 1;
  raw &= mask;
  if (isSigned && (raw >> (bits - 1)) != 0) raw |= ~mask;
  return static_cast<int64_t>(raw);
}

std::optional<uint64_t> ParseInteger(std::string_view text, bool& negative) {
  negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  int base = 10;
  // Requiring more than two characters means a bare "0x" is not a hex prefix and fails on its x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    // A digit is accepted only while value*base+digit still fits in 64 bits, so 20-digit decimals
    // above UINT64_MAX fail here.
    if (value > (UINT64_MAX - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

}  // namespace

std::optional<WmiValue> ParseWmiValue(std::u16string_view text) {
  size_t colon = text.find(u':');
  std::u16string_view kindName = text.substr(0, colon);
  std::string valueText = colon == std::u16string_view::npos ? std::string() : ToUtf8(text.substr(colon + 1));
  WmiValue value;
  bool known = false;
  for (const KindName& entry : kKindNames) {
    // Names match ignoring case, so vt_ui4:5 parses; text without a colon is all kind name with an
    // empty value.
    if (EqualsIgnoreCase(entry.name, kindName)) {
      value.kind = entry.kind;
      known = true;
    }
  }
  if (!known) return std::nullopt;
  switch (value.kind) {
    case VariantKind::Empty:
    case VariantKind::Null: return value;
    case VariantKind::Bstr:
    case VariantKind::R8: value.text = ToUtf16(valueText); return value;
    case VariantKind::Bool:
      // Accepts true/false in any case or -1/0, stored as -1 and 0; anything else, an empty value
      // included, makes the property unreadable.
      if (EqualsIgnoreCase(valueText, "true") || valueText == "-1") value.number = -1;
      else if (EqualsIgnoreCase(valueText, "false") || valueText == "0") value.number = 0;
      else return std::nullopt;
      return value;
    default: break;
  }
  bool negative = false;
  std::optional<uint64_t> magnitude = ParseInteger(valueText, negative);
  if (!magnitude) return std::nullopt;
  // Negatives wrap in 64 bits, then are cut to the kind's width: VT_UI4:-1 gives 0xFFFFFFFF,
  // VT_I2:0xFFFF gives -1, VT_UI1:300 gives 44.
  const uint64_t raw = negative ? uint64_t{0} - *magnitude : *magnitude;
  value.number = Extend(raw, Bits(value.kind), IsSigned(value.kind));
  return value;
}

std::u16string FormatWmiValue(const WmiValue& value) {
  std::u16string out = u"VT_?";
  for (const KindName& entry : kKindNames)
    if (entry.kind == value.kind) out = entry.name;
  out += u':';
  switch (value.kind) {
    case VariantKind::Empty:
    case VariantKind::Null: break;
    case VariantKind::Bstr:
    case VariantKind::R8: out += value.text; break;
    case VariantKind::Bool: out += value.number != 0 ? u"true" : u"false"; break;
    default:
      // Unsigned kinds are written in hex masked to their width, signed ones in decimal: UI1 255
      // gives VT_UI1:0xFF, both forms ParseWmiValue reads back.
      if (IsUnsigned(value.kind)) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "0x%llX", static_cast<unsigned long long>(value.number) &
                                                           (Bits(value.kind) == 64 ? ~0ull : (1ull << Bits(value.kind)) - 1));
        out += ToUtf16(buffer);
      } else {
        out += ToUtf16(std::to_string(value.number));
      }
  }
  return out;
}

HRESULT CEasyWMIObject::Get(std::u16string_view name, WmiValue& value) const {
  // Names compare ignoring case; the first match in the map's order wins.
  for (const auto& [property, held] : properties_) {
    if (EqualsIgnoreCase(property, name)) {
      value = held;
      return S_OK;
    }
  }
  return WBEM_E_NOT_FOUND;
}

bool CEasyWMIObject::GetBool(std::u16string_view name) const {
  WmiValue value;
  // True only for a Bool holding -1, which both parsers store for true.
  return Succeeded(Get(name, value)) && value.kind == VariantKind::Bool && value.number == -1;
}

int64_t CEasyWMIObject::GetProductState(const ShowMessageFunction& showMessage) const {
  WmiValue value;
  if (Failed(Get(u"productState", value))) return 0;
  // A missing productState is a silent 0; only a present non-integer value reaches showMessage.
  if (IsSigned(value.kind) || IsUnsigned(value.kind)) return value.number;  // already extended by its kind
  if (showMessage) showMessage(u"Undesired type found", u"Error type");
  return 0;
}

HRESULT WmiSession::ForEach(const std::function<void(CEasyWMIObject&)>& callback) {
  if (!results_) return E_FAIL;
  // WBEM_S_FALSE, a success code, marks a found class with no objects; E_FAIL means no successful
  // Query since the last Connect or Query.
  if (results_->empty()) return WBEM_S_FALSE;
  for (auto& properties : *results_) {
    CEasyWMIObject object(properties);
    callback(object);
  }
  return S_OK;
}

}  // namespace Kestrilon::Platform
