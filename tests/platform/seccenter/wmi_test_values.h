#pragma once
// Shorthands for WMI values and a sink for the messages the probes show, shared by the seccenter tests.
#include <string>
#include <utility>
#include <vector>

#include "platform/seccenter/seccenter.h"

namespace Kestrilon::Platform {

inline WmiValue UI4(uint32_t v) { return {VariantKind::UI4, v, {}}; }
inline WmiValue Text(std::u16string t) { return {VariantKind::Bstr, 0, std::move(t)}; }
inline WmiValue Bool(bool b) { return {VariantKind::Bool, b ? -1 : 0, {}}; }

struct Messages {
  std::vector<std::pair<std::u16string, std::u16string>> shown;
  ShowMessageFunction Sink() {
    return [this](std::u16string_view text, std::u16string_view caption) {
      shown.emplace_back(std::u16string(text), std::u16string(caption));
    };
  }
};

}  // namespace Kestrilon::Platform
