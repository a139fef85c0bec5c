// The sendmail transport: the message handed to the local mail program (the node's Postfix,
// msmtp, ...) as `sendmail -oi -f <sender> -- <recipients...>`, started without a shell, the
// envelope on its argument vector and the message on its standard input.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "letterdove/results.h"
#include "mail/hand_off.h"

namespace letterdove::mail {

// Whether `address` may stand as one word of the program's argument vector: well-formed for
// SMTP (compose::IsWellFormedInternationalAddress), not beginning with "-" (the program would
// read it as an option: "-X/tmp/x" writes a file, "-oQ/tmp" moves the queue), without a
// comment's parentheses, and of the form local-part@domain with one "@" and neither side
// empty. Characters the address grammar allows ($, `, |, ') are harmless there: no shell sees
// them.
[[nodiscard]] bool IsCommandLineAddress(std::string_view address);

// The argument vector: the program, "-oi" (a line holding a dot does not end the message),
// "-f" and the sender, "-N", "-R" and "-V" (the envelope identifier) only when delivery
// notifications are asked for, "--", and the recipients.
[[nodiscard]] std::vector<std::string> SendmailArguments(const HandOffSettings& settings,
                                                         std::string_view envelope_id);

// kSent when the program took the message and ended with status 0; kMalformedAddress (and
// nothing started) when the sender or a recipient fails IsCommandLineAddress; kDataFailed when
// an attachment could not be read (the program is stopped, so it queues nothing);
// kMailProgramFailed when the program could not be started, ended with another status or by a
// signal, stopped reading, or ran over TimeOutSpan at a step (it is then killed);
// kAttachmentNotDeleted as SendMail's. ServerResponse is the last line of its standard error
// (or why it failed, when it wrote none).
[[nodiscard]] SendMailResult HandToSendmail(const HandOffSettings& settings, HandOffState& state);

}  // namespace letterdove::mail
