// "cfca": the CFCA certificate chain in the user's "ROOT" and "CA" stores. The group has no entries; the
// check and repair work on the whole chain, which the program carries (cfca_chain.h).
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "engine/cfca_chain.h"
#include "engine/engine.h"
#include "engine/item_classes.h"
#include "engine/repair_journal.h"
#include "platform/bytes/bytes.h"
#include "platform/certstore/certstore.h"
#include "platform/text/text.h"

namespace Kestrilon::Assistant {
namespace {

// One certificate of the chain: the organisation it is known by and the store it belongs in.
struct ChainLink {
  std::u16string_view organization;
  std::u16string_view store;
};

// In the order of cfca_chain.h: checked and installed root first.
constexpr ChainLink kChain[] = {
    {u"CFCA Root CA", u"ROOT"},
    {u"CFCA Policy CA", u"CA"},
    {u"CFCA Operation CA", u"CA"},
    {u"CFCA Operation CA1", u"CA"},
    {u"CFCA Operation CA2", u"CA"},
};

using ChainPresence = std::array<bool, std::size(kChain)>;

// Which links of the chain are in their stores. Each store is read once, not once per link: opening a
// system store is what costs (a tenth of a second and more under Wine).
ChainPresence LinksPresent() {
  ChainPresence present{};
  std::u16string_view readStore;
  std::vector<std::u16string> organizations;
  for (size_t i = 0; i < std::size(kChain); ++i) {
    if (kChain[i].store != readStore) {
      readStore = kChain[i].store;
      organizations = Platform::StoreOrganizations(readStore);
    }
    present[i] = std::find(organizations.begin(), organizations.end(), kChain[i].organization) != organizations.end();
  }
  return present;
}

class CheckFixCFCA final : public ICheckFix {
 public:
  int32_t CheckBegin() override {
    checked_ = LinksPresent();
    return std::find(checked_->begin(), checked_->end(), false) == checked_->end() ? kPass : kFail;
  }

  int32_t CheckEntry(const ConfigEntry&) override { return kNotSupported; }

  // The subjects of the chain's certificates missing from their stores, as the check before found them:
  // reading the stores again would cost as much as the check. Without a check since the last repair,
  // they are read now.
  Finding DescribeBegin() override {
    const auto der = CfcaChainDer();
    const ChainPresence present = checked_ ? *checked_ : LinksPresent();
    Finding finding;
    for (size_t i = 0; i < std::size(kChain); ++i) {
      if (present[i]) continue;
      const auto details = Platform::DescribeCertificate(Platform::DerCertificate(der[i].begin(), der[i].end()));
      const std::u16string subject = details ? details->subject : u"O=" + std::u16string(kChain[i].organization);
      if (!finding.found.empty()) finding.found += "; ";
      finding.found += "missing from " + Platform::ToUtf8(kChain[i].store) + ": " + Platform::ToUtf8(subject);
    }
    if (!finding.found.empty()) finding.wanted = "the CFCA chain in the ROOT and CA stores";
    return finding;
  }

  int32_t FixBegin() override {
    checked_.reset();  // the stores change from here on
    const auto der = CfcaChainDer();
    const auto present = LinksPresent();
    for (size_t i = 0; i < std::size(kChain); ++i) {
      if (present[i]) continue;
      const Platform::DerCertificate certificate(der[i].begin(), der[i].end());
      JournalTarget added;
      added.kind = JournalTarget::Kind::Certificate;
      added.location = Platform::ToUtf8(kChain[i].store);
      added.name = Platform::HexEncode(certificate.data(), certificate.size());
      Platform::HRESULT hr = Platform::E_FAIL;
      RecordChange(added, [&] {
        hr = Platform::AddEncodedCertificate(kChain[i].store, certificate);
        return Platform::Succeeded(hr) ? kPass : kFail;
      });
      if (Platform::Succeeded(hr)) continue;
      // A refused root ends the repair at once: the intermediates are not installed without it.
      return i == 0 && hr == Platform::E_ABORT ? kDeclined : kFail;
    }
    return kPass;
  }

  int32_t FixEntry(const ConfigEntry&) override { return kNotSupported; }

 private:
  std::optional<ChainPresence> checked_;  // what the last check found, until a repair
};

}  // namespace

std::unique_ptr<ICheckFix> MakeCheckFixCFCA() { return std::make_unique<CheckFixCFCA>(); }

}  // namespace Kestrilon::Assistant
