// kestrilon-machine reg: the registry of the image with the syntax and output of Windows reg.exe.
//   reg query KEY [/v NAME | /ve] [/s] [/t TYPE] [/reg:32 | /reg:64]
//   reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f] [/reg:32 | /reg:64]
//   reg delete KEY [/v NAME | /ve | /va] [/f] [/reg:32 | /reg:64]
//   reg import FILE [/reg:32 | /reg:64]
//   reg export KEY FILE [/y] [/regedit4] [/reg:32 | /reg:64]
//   reg /? | reg OPERATION /?          (also /h, -h: the usage)
// Like the 64-bit reg.exe, the tool works in the 64-bit view unless /reg:32 asks for the 32-bit one.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "tools/kestrilon-machine/commands.h"

namespace Kestrilon::Tools {

namespace {

using namespace Kestrilon::Platform;

// The texts reg.exe prints for a missing key or value and for success, shared by every operation
// below.
constexpr const char* kNotFound = "ERROR: The system was unable to find the specified registry key or value.";
constexpr const char* kDone = "The operation completed successfully.";

// Prints to stderr and returns 1, so a caller can return its result directly as the exit status.
int SyntaxError(const std::string& operation) {
  std::fprintf(stderr, "ERROR: Invalid syntax.\nType \"REG %s /?\" for usage.\n", operation.c_str());
  return 1;
}

// Maps a registry error to reg.exe's message; file and path not found share one text, and callers
// pass ERROR_INVALID_PARAMETER themselves for a key name that does not parse. The result is always
// 1.
int Failure(int32_t error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      std::fprintf(stderr, "%s\n", kNotFound);
      break;
    case ERROR_ACCESS_DENIED:
      std::fprintf(stderr, "ERROR: Access is denied.\n");
      break;
    case ERROR_INVALID_PARAMETER:
      std::fprintf(stderr, "ERROR: Invalid key name.\n");
      break;
    default:
      std::fprintf(stderr, "ERROR: The registry could not be used (error %d).\n", error);
      break;
  }
  return 1;
}

// What /?, /h and -h print, for the tool and for each operation.
constexpr const char* kUsage[][2] = {
    {"", "REG QUERY | ADD | DELETE | IMPORT | EXPORT\nType \"REG operation /?\" for the usage of an operation.\n"},
    {"query", "REG QUERY KeyName [/v ValueName | /ve] [/s] [/t Type] [/reg:32 | /reg:64]\n"},
    {"add", "REG ADD KeyName [/v ValueName | /ve] [/t Type] [/s Separator] [/d Data] [/f] [/reg:32 | /reg:64]\n"
            "  Without /v or /ve the key's default value is set. Types: REG_SZ, REG_MULTI_SZ, REG_EXPAND_SZ,\n"
            "  REG_DWORD, REG_QWORD, REG_BINARY, REG_NONE, REG_DWORD_LITTLE_ENDIAN, REG_DWORD_BIG_ENDIAN.\n"},
    {"delete", "REG DELETE KeyName [/v ValueName | /ve | /va] [/f] [/reg:32 | /reg:64]\n"},
    {"import", "REG IMPORT FileName [/reg:32 | /reg:64]\n"},
    {"export", "REG EXPORT KeyName FileName [/y] [/regedit4] [/reg:32 | /reg:64]\n"},
};

// Prints the kUsage text whose name equals operation; RunReg calls it only with "" or a known
// operation. Help is a success, so it returns 0.
int Usage(const std::string& operation) {
  for (const auto& [name, text] : kUsage)
    if (operation == name) std::printf("\n%s\n", text);
  return 0;
}

// The prompt has no newline, so stdout is flushed before reading. End of input counts as No and
// ends the prompt's line; only "y" or "yes", in any case, confirm.
bool AskYesNo(const std::string& question) {
  std::printf("%s (Yes/No)? ", question.c_str());
  std::fflush(stdout);
  std::string answer;
  if (!std::getline(std::cin, answer)) {
    std::printf("\n");
    return false;
  }
  std::string lower = AsciiLower(std::string_view(answer));
  return lower == "y" || lower == "yes";
}

// The switches of one reg.exe operation. Switch names compare without regard to case; each may be
// given once, and /reg:32 and /reg:64 exclude each other.
struct Options {
  // Key names and file names in the order given.
  std::vector<std::string> positional;
  std::optional<std::string> valueName;  // /v
  bool defaultValue = false;             // /ve
  bool allValues = false;                // /va
  bool recursive = false;                // /s in query
  std::optional<std::string> type;       // /t
  std::optional<std::string> data;       // /d
  std::optional<std::string> separator;  // /s in add
  bool force = false;                    // /f, /y
  bool regedit4 = false;                 // /regedit4
  // The 64-bit view unless /reg:32 is given.
  uint32_t view = KEY_WOW64_64KEY;       // /reg:32, /reg:64
  // Export rejects any switch placed before its second file or key name through this count.
  size_t switchesBeforeLastPositional = 0;  // how many switches came before the last key or file name
};

// A lone "/" or "-" is not a switch but a positional word.
bool IsSwitch(const std::string& arg) { return arg.size() > 1 && (arg[0] == '/' || arg[0] == '-'); }

bool IsHelpSwitch(const std::string& arg) {
  if (!IsSwitch(arg)) return false;
  // Accepts "/?", "-?", "/h", "-H" and so on.
  const std::string name = AsciiLower(std::string_view(arg).substr(1));
  return name == "?" || name == "h";
}

// Fills options from one operation's arguments and returns false on a switch the operation does
// not take, a switch given twice, a switch missing its value, or more than one of /v, /ve and /va.
// The same letter means different things per operation: "/s" is the recursive flag in query but
// takes the next word as separator in add. Words that start with '/' but match no switch are kept
// as positional paths; unknown '-' words fail.
bool ParseOptions(const std::string& operation, const Arguments& args, Options& options) {
  std::set<std::string> seen;
  size_t switches = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!IsSwitch(arg)) {
      options.positional.push_back(arg);
      options.switchesBeforeLastPositional = switches;
      continue;
    }
    std::string name = AsciiLower(std::string_view(arg).substr(1));
    // Takes the next argument whatever it looks like, so "/d /f" sets the data to "/f" and does
    // not set force.
    auto takeValue = [&](std::optional<std::string>& slot) {
      if (i + 1 >= args.size()) return false;
      slot = args[++i];
      return true;
    };
    bool ok = true;
    if (name == "v") {
      ok = takeValue(options.valueName);
    } else if (name == "ve") {
      options.defaultValue = true;
    } else if (name == "va" && operation == "delete") {
      options.allValues = true;
    } else if (name == "s" && operation == "query") {
      options.recursive = true;
    } else if (name == "s" && operation == "add") {
      ok = takeValue(options.separator);
    } else if (name == "t" && (operation == "add" || operation == "query")) {
      ok = takeValue(options.type);
    } else if (name == "d" && operation == "add") {
      ok = takeValue(options.data);
    } else if (name == "f" && (operation == "add" || operation == "delete")) {
      options.force = true;
    } else if (name == "y" && operation == "export") {
      options.force = true;
    } else if (name == "regedit4" && operation == "export") {
      options.regedit4 = true;
    } else if (name == "reg:32" || name == "reg:64") {
      options.view = name == "reg:32" ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
      // Both view switches are recorded under one name, so giving /reg:32 and /reg:64 together, or
      // either twice, fails the duplicate check.
      name = "reg:";  // one view only
    } else if (arg[0] == '/') {
      options.positional.push_back(arg);  // an absolute Linux path, not a switch
      options.switchesBeforeLastPositional = switches;
      continue;
    } else {
      ok = false;
    }
    // insert reports false for a name already seen, which makes any repeated switch a syntax
    // error.
    if (!ok || !seen.insert(name).second) return false;
    ++switches;
  }
  int valueChoices = (options.valueName ? 1 : 0) + (options.defaultValue ? 1 : 0) + (options.allValues ? 1 : 0);
  return valueChoices <= 1;
}

