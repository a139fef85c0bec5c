/*
 * Starts the local mail program, streams the composed message into its standard input and judges
 * from its end whether it took the message. HandToSendmail checks the addresses first, then builds
 * the argument vector, starts the child, composes through a ProgramSink and waits for the exit.
 * Attachments are cleared only after the program has accepted the message.
 */
#include "mail/transport_sendmail.h"

#include <algorithm>
#include <chrono>

#include "compose/address_list.h"
#include "platform/child_process.h"

namespace letterdove::mail {
namespace {

// Passes each piece the composer writes on to the child. A false from Write, when the child ended
// or stalled, goes back to the composer as a failed write. The child must outlive the sink.
class ProgramSink final : public compose::ByteSink {
 public:
  ProgramSink(platform::ChildProcess& child, std::chrono::milliseconds stall)
      : child_(child), stall_(stall) {}
  bool Write(std::string_view bytes) override { return child_.Write(bytes, stall_); }

 private:
  platform::ChildProcess& child_;
  std::chrono::milliseconds stall_;
};

// Used when the program left no error line of its own. The switch has no default, and kNotStarted
// leaves it for the last return.
std::string Described(const platform::ChildOutcome& outcome, std::string_view program) {
  using Kind = platform::ChildOutcome::Kind;
  switch (outcome.kind) {
    case Kind::kExited:
      return std::string(program) + " exited with status " +
             std::to_string(outcome.exit_status);
    case Kind::kSignalled:
      return std::string(program) + " was ended by signal " +
             std::to_string(outcome.exit_status);
    case Kind::kTimedOut:
      return std::string(program) + " ran over TimeOutSpan and was stopped";
    case Kind::kLost:
      return std::string(program) + ": its exit status could not be collected";
    case Kind::kNotStarted:
      break;
  }
  return std::string(program) + " could not be started";
}

}  // namespace

bool IsCommandLineAddress(std::string_view address) {
  if (!compose::IsWellFormedInternationalAddress(address)) return false;
  if (address.front() == '-') return false;
  if (address.find_first_of("()") != std::string_view::npos) return false;
  const size_t at = address.find('@');
  // "a@b" passes: the "@" is at 1, and 2 is still inside its 3 characters. "a@" fails because
  // nothing follows, "@b" because nothing precedes, and "a@b@c" because of the second "@".
  return at != std::string_view::npos && at != 0 && at + 1 < address.size() &&
         address.find('@', at + 1) == std::string_view::npos;
}

std::vector<std::string> SendmailArguments(const HandOffSettings& settings,
                                           std::string_view envelope_id) {
  // Without notifications the vector is the program, "-oi", "-f", the sender, "--" and then one
  // word for each recipient.
  std::vector<std::string> arguments = {std::string(settings.SendmailPath), "-oi", "-f",
                                        std::string(settings.Message.FromAddress)};
  if (!settings.Dsn.Notify.empty()) arguments.insert(arguments.end(), {"-N", settings.Dsn.Notify});
  if (!settings.Dsn.Return.empty()) arguments.insert(arguments.end(), {"-R", settings.Dsn.Return});
  if (settings.Dsn.Wanted()) arguments.insert(arguments.end(), {"-V", std::string(envelope_id)});
  // Whatever follows "--" is read as an address, not as an option.
  arguments.emplace_back("--");
  arguments.insert(arguments.end(), settings.RecipientList.begin(), settings.RecipientList.end());
  return arguments;
}

SendMailResult HandToSendmail(const HandOffSettings& settings, HandOffState& state) {
  // Checked before anything is started, so one bad recipient stops the mail for all of them.
  if (!IsCommandLineAddress(settings.Message.FromAddress) ||
      !std::all_of(settings.RecipientList.begin(), settings.RecipientList.end(),
                   [](const std::string& address) { return IsCommandLineAddress(address); })) {
    return SendMailResult::kMalformedAddress;
  }
  const compose::MessageStamp stamp =
      compose::StampMessage(*settings.Clock, settings.Message.FromAddress);
  // The same span bounds each stalled write and, separately, the final wait, so a whole hand-off
  // may take longer than TimeOutSpan.
  const std::chrono::milliseconds step = std::chrono::seconds(settings.TimeOutSpan);
  std::string why;
  std::unique_ptr<platform::ChildProcess> child = platform::ChildProcess::Start(
      std::string(settings.SendmailPath), SendmailArguments(settings, stamp.MessageId), why);
  if (child == nullptr) {
    state.ServerResponse = why;
    return SendMailResult::kMailProgramFailed;
  }
  ProgramSink sink(*child, step);
  const compose::BodyResult composed = ComposeForHandOff(settings, stamp, sink, state);
  // This case must not reach Finish, which closes the input: the program would take that for the
  // end of the message and could send it incomplete. After the reset the sink refers to a child
  // that is gone and must not be used.
  if (composed == compose::BodyResult::kAttachmentUnreadable) {
    // Killed before the end of its input, the program queues nothing of the message.
    child.reset();
    state.ServerResponse = "an attachment could not be read; the mail program was stopped";
    return SendMailResult::kDataFailed;
  }
  // Also reached when a write failed, because the program's last error line and exit status then
  // tell the reason.
  const platform::ChildOutcome outcome = child->Finish(step);
  // Status 0 alone is not enough: a program that ends well before taking the whole message has not
  // accepted it.
  const bool accepted = composed == compose::BodyResult::kWritten &&
                        outcome.kind == platform::ChildOutcome::Kind::kExited &&
                        outcome.exit_status == 0;
  state.ServerResponse = outcome.last_error_line;
  if (!accepted) {
    if (state.ServerResponse.empty()) state.ServerResponse = Described(outcome, settings.SendmailPath);
    return SendMailResult::kMailProgramFailed;
  }
  if (settings.ClearAttachments && !ClearAttachedFiles(state.Attachments)) {
    return SendMailResult::kAttachmentNotDeleted;
  }
  return SendMailResult::kSent;
}

}  // namespace letterdove::mail
