// kestrilon-shell: the command bridge without a window. JSON lines in, JSON lines out.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "app/assistant_app.h"
#include "app/commands.h"
#include "app/support_report.h"
#include "engine/engine.h"
#include "host/script_json.h"
#include "platform/fd/fd.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/text/text.h"
#include "probes/probes.h"
#include "tools/kestrilon-shell/machine_choice.h"
#include "tools/kestrilon-shell/shell_session.h"
#include "host/console_host.h"
#include "usbkey/usbkey.h"

namespace {

using namespace Kestrilon;

// Printed to standard output for --help, and after the message of every usage error on standard
// error.
constexpr const char* kUsage =
    "usage: kestrilon-shell [--machine DIR] [--answer yes|no] [--keys FILE] [--args WORD]...\n"
    "       kestrilon-shell [--machine DIR] [--answer yes|no] --report [--fix] [--json FILE] [--html FILE]\n"
    "       kestrilon-shell [--machine DIR] --journal\n"
    "       kestrilon-shell [--machine DIR] --undo N [--force]\n"
    "       kestrilon-shell --version | --help\n"
    "Reads one command per line, a JSON array [name, a2, a3, a4, a5], and answers with JSON lines.\n"
    "--report checks the machine as the assistant's page does (--fix: then repairs it) and writes the\n"
    "report (JSON on standard output without --json or --html); it exits 0 when the machine passes,\n"
    "1 when it does not, 2 when no report could be made.\n"
    "--journal lists the repair journal's records; --undo N restores the machine as it was before record N,\n"
    "undoing it and every later record, newest first. It refuses (exit 1, nothing changed) when something\n"
    "else has changed what a repair wrote since, unless --force; exit 2 for no such record or a failure.\n";

// The JSON lines' own stream. Standard output itself is pointed at standard error, so what the
// programs the commands start (installers, uninstallers) print never mixes into the answers.
FILE* answers = stdout;

// Holds --journal, --undo and --force; main lets only one of list and undo be set, and force only
// together with undo.
struct JournalRequest {
  bool list = false;
  uint32_t undo = 0;  // 0: no undo
  bool force = false;
};

// --undo N: what was undone, refused or not restored, on standard error; the exit status says which.
int RunUndo(const JournalRequest& request) {
  const Assistant::UndoResult result = Assistant::UndoRepairJournal(request.undo, request.force);
  using Status = Assistant::UndoResult::Status;
  if (result.status == Status::NoSuchRecord) {
    std::fprintf(stderr, "kestrilon-shell: the journal has no record %u\n", request.undo);
    return 2;
  }
  // The changed targets are listed both when the undo is refused and when --force restored them
  // anyway; the suffix tells which.
  for (const std::string& target : result.changedSince)
    std::fprintf(stderr, "kestrilon-shell: changed since the repair%s: %s\n",
                 result.status == Status::Refused ? "" : " (restored anyway)", Platform::VisibleUtf8(target).c_str());
  if (result.status == Status::Refused) {
    std::fprintf(stderr, "kestrilon-shell: nothing was undone (--force restores anyway)\n");
    return 1;
  }
  for (const std::string& installer : result.notUndone)
    std::fprintf(stderr, "kestrilon-shell: not undone: %s ran (its own uninstaller removes it)\n",
                 Platform::VisibleUtf8(installer).c_str());
  for (const std::string& failure : result.failures)
    std::fprintf(stderr, "kestrilon-shell: could not restore %s\n", Platform::VisibleUtf8(failure).c_str());
  std::fprintf(stderr, "kestrilon-shell: %u record(s) undone\n", result.recordsUndone);
  // Exit 0 only for Done; any other status left at this point (some restores failed) exits 2.
  return result.status == Status::Done ? 0 : 2;
}

// An empty jsonFile or htmlFile means that file was not asked for.
struct ReportRequest {
  bool wanted = false;
  bool fix = false;
  std::string jsonFile;
  std::string htmlFile;
};

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(Platform::PathFromUtf8(path), std::ios::binary | std::ios::trunc);
  out << text;
  // flush returns the stream, which tests false if opening, writing or flushing failed.
  if (out.flush()) return true;
  std::fprintf(stderr, "kestrilon-shell: cannot write %s\n", path.c_str());
  return false;
}