struct KeyName {
  RegistryRoot root;
  std::u16string path;
};

// Splits text such as "HKLM\SOFTWARE\X" into its root and the path below it; false when
// SplitRegistryName rejects the text.
bool ParseKeyName(const std::string& text, KeyName& key) {
  return SplitRegistryName(ToUtf16(text), key.root, key.path);
}

// An empty name is the key's default value and shows as "(Default)"; columns are four spaces
// apart.
void PrintValue(const std::u16string& name, uint32_t type, const std::vector<uint8_t>& data) {
  std::printf("    %s    %s    %s\n", name.empty() ? "(Default)" : ToUtf8(name).c_str(), RegTypeName(type).c_str(),
              FormatRegValueData(type, data).c_str());
}

struct ValueEntry {
  std::u16string name;
  uint32_t type;
  std::vector<uint8_t> data;
};

// Enumerates by index until EnumValue returns anything but success, so the first error ends the
// list; typeFilter, when set, keeps only values of that type.
std::vector<ValueEntry> ValuesOf(const RegistryKey& key, std::optional<uint32_t> typeFilter) {
  std::vector<ValueEntry> values;
  for (uint32_t index = 0;; ++index) {
    ValueEntry value;
    if (key.EnumValue(index, value.name, &value.type, &value.data) != ERROR_SUCCESS) break;
    if (!typeFilter || *typeFilter == value.type) values.push_back(std::move(value));
  }
  return values;
}

