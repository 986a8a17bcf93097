// kestrilon-machine seccenter: the antivirus and firewall products the image's security centre lists.
//   seccenter list
//   seccenter add antivirus|firewall NAME [--namespace SecurityCenter|SecurityCenter2] [PROPERTY=KIND:VALUE]...
//   seccenter remove NAME
// A new product is on and up to date unless properties say otherwise, e.g. productState=VT_UI4:0x60100
// (switched off) or productState=VT_BSTR:397568 (a state of the wrong kind).
#include <cstdio>

#include "platform/seccenter/seccenter.h"
#include "platform/text/text.h"
#include "tools/kestrilon-machine/commands.h"

namespace Kestrilon::Tools {
namespace {

using namespace Platform;

// Prints the usage text to standard error and returns 1, so any caller can end with `return
// Usage();` and fail with exit status 1.
int Usage() {
  std::fprintf(stderr,
               "usage: kestrilon-machine seccenter list\n"
               "       kestrilon-machine seccenter add antivirus|firewall NAME [--namespace SecurityCenter|SecurityCenter2] "
               "[PROPERTY=KIND:VALUE]...\n"
               "       kestrilon-machine seccenter remove NAME\n");
  return 1;
}

// Prints each registered product as namespace\class\instance, followed by its properties one per
// line, indented four spaces; every class other than Firewall is printed as AntiVirusProduct, and
// the exit status is 0 even when nothing is listed.
int List() {
  for (const RegisteredProduct& product : ListRegisteredProducts()) {
    std::printf("%s\\%s\\%s\n", ToUtf8(product.nameSpace).c_str(),
                product.productClass == ProductClass::Firewall ? "FirewallProduct" : "AntiVirusProduct",
                ToUtf8(product.instance).c_str());
    for (const auto& [name, value] : product.properties)
      std::printf("    %s = %s\n", ToUtf8(name).c_str(), ToUtf8(FormatWmiValue(value)).c_str());
  }
  return 0;
}

// args[0] is "add", args[1] the product class and args[2] the product name, so options start at
// index 3; fewer than three arguments prints the usage.
int Add(const Arguments& args) {
  if (args.size() < 3) return Usage();
  ProductClass productClass;
  if (args[1] == "antivirus") productClass = ProductClass::Antivirus;
  else if (args[1] == "firewall") productClass = ProductClass::Firewall;
  else return Usage();
  // Stays empty unless --namespace is given, and is passed on empty; "--namespace SecurityCenter2"
  // gives "ROOT\SecurityCenter2", and the word itself is not checked against the two names in the
  // usage.
  std::u16string nameSpace;
  std::map<std::u16string, WmiValue> properties;
  for (size_t i = 3; i < args.size(); ++i) {
    // A trailing "--namespace" with no value fails this test and is then parsed as a property,
    // which fails because it has no '='.
    if (args[i] == "--namespace" && i + 1 < args.size()) {
      nameSpace = u"ROOT\\" + ToUtf16(args[++i]);
      continue;
    }
    // A missing '=' or an empty name such as "=VT_UI4:1" leaves value empty; for
    // "productState=VT_UI4:0x60100", equals is 12, the name is "productState" and "VT_UI4:0x60100"
    // goes to ParseWmiValue.
    size_t equals = args[i].find('=');
    std::optional<WmiValue> value;
    if (equals != std::string::npos && equals > 0) value = ParseWmiValue(ToUtf16(args[i].substr(equals + 1)));
    if (!value) {
      std::fprintf(stderr, "kestrilon-machine: %s is not PROPERTY=KIND:VALUE (e.g. productState=VT_UI4:0x61100)\n",
                   args[i].c_str());
      return 1;
    }
    // A property given twice keeps its last value.
    properties[ToUtf16(args[i].substr(0, equals))] = *value;
  }
  // ERROR_FILE_NOT_FOUND is read as a missing namespace; any other nonzero code is printed as a
  // number.
  const int32_t result = RegisterSecurityProduct(productClass, ToUtf16(args[2]), nameSpace, properties);
  if (result == ERROR_FILE_NOT_FOUND) {
    std::fprintf(stderr, "kestrilon-machine: this machine's Windows has no namespace %s\n", ToUtf8(nameSpace).c_str());
    return 1;
  }
  if (result != ERROR_SUCCESS) {
    std::fprintf(stderr, "kestrilon-machine: cannot register the product (error %d)\n", result);
    return 1;
  }
  return 0;
}

int Remove(const Arguments& args) {
  // Exactly one word must follow "remove"; ERROR_FILE_NOT_FOUND then means no product has that
  // name.
  if (args.size() != 2) return Usage();
  const int32_t result = RemoveSecurityProduct(ToUtf16(args[1]));
  if (result == ERROR_FILE_NOT_FOUND) {
    std::fprintf(stderr, "kestrilon-machine: no product named %s\n", args[1].c_str());
    return 1;
  }
  if (result != ERROR_SUCCESS) {
    std::fprintf(stderr, "kestrilon-machine: cannot remove the product (error %d)\n", result);
    return 1;
  }
  return 0;
}

}  // namespace

int RunSecCenter(const Arguments& args) {
  if (args.empty()) return Usage();
  // "list" takes no further words; a longer "list" command, like an unknown verb, prints the
  // usage.
  if (args[0] == "list" && args.size() == 1) return List();
  if (args[0] == "add") return Add(args);
  if (args[0] == "remove") return Remove(args);
  return Usage();
}

}  // namespace Kestrilon::Tools