// --report: the page's check-all (and repair) with a console host standing for the page; its page calls
// and messages go to standard error as JSON lines.
int RunReport(const ReportRequest& request, Tools::ShellOptions options) {
  auto toStandardError = [](const nlohmann::ordered_json& event) {
    std::fprintf(stderr, "%s\n", UI::DumpJsonLine(event).c_str());
  };
  UI::ConsoleHost host(toStandardError);
  UI::ConsolePresenter presenter(toStandardError, options.answerYes);
  // Keys read with --keys are moved into the host; otherwise the host gets the key list parsed
  // from ReportKeyListJson.
  host.SetKeyList(options.keys ? std::move(*options.keys) : nlohmann::ordered_json::parse(App::ReportKeyListJson()));
  UI::SetApplicationDialog(&host);
  UI::SetMessagePresenter(&presenter);
  App::InstallRootCertificateQuestion();
  const App::SupportReport report = App::MakeSupportReport({.fix = request.fix, .loadConfiguration = true}, &host);
  // The console host and presenter are unset as soon as the report is made, before the writing
  // below.
  UI::SetMessagePresenter(nullptr);
  UI::SetApplicationDialog(nullptr);

  bool written = true;
  // WriteFile comes before `&& written`, so the HTML file is still written after the JSON file
  // fails.
  if (!request.jsonFile.empty()) written = WriteFile(request.jsonFile, App::ReportJson(report)) && written;
  if (!request.htmlFile.empty()) written = WriteFile(request.htmlFile, App::ReportHtml(report)) && written;
  if (request.jsonFile.empty() && request.htmlFile.empty()) {
    const std::string text = App::ReportJson(report);
    std::fwrite(text.data(), 1, text.size(), answers);
    std::fflush(answers);
  }
  // A report that was not made exits 2 even if its files were written; the check comes before the
  // write result.
  if (!report.made) {
    std::fprintf(stderr, "kestrilon-shell: no report: %s\n", Platform::VisibleUtf8(report.error).c_str());
    return 2;
  }
  if (!written) return 2;
  return report.passed ? 0 : 1;
}

// All usage errors exit 2.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "kestrilon-shell: %s\n%s", message.c_str(), kUsage);
  return 2;
}


void SeparateAnswersFromChildOutput() {
  // If no separate stream is returned, answers stay on stdout.
  if (FILE* stream = Platform::SetStandardOutputAside()) answers = stream;
}

// Each line leaves at once, so that a reader sees an event when it happens.
void WriteLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), answers);
  std::fputc('\n', answers);
  // Flushing after each line lets a reader see every event at once instead of at buffer size.
  std::fflush(answers);
}

}  // namespace