// Collects the subkey names by index in the same way, stopping at the first unsuccessful EnumKey.
std::vector<std::u16string> SubKeysOf(const RegistryKey& key) {
  std::vector<std::u16string> names;
  for (uint32_t index = 0;; ++index) {
    std::u16string name;
    if (key.EnumKey(index, name) != ERROR_SUCCESS) break;
    names.push_back(std::move(name));
  }
  return names;
}

// /s: every key below with its values; with a value name only the keys holding it. Counts matches.
void QueryTree(const RegistryKey& key, const std::u16string& name, const Options& options,
               std::optional<uint32_t> typeFilter, size_t& matches) {
  // Depth first: this key's matching values are printed before any key below it, and name carries
  // the typed path down the recursion.
  std::vector<ValueEntry> values = ValuesOf(key, typeFilter);
  if (options.valueName || options.defaultValue) {
    std::u16string wanted = options.defaultValue ? std::u16string() : ToUtf16(*options.valueName);
    // Value names compare without case; an empty wanted name matches only the default value.
    std::erase_if(values, [&](const ValueEntry& value) { return !EqualsIgnoreCase(value.name, wanted); });
    if (!values.empty()) {
      std::printf("%s\n", ToUtf8(name).c_str());
      for (const ValueEntry& value : values) PrintValue(value.name, value.type, value.data);
      std::printf("\n");
      matches += values.size();
    }
  } else if (!values.empty()) {
    // A key without values shows nothing of its own; only the keys below it may.
    std::printf("%s\n", ToUtf8(name).c_str());
    for (const ValueEntry& value : values) PrintValue(value.name, value.type, value.data);
    std::printf("\n");
    matches += values.size();
  }
  // A subkey that cannot be opened for reading is skipped with its whole subtree.
  for (const std::u16string& child : SubKeysOf(key)) {
    RegistryKey sub;
    if (key.OpenSubKey(child, KEY_READ, sub) == ERROR_SUCCESS)
      QueryTree(sub, name + u"\\" + child, options, typeFilter, matches);
  }
}

