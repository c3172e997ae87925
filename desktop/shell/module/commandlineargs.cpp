/*
 * Cuts a command line into arguments and passes them, with their source, to one process-wide
 * handler. ProcessManually splits and logs the line, then calls the handler SetOnProcessArgs last
 * stored; the lock guards that shared handler, not the call.
 */
#include "desktop/shell/module/commandlineargs.h"

#include "foundation/utils/exceptions.h"

#include <mutex>

namespace qv::module {

namespace {

std::mutex gLock;
TProcessArgsEvent gOnProcessArgs;

// A token of blanks alone adds nothing, so runs of blanks and a bare "" give no empty argument.
void EndToken(std::string& aToken, std::vector<std::string>& aArgs) {
  // Blanks and control characters are trimmed at both ends.
  std::size_t begin = 0, end = aToken.size();
  // Without the cast a UTF-8 byte such as 0xC3 would be negative where char is signed, and be
  // trimmed.
  while (begin < end && static_cast<unsigned char>(aToken[begin]) <= ' ')
    ++begin;
  while (end > begin && static_cast<unsigned char>(aToken[end - 1]) <= ' ')
    --end;
  if (end > begin)
    aArgs.push_back(aToken.substr(begin, end - begin));
  aToken.clear();
}

} // namespace

void SetOnProcessArgs(TProcessArgsEvent aHandler) {
  std::lock_guard guard(gLock);
  gOnProcessArgs = std::move(aHandler);
}

const char* CommandLineArgsSourceName(TCommandLineArgsSource aSource) {
  switch (aSource) {
    case casShell: return "Shell";
    case casOtherInstance: return "OtherInstance";
    case casInternal: return "Internal";
    default: return "Unknown";
  }
}

std::vector<std::string> TCommandLineArgsProcessor::Split(std::string_view aCommandLine) {
  std::vector<std::string> args;
  std::string token;
  bool quoted = false;
  for (const char c : aCommandLine) {
    if (quoted) {
      if (c == '"') {
        quoted = false;
        EndToken(token, args);
      } else {
        token += c;
      }
    } else if (c == ' ' || c == '\t') {
      EndToken(token, args);
    } else if (c == '"') {
      // The token so far is kept: a"b c"d gives "ab c" and "d".
      quoted = true;
    } else {
      token += c;
    }
  }
  EndToken(token, args);
  return args;
}

void TCommandLineArgsProcessor::ProcessManually(TCommandLineArgsSource aSource, std::string_view aCommandLine) {
  const std::vector<std::string> args = Split(aCommandLine);
  std::string text;
  for (const std::string& arg : args)
    text += (text.empty() ? "" : ", ") + arg;
  TObjectEx::LogText("ProcessArgs (%s): %s", {std::string(CommandLineArgsSourceName(aSource)), text});
  TProcessArgsEvent handler;
  {
    std::lock_guard guard(gLock);
    // Copied so that the call runs unlocked and the handler may itself call SetOnProcessArgs
    // without a deadlock.
    handler = gOnProcessArgs;
  }
  if (handler)
    handler(aSource, args);
}

} // namespace qv::module
