/*
 * Converts ScriptValues to and from JSON in two forms. EncodeValue gives the bare JSON of a value
 * and loses its kind. EncodeTagged writes a bare value only where DecodeTagged would read it back
 * as the same kind, and otherwise writes {"kind": name, "value": ...}. DecodeTagged maps bare JSON
 * by its own type and passes tagged objects to DecodeExplicit, which checks each kind's range.
 * Non-finite reals travel as strings inside a tagged VT_R8, and DumpJson repairs invalid UTF-8
 * before printing.
 */
#include "host/script_json.h"

#include <cmath>
#include <limits>

#include "platform/text/text.h"

namespace Kestrilon::UI {
namespace {

using json = nlohmann::ordered_json;

// The only table behind KindName and KindFromName. A kind not listed here is named VT_UNKNOWN and
// cannot be decoded.
constexpr std::pair<VarType, std::string_view> kKindNames[] = {
    {VT_EMPTY, "VT_EMPTY"}, {VT_NULL, "VT_NULL"}, {VT_I4, "VT_I4"},     {VT_R8, "VT_R8"},   {VT_BSTR, "VT_BSTR"},
    {VT_DISPATCH, "VT_DISPATCH"}, {VT_BOOL, "VT_BOOL"}, {VT_UI4, "VT_UI4"}, {VT_INT, "VT_INT"},
};

// Leaves error untouched when it is null, and returns false so callers can write return Fail(...).
bool Fail(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return false;
}

// An integer JSON number within [low, high].
bool IntegerIn(const json& j, int64_t low, int64_t high, int64_t& out) {
  // Unsigned is tested first because nlohmann also counts an unsigned number as an integer. This
  // way 4294967295 checked against the int32 range fails here instead of being read as an int64.
  if (j.is_number_unsigned()) {
    uint64_t u = j.get<uint64_t>();
    if (u > static_cast<uint64_t>(high)) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  if (j.is_number_integer()) {
    int64_t v = j.get<int64_t>();
    if (v < low || v > high) return false;
    out = v;
    return true;
  }
  if (j.is_number_float()) {  // 5.0 written by a script for an integer
    double d = j.get<double>();
    // The range test is negated so that NaN, which fails every comparison, is rejected. For
    // example, 5.0 gives 5, while 5.5 fails, and so does 3e9 against the int32 range.
    if (!(d >= static_cast<double>(low) && d <= static_cast<double>(high)) || std::floor(d) != d) return false;
    out = static_cast<int64_t>(d);
    return true;
  }
  return false;
}

// JSON numbers cannot hold NaN or the infinities, so these become strings.
json EncodeReal(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  return d;
}

// Accepts any JSON number, integers included, but only those three exact strings.
bool DecodeReal(const json& j, double& out) {
  if (j.is_number()) {
    out = j.get<double>();
    return true;
  }
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    if (s == "NaN") out = std::numeric_limits<double>::quiet_NaN();
    else if (s == "Infinity") out = std::numeric_limits<double>::infinity();
    else if (s == "-Infinity") out = -std::numeric_limits<double>::infinity();
    else return false;
    return true;
  }
  return false;
}

bool DecodeExplicit(VarType kind, const json& object, ScriptValue& value, std::string* error) {
  // A missing "value" is read as JSON null. So {"kind":"VT_BSTR"} gives a null string, and the
  // integer kinds report their error.
  const bool hasValue = object.contains("value");
  const json none;
  const json& v = hasValue ? object.at("value") : none;
  int64_t n = 0;
  switch (kind) {
    // Any "value" is ignored for VT_EMPTY and VT_NULL.
    case VT_EMPTY: value = ScriptValue(); return true;
    case VT_NULL: value = ScriptValue::Null(); return true;
    case VT_I4:
    case VT_INT:
      if (!IntegerIn(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), n))
        return Fail(error, KindName(kind) + " needs an integer in 32-bit range");
      value = kind == VT_I4 ? ScriptValue::I4(static_cast<int32_t>(n)) : ScriptValue::Int(static_cast<int32_t>(n));
      return true;
    case VT_UI4:
      if (!IntegerIn(v, 0, std::numeric_limits<uint32_t>::max(), n))
        return Fail(error, "VT_UI4 needs an integer from 0 to 4294967295");
      value = ScriptValue::UI4(static_cast<uint32_t>(n));
      return true;
    case VT_R8: {
      double d = 0;
      if (!DecodeReal(v, d)) return Fail(error, "VT_R8 needs a number");
      value = ScriptValue::R8(d);
      return true;
    }
    case VT_BOOL:
      if (v.is_boolean()) {
        value = ScriptValue::Bool(v.get<bool>());
        return true;
      }
      // A number keeps its raw 16-bit value: {"kind":"VT_BOOL","value":1} is stored as 1, not
      // VARIANT_TRUE, and EncodeValue writes it back as 1.
      if (!IntegerIn(v, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max(), n))
        return Fail(error, "VT_BOOL needs true, false or a 16-bit integer");
      value = ScriptValue::BoolRaw(static_cast<int16_t>(n));
      return true;
    case VT_BSTR:
      if (v.is_null()) {
        value = ScriptValue::NullString();
        return true;
      }
      if (!v.is_string()) return Fail(error, "VT_BSTR needs a string or null");
      value = ScriptValue::String(Platform::ToUtf16(v.get_ref<const std::string&>()));
      return true;
    default:
      return Fail(error, KindName(kind) + " has no JSON form");
  }
}

}  // namespace

