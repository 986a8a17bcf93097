// Cutting start tags into attributes: the one-pass listing the parse uses must agree with finding the
// tag's end and then listing its attributes, on every tag it accepts.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "config/xml_scan.h"

namespace Kestrilon::Config::Detail {
namespace {

struct Listing {
  size_t end = std::string_view::npos;
  std::vector<TagAttribute> attributes;

  // "name=[value]" per attribute, with a '*' for one marked as holding a reference.
  std::string Describe() const {
    std::string out;
    for (const TagAttribute& attribute : attributes)
      out.append(attribute.name).append("=[").append(attribute.value).append(attribute.hasReference ? "]* " : "] ");
    return out;
  }
};

// The tag starts at 0 with "<" and a name.
Listing OnePass(std::string_view text) {
  Listing listing;
  listing.attributes.push_back({"kept", "as it was"});  // what came before must survive a refusal
  listing.end = ListPlainAttributes(text, NameEnd(text, 1), listing.attributes);
  return listing;
}

Listing TwoScans(std::string_view text) {
  Listing listing;
  listing.attributes.push_back({"kept", "as it was"});
  listing.end = TagEnd(text, NameEnd(text, 1));
  if (listing.end != std::string_view::npos) ListAttributes(text.substr(0, listing.end + 1), listing.attributes);
  return listing;
}

TEST(XmlScanAttributes, OnePassAgreesWithTheTwoScansOrRefuses) {
  const struct {
    const char* text;
    bool plain;  // the one pass takes it
  } cases[] = {
      {"<a>", true},
      {"<a/>rest", true},
      {"<a b=\"1\" c='2'>", true},
      {"<a b = \"x>y\"\n\tc='say \"hi\"'/>", true},
      {"<a b=\"1\"c=\"2\">", true},                    // no space between pairs
      {"<a b=\"\" c=\"&amp;\" d='&'>", true},
      {"<a b=\"\xe4\xb8\xad\xe6\x96\x87\" c=\"?\">", true},
      {"<a b=\"1\" / >", false},                       // a '/' not right before '>'
      {"<a/ b=\"1\">", false},
      {"<a flag b=\"1\">", false},                     // a name without a value
      {"<a b=plain c=\"1\">", false},                  // unquoted
      {"<a b?=\"1\">", false},
      {"<a b\"c=\"1\">", false},                       // a quote inside a name
      {"<a =\"1\">", false},
      {"<a b=\"1\" \"c>\" d=\"2\">", false},           // a quote with no '=' before it opens nothing
      {"<a b=\"never closed>", false},
      {"<a b=\"1\"", false},                           // the text ends inside the tag
  };
  for (const auto& c : cases) {
    const std::string_view text = c.text;
    const Listing one = OnePass(text);
    const Listing two = TwoScans(text);
    if (!c.plain) {
      EXPECT_EQ(one.end, std::string_view::npos) << text;
      ASSERT_EQ(one.attributes.size(), 1u) << text;
      continue;
    }
    EXPECT_EQ(one.end, two.end) << text;
    EXPECT_EQ(one.Describe(), two.Describe()) << text;
  }
}

}  // namespace
}  // namespace Kestrilon::Config::Detail