int main(int argc, char** argv) {
  Tools::ShellOptions options;
  ReportRequest report;
  JournalRequest journal;
  const std::vector<std::string> arguments = Platform::ProgramArguments(argc, argv);
  // The startup arguments are the program path (empty when there are no arguments), then each
  // --args word in order.
  std::vector<std::u16string> startup = {Platform::ToUtf16(arguments.empty() ? "" : arguments[0])};
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    // --help and --version return at once and ignore the options after them; --version exits 1
    // when no version is known.
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (option == "--version") {
      const std::string version = Probes::ProgramVersion();
      std::printf("kestrilon-shell %s\n", version.empty() ? "(no version)" : version.c_str());
      return version.empty() ? 1 : 0;
    }
    // The options without values are handled first; every other argument takes the next one as its
    // value.
    if (option == "--report" || option == "--fix") {
      (option == "--report" ? report.wanted : report.fix) = true;
      continue;
    }
    if (option == "--journal" || option == "--force") {
      (option == "--journal" ? journal.list : journal.force) = true;
      continue;
    }
    // A last argument with no value: "--keys" gives "--keys needs a value", and "foo" gives
    // "unknown argument foo". An earlier non-option word takes the next word as its value and then
    // ends as "unknown option".
    if (i + 1 >= arguments.size())
      return UsageError(option.rfind("--", 0) == 0 ? option + " needs a value" : "unknown argument " + option);
    const std::string& value = arguments[++i];
    if (option == "--machine") {
      if (std::string error; !Tools::UseMachineDirectory(value, &error)) return UsageError(error);
    } else if (option == "--answer") {
      if (value != "yes" && value != "no") return UsageError("--answer takes yes or no");
      options.answerYes = value == "yes";
    } else if (option == "--keys") {
      std::ifstream in(Platform::PathFromUtf8(value));
      if (!in) return UsageError("cannot read " + value);
      // Parsing with exceptions turned off marks bad JSON as discarded instead of throwing.
      nlohmann::ordered_json keys = nlohmann::ordered_json::parse(in, nullptr, false);
      if (keys.is_discarded() || !keys.is_array()) return UsageError(value + " is not a JSON array of keys");
      options.keys = std::move(keys);
    } else if (option == "--json") {
      report.jsonFile = value;
    } else if (option == "--html") {
      report.htmlFile = value;
    } else if (option == "--undo") {
      char* end = nullptr;
      const unsigned long number = std::strtoul(value.c_str(), &end, 10);
      // Rejects an empty value, trailing characters such as "3x", zero, and numbers too large for
      // 32 bits.
      if (value.empty() || *end != '\0' || number == 0 || number > 0xFFFFFFFFul)
        return UsageError("--undo takes a record number (1 or more)");
      journal.undo = static_cast<uint32_t>(number);
    } else if (option == "--args") {
      startup.push_back(Platform::ToUtf16(value));
    } else {
      return UsageError("unknown option " + option);
    }
  }
  // The checks between options run after every option is read, so the order of options does not
  // matter.
  if (!report.wanted && (report.fix || !report.jsonFile.empty() || !report.htmlFile.empty()))
    return UsageError("--fix, --json and --html go with --report");
  if (journal.force && journal.undo == 0) return UsageError("--force goes with --undo");
  // Counts the modes asked for: for example --report with --undo 2 gives 2 and is refused.
  if (int(report.wanted) + int(journal.list) + int(journal.undo != 0) > 1)
    return UsageError("--report, --journal and --undo go one at a time");
  App::SetStartupArguments(std::move(startup));
  // The machine opens after --machine has set the directory, and before any mode runs; failure
  // exits 70.
  if (std::string error; !Tools::OpenMachine(&error)) {
    std::fprintf(stderr, "kestrilon-shell: %s\n", error.c_str());
    return Tools::kExitCannotOpenMachine;
  }
  // This comes before every mode, so the report, the journal listing and the answers all go to the
  // separated stream.
  SeparateAnswersFromChildOutput();
  if (report.wanted) return RunReport(report, std::move(options));
  if (journal.list) {
    const std::string text = Platform::VisibleUtf8(App::JournalListing(Assistant::ReadRepairJournal()));
    std::fwrite(text.data(), 1, text.size(), answers);
    std::fflush(answers);
    return 0;
  }
  if (journal.undo != 0) return RunUndo(journal);

  // The session sends each answer line through WriteLine.
  Tools::ShellSession session(std::move(options), WriteLine);
  // Plugging or unplugging a USB device asks the page to detect its keys, as in the window.
  UsbKey::InstallUsbDeviceWatcher();
  // A waiting command (delay_ms) keeps serving the event sources, as the window's loop would.
  UI::SetEventPump([] { UI::PollHostEventSources(5); });

  std::string pending;
  char buffer[65536];
  bool atEnd = false;
  // Reading stops at end of input or when the session ends, whichever comes first.
  while (!atEnd && !session.Ended()) {
    // When polling returns false, nothing is read this round and the loop checks its conditions
    // again.
    if (!UI::PollHostEventSources(-1, Platform::kStandardInput)) continue;
    const int64_t got = Platform::ReadSome(Platform::kStandardInput, buffer, sizeof buffer);
    if (got < 0) {
      // An interrupted or not-ready read is retried; any other error ends the shell with exit 1.
      if (errno == EINTR || errno == EAGAIN) continue;
      std::fprintf(stderr, "kestrilon-shell: reading standard input: %s\n", std::strerror(errno));
      return 1;
    }
    // At end of input nothing is appended, but the split below still runs so that complete lines
    // already buffered are handled.
    if (got == 0) {
      atEnd = true;
    } else {
      pending.append(buffer, static_cast<size_t>(got));
    }
    size_t start = 0;
    // Each complete line is handed over without its '\n', and handling stops as soon as the
    // session ends.
    for (size_t end; !session.Ended() && (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
      session.HandleLine(std::string_view(pending).substr(start, end - start));
    // Drops the handled lines and keeps an unfinished tail for the next read.
    pending.erase(0, start);
    // A last line without '\n' is handled at end of input: for "a\nb" then end, "a" is handled by
    // the loop above and "b" here.
    if (atEnd && !pending.empty() && !session.Ended()) session.HandleLine(pending);
  }
  // Removes the event pump installed above; the exit status is 0 whether input ended or the
  // session did.
  UI::SetEventPump(nullptr);
  return 0;
}