// Prints one value, all values and direct subkeys, or with /s the whole tree, in reg.exe's layout;
// the exit status is 1 on a bad key, a missing value or a recursive value search with no match.
int Query(const Arguments& args) {
  Options options;
  if (!ParseOptions("query", args, options) || options.positional.size() != 1) return SyntaxError("QUERY");
  KeyName name;
  if (!ParseKeyName(options.positional[0], name)) return Failure(ERROR_INVALID_PARAMETER);
  std::optional<uint32_t> typeFilter;
  // An unknown /t type name is a syntax error rather than an empty result.
  if (options.type && !(typeFilter = RegTypeFromName(*options.type))) return SyntaxError("QUERY");
  RegistryKey key;
  // The registry calls return zero for success, so any non-zero result is the failure code.
  if (int32_t result = RegistryKey::Open(name.root, name.path, KEY_READ | options.view, key); result)
    return Failure(result);
  // As typed: a /reg:32 query names HKLM\SOFTWARE\X, not the Wow6432Node key it reads.
  std::u16string fullName = TypedKeyName(name.root, name.path);

  if (options.recursive) {
    size_t matches = 0;
    std::printf("\n");
    QueryTree(key, fullName, options, typeFilter, matches);
    if (options.valueName || options.defaultValue) {
      std::printf("End of search: %zu match(es) found.\n", matches);
      // With /s and /v or /ve, no match at all exits 1; a plain /s listing exits 0 even when
      // empty.
      return matches ? 0 : 1;
    }
    return 0;
  }
  if (options.valueName || options.defaultValue) {
    std::u16string valueName = options.defaultValue ? std::u16string() : ToUtf16(*options.valueName);
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;
    int32_t result = key.QueryValue(valueName, &type, data);
    // A key whose default value is not set still answers /ve, as reg.exe does, with "(value not
    // set)" and success.
    if (result == ERROR_FILE_NOT_FOUND && options.defaultValue) {
      std::printf("\n%s\n    (Default)    REG_SZ    (value not set)\n\n", ToUtf8(fullName).c_str());
      return 0;
    }
    if (result != ERROR_SUCCESS) return Failure(result);
    // A value of another type than /t names is reported as not found.
    if (typeFilter && *typeFilter != type) return Failure(ERROR_FILE_NOT_FOUND);
    std::printf("\n%s\n", ToUtf8(fullName).c_str());
    PrintValue(valueName, type, data);
    std::printf("\n");
    return 0;
  }
  // Without /s or a value name: the key's values, then one line per direct subkey with its full
  // typed name.
  std::vector<ValueEntry> values = ValuesOf(key, typeFilter);
  std::printf("\n");
  if (!values.empty()) {
    std::printf("%s\n", ToUtf8(fullName).c_str());
    for (const ValueEntry& value : values) PrintValue(value.name, value.type, value.data);
    std::printf("\n");
  }
  for (const std::u16string& child : SubKeysOf(key)) std::printf("%s\\%s\n", ToUtf8(fullName).c_str(), ToUtf8(child).c_str());
  return 0;
}