std::string KindName(VarType kind) {
  for (const auto& [k, name] : kKindNames)
    if (k == kind) return std::string(name);
  return "VT_UNKNOWN";
}

std::optional<VarType> KindFromName(std::string_view name) {
  for (const auto& [k, n] : kKindNames)
    if (n == name) return k;
  return std::nullopt;
}

// VT_I4 and VT_INT both write the signed number, so the kind is lost. VT_EMPTY, VT_NULL,
// VT_DISPATCH and unknown kinds all become null.
json EncodeValue(const ScriptValue& value) {
  switch (value.Kind()) {
    case VT_I4:
    case VT_INT: return value.AsI4();
    case VT_UI4: return value.AsUI4();
    case VT_R8: return EncodeReal(value.AsR8());
    case VT_BOOL:
      if (value.BoolValue() == VARIANT_TRUE) return true;
      if (value.BoolValue() == VARIANT_FALSE) return false;
      return value.BoolValue();
    case VT_BSTR:
      if (value.IsNullString()) return nullptr;
      return Platform::ToUtf8(value.AsString());
    default: return nullptr;
  }
}

json EncodeTagged(const ScriptValue& value) {
  switch (value.Kind()) {
    // Bare null decodes back to VT_EMPTY, so VT_NULL has to be tagged.
    case VT_EMPTY: return nullptr;
    // A bare integer decodes as VT_I4, so VT_INT and VT_UI4 fall through to the tagged form.
    case VT_I4: return value.AsI4();
    case VT_BSTR:
      if (!value.IsNullString()) return EncodeValue(value);
      break;
    case VT_BOOL:
      if (value.BoolValue() == VARIANT_TRUE || value.BoolValue() == VARIANT_FALSE) return EncodeValue(value);
      break;
    case VT_R8: {
      // A plain number decodes as VT_R8 only when it is written as a real number.
      double d = value.AsR8();
      // For example, 2.5 is written bare, while 2.0, NaN and the infinities are written tagged.
      if (std::isfinite(d) && std::floor(d) != d) return d;
      break;
    }
    default: break;
  }
  json tagged = {{"kind", KindName(value.Kind())}};
  // VT_NULL and VT_DISPATCH carry only the kind, such as {"kind":"VT_NULL"}. A tagged VT_DISPATCH
  // fails to decode as having no JSON form.
  if (value.Kind() != VT_NULL && value.Kind() != VT_DISPATCH) tagged["value"] = EncodeValue(value);
  return tagged;
}

bool DecodeTagged(const json& j, ScriptValue& value, std::string* error) {
  if (j.is_null()) {
    value = ScriptValue();
    return true;
  }
  if (j.is_boolean()) {
    value = ScriptValue::Bool(j.get<bool>());
    return true;
  }
  if (j.is_string()) {
    value = ScriptValue::String(Platform::ToUtf16(j.get_ref<const std::string&>()));
    return true;
  }
  // An integer outside the int32 range falls back to VT_R8; for example, 3000000000 decodes as a
  // real.
  if (j.is_number_integer() || j.is_number_unsigned()) {
    int64_t n = 0;
    if (IntegerIn(j, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), n))
      value = ScriptValue::I4(static_cast<int32_t>(n));
    else
      value = ScriptValue::R8(j.get<double>());
    return true;
  }
  if (j.is_number_float()) {
    value = ScriptValue::R8(j.get<double>());
    return true;
  }
  if (j.is_object()) {
    auto kindIt = j.find("kind");
    if (kindIt == j.end() || !kindIt->is_string())
      return Fail(error, "an object needs \"kind\" with a kind name such as \"VT_UI4\"");
    // Only "kind" and "value" may appear, so a misspelt member is an error instead of being taken
    // as a missing value.
    for (const auto& [key, _] : j.items())
      if (key != "kind" && key != "value") return Fail(error, "unexpected member \"" + key + "\"");
    auto kind = KindFromName(kindIt->get_ref<const std::string&>());
    if (!kind) return Fail(error, "unknown kind \"" + kindIt->get<std::string>() + "\"");
    return DecodeExplicit(*kind, j, value, error);
  }
  // Arrays, and any JSON type not handled above, are rejected.
  return Fail(error, "an array is no script value");
}

namespace {
// Makes every string and member name of `j` valid UTF-8 where it is not.
void MakeVisible(json& j) {
  // A string is replaced only when it is invalid, so valid text stays untouched.
  if (j.is_string()) {
    auto& text = j.get_ref<std::string&>();
    if (!Platform::IsValidUtf8(text)) text = Platform::VisibleUtf8(text);
  } else if (j.is_array()) {
    for (json& element : j) MakeVisible(element);
  } else if (j.is_object()) {
    bool namesValid = true;
    // Every value is repaired. The names are only checked in this pass, because an object's name
    // cannot be changed in place.
    for (auto member = j.begin(); member != j.end(); ++member) {
      namesValid = namesValid && Platform::IsValidUtf8(member.key());
      MakeVisible(member.value());
    }
    if (!namesValid) {
      // The rebuild keeps the member order. If two names turn into the same visible text, they
      // become one member holding the later value.
      json renamed = json::object();
      for (auto member = j.begin(); member != j.end(); ++member)
        renamed[Platform::VisibleUtf8(member.key())] = std::move(member.value());
      j = std::move(renamed);
    }
  }
}
}  // namespace

// j is taken by value, so the repair works on a copy and leaves the caller's JSON unchanged. With
// its default error handler, dump throws on invalid UTF-8.
std::string DumpJson(json j, int indent) {
  MakeVisible(j);
  return j.dump(indent);
}

}  // namespace Kestrilon::UI
