/*
 * Bridges one line of text to the application's script command entry at a time. HandleLine skips
 * blank lines and any line after a quit or restart. It parses the line into five tagged values
 * with ParseCommandLine, runs App::OnScriptCommand against the console host, and writes one result
 * line. The constructor installs the host, the presenter and the lifetime hooks as process-wide
 * handlers, and each of them writes through Emit to the same writer, so a command's event lines
 * come out before its result line. The destructor clears those handlers again.
 */
#include "tools/kestrilon-shell/shell_session.h"

#include "app/assistant_app.h"
#include "app/commands.h"
#include "host/script_json.h"

namespace Kestrilon::Tools {
namespace {

using json = nlohmann::ordered_json;
using UI::ScriptValue;

bool IsBlank(std::string_view line) {
  // An empty line counts as blank too, because find_first_not_of returns npos.
  return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

ShellSession::ShellSession(ShellOptions options, LineWriter write)
    : write_(std::move(write)),
      host_([this](const json& event) { Emit(event); }),
      presenter_([this](const json& event) { Emit(event); }, options.answerYes) {
  if (options.keys) host_.SetKeyList(std::move(*options.keys));
  UI::SetApplicationDialog(&host_);
  UI::SetMessagePresenter(&presenter_);
  App::InstallRootCertificateQuestion();
  App::SetLifetimeHooks({
      [this] {
        Emit({{"quit", true}});
        // Set after the line is emitted, so every later HandleLine returns without output.
        ended_ = true;
      },
      [this] {
        Emit({{"restart", true}});
        ended_ = true;
      },
  });
}

ShellSession::~ShellSession() {
  App::SetLifetimeHooks({});
  UI::SetMessagePresenter(nullptr);
  UI::SetApplicationDialog(nullptr);
}

void ShellSession::Emit(const json& event) { write_(UI::DumpJsonLine(event)); }

bool ShellSession::ParseCommandLine(std::string_view line, ScriptValue (&values)[5], std::string& error) {
  // Without exceptions, a parse failure yields a discarded value instead of throwing.
  json input = json::parse(line.begin(), line.end(), nullptr, false);
  if (input.is_discarded()) {
    error = "the line is not JSON";
    return false;
  }
  if (!input.is_array() || input.empty() || input.size() > 5) {
    error = "a command is a JSON array [name, a2, a3, a4, a5] of one to five values";
    return false;
  }
  for (size_t i = 0; i < 5; ++i) {
    // Every slot is reset, so the slots past the array's length stay empty.
    values[i] = ScriptValue();
    if (i >= input.size()) continue;
    std::string reason;
    if (!UI::DecodeTagged(input[i], values[i], &reason)) {
      // The count starts at one, so a bad third element reads "value 3: …".
      error = "value " + std::to_string(i + 1) + ": " + reason;
      return false;
    }
  }
  return true;
}

void ShellSession::HandleLine(std::string_view line) {
  if (IsBlank(line) || ended_) return;
  ScriptValue values[5];
  std::string error;
  if (!ParseCommandLine(line, values, error)) {
    write_(UI::DumpJsonLine({{"error", error}}));
    return;
  }
  ScriptValue result;
  App::OnScriptCommand(result, &host_, values[0], values[1], values[2], values[3], values[4]);
  write_(UI::DumpJsonLine({{"result", UI::EncodeValue(result)}, {"kind", UI::KindName(result.Kind())}}));
}

}  // namespace Kestrilon::Tools