// Creates the key if needed and sets one value, asking before overwriting an existing value unless
// /f is given.
int Add(const Arguments& args) {
  Options options;
  if (!ParseOptions("add", args, options) || options.positional.size() != 1 || options.allValues)
    return SyntaxError("ADD");
  KeyName name;
  const std::string& keyText = options.positional[0];
  // A root written with a trailing backslash ("HKCU\") is no key reg add takes.
  if (!ParseKeyName(keyText, name) || (name.path.empty() && keyText.find('\\') != std::string::npos))
    return Failure(ERROR_INVALID_PARAMETER);
  uint32_t type = REG_SZ;
  if (options.type) {
    auto parsed = RegTypeFromName(*options.type);
    if (!parsed) return SyntaxError("ADD");
    type = *parsed;
  }
  // Numbers need their digits; without /v or /ve the value set is the key's default one.
  const bool isNumber = type == REG_DWORD || type == REG_DWORD_BIG_ENDIAN || type == REG_QWORD;
  std::optional<std::vector<uint8_t>> data;
  // A number type with no /d leaves data empty and fails below; other types parse "" when /d is
  // absent, for REG_SZ an empty string. The default separator is the two characters backslash and
  // zero.
  if (!(isNumber && !options.data))
    data = ParseRegValueData(type, options.data.value_or(""), options.separator.value_or("\\0"));
  if (!data) {
    std::fprintf(stderr, "ERROR: Invalid value for the type %s.\n", RegTypeName(type).c_str());
    return 1;
  }
  RegistryKey key;
  // Create opens the key when it exists and creates it otherwise, in the view /reg chose.
  if (int32_t result = RegistryKey::Create(name.root, name.path, KEY_ALL_ACCESS | options.view, key); result)
    return Failure(result);
  std::u16string valueName = options.valueName ? ToUtf16(*options.valueName) : std::u16string();
  // Null outputs make QueryValue only test whether the value exists; with /f no question is asked.
  if (!options.force && key.QueryValue(valueName, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
      !AskYesNo("Value " + (valueName.empty() ? std::string("(Default)") : ToUtf8(valueName)) + " exists, overwrite")) {
    std::printf("The operation was cancelled by the user.\n");
    return 1;
  }
  // data holds a value here, since an empty optional returned above.
  if (int32_t result = key.SetValue(valueName, type, data->data(), static_cast<uint32_t>(data->size())); result)
    return Failure(result);
  std::printf("%s\n", kDone);
  return 0;
}

// Deletes one value, every value of the key, or the key with its subtree, asking first unless /f
// is given.
int Delete(const Arguments& args) {
  Options options;
  if (!ParseOptions("delete", args, options) || options.positional.size() != 1) return SyntaxError("DELETE");
  KeyName name;
  if (!ParseKeyName(options.positional[0], name)) return Failure(ERROR_INVALID_PARAMETER);
  RegistryKey key;
  if (int32_t result = RegistryKey::Open(name.root, name.path, KEY_ALL_ACCESS | options.view, key); result)
    return Failure(result);
  // The name the opened key reports, used only in the prompts.
  std::string keyName = ToUtf8(key.FullName());

  if (options.valueName || options.defaultValue) {
    std::u16string valueName = options.defaultValue ? std::u16string() : ToUtf16(*options.valueName);
    // A missing value fails before any question is asked.
    if (key.QueryValue(valueName, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return Failure(ERROR_FILE_NOT_FOUND);
    if (!options.force &&
        !AskYesNo("Delete the registry value " + (valueName.empty() ? std::string("(Default)") : ToUtf8(valueName)))) {
      std::printf("The operation was cancelled by the user.\n");
      return 1;
    }
    if (int32_t result = key.DeleteValue(valueName); result) return Failure(result);
  } else if (options.allValues) {
    if (!options.force && !AskYesNo("Delete all values under the registry key " + keyName)) {
      std::printf("The operation was cancelled by the user.\n");
      return 1;
    }
    // The names are collected before the first deletion, so removing values does not shift the
    // indices being enumerated; the first failure stops the loop with the earlier values already
    // gone.
    for (const ValueEntry& value : ValuesOf(key, std::nullopt))
      if (int32_t result = key.DeleteValue(value.name); result) return Failure(result);
  } else {
    std::u16string parentPath, leaf;
    // A bare root has no parent to split off and is refused as access denied.
    if (!SplitKeyLeaf(name.path, parentPath, leaf)) return Failure(ERROR_ACCESS_DENIED);  // a root cannot be deleted
    if (!options.force && !AskYesNo("Permanently delete the registry key " + keyName)) {
      std::printf("The operation was cancelled by the user.\n");
      return 1;
    }
    // The open handle is released before the tree under name.path is deleted in the chosen view.
    key.Close();
    if (int32_t result = DeleteKeyTree(name.root, name.path, options.view); result) return Failure(result);
  }
  std::printf("%s\n", kDone);
  return 0;
}

// Reads a whole .reg file into memory, parses it and writes its keys and values into the chosen
// view.
int Import(const Arguments& args) {
  Options options;
  if (!ParseOptions("import", args, options) || options.positional.size() != 1) return SyntaxError("IMPORT");
  std::ifstream in(options.positional[0], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "ERROR: Error opening the file. There may be a disk or file system error.\n");
    return 1;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  RegFile file;
  std::string error;
  // A false result means the file as a whole could not be read; line-level trouble is collected in
  // file.problems instead.
  if (!ParseRegFile(bytes.data(), bytes.size(), file, &error)) {
    std::fprintf(stderr, "ERROR: %s: %s\n", options.positional[0].c_str(), error.c_str());
    return 1;
  }
  // As Windows does, the lines that cannot be read are skipped and the rest imported: they are
  // reported, but do not make the import fail.
  for (const std::string& problem : file.problems)
    std::fprintf(stderr, "%s: skipped %s\n", options.positional[0].c_str(), problem.c_str());
  if (int32_t result = ImportRegFile(file, options.view); result) {
    std::fprintf(stderr, "ERROR: Error accessing the registry (error %d).\n", result);
    return 1;
  }
  std::printf("%s\n", kDone);
  return 0;
}

// Writes the key and its subtree as a .reg file, in the version 5 format unless /regedit4 asks for
// the older one.
int Export(const Arguments& args) {
  Options options;
  // The key and the file name come first: "reg export KEY /y FILE" is refused, as reg.exe refuses it.
  if (!ParseOptions("export", args, options) || options.positional.size() != 2 || options.valueName ||
      options.defaultValue || options.switchesBeforeLastPositional != 0)
    return SyntaxError("EXPORT");
  KeyName name;
  if (!ParseKeyName(options.positional[0], name)) return Failure(ERROR_INVALID_PARAMETER);
  RegFile file;
  if (int32_t result = ExportRegFile(name.root, name.path, options.view,
                                     options.regedit4 ? RegFileFormat::Regedit4 : RegFileFormat::Version5, file);
      result)
    return Failure(result);
  const std::string& target = options.positional[1];
  // The file counts as existing when it can be opened for reading; /y skips the question.
  if (!options.force && std::ifstream(target).good() && !AskYesNo("File " + target + " already exists. Overwrite")) {
    std::printf("The operation was cancelled by the user.\n");
    return 1;
  }
  std::vector<uint8_t> bytes = EncodeRegFile(file);
  // trunc replaces any earlier content rather than writing over its start.
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // flush reports false when the open or the write failed, so both end here.
  if (!out.flush()) {
    std::fprintf(stderr, "ERROR: Error opening the file. There may be a disk or file system error.\n");
    return 1;
  }
  std::printf("%s\n", kDone);
  return 0;
}

}  // namespace

// The operation name compares without case. Help is honoured only as the sole argument, "reg /?"
// or "reg add /?"; a help switch among other words reaches the operation as an ordinary word and
// usually gives a syntax error.
int RunReg(const Arguments& args) {
  if (args.empty()) return SyntaxError("");
  if (args.size() == 1 && IsHelpSwitch(args[0])) return Usage("");
  std::string operation = AsciiLower(std::string_view(args[0]));
  Arguments rest(args.begin() + 1, args.end());
  const bool known = operation == "query" || operation == "add" || operation == "delete" || operation == "import" ||
                     operation == "export";
  if (known && rest.size() == 1 && IsHelpSwitch(rest[0])) return Usage(operation);
  if (operation == "query") return Query(rest);
  if (operation == "add") return Add(rest);
  if (operation == "delete") return Delete(rest);
  if (operation == "import") return Import(rest);
  if (operation == "export") return Export(rest);
  std::fprintf(stderr, "ERROR: Invalid syntax.\nType \"REG /?\" for usage.\n");
  return 1;
}

}  // namespace Kestrilon::Tools
