// Delivery status notifications (RFC 3461): what a page asks for (DsnNotify, DsnReturn) and
// the parameters that carry it, on MAIL FROM and RCPT TO for a server that offers DSN, and on
// the command line of a sendmail program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace letterdove::mail {

struct DsnRequest {
  std::string Notify;  // "", "NEVER" or a comma list of SUCCESS, FAILURE, DELAY
  std::string Return;  // "", "FULL" or "HDRS"
  // Whether anything is asked for: only then does a message carry DSN parameters.
  [[nodiscard]] bool Wanted() const { return !Notify.empty() || !Return.empty(); }
};

// The DsnNotify value in its sent form (upper case, blanks around the items dropped), or
// nothing when it is none of "", "NEVER" or a list of distinct SUCCESS, FAILURE and DELAY.
[[nodiscard]] std::optional<std::string> DsnNotifyValue(std::string_view value);
// The DsnReturn value in its sent form: "", "FULL" or "HDRS"; nothing for any other value.
[[nodiscard]] std::optional<std::string> DsnReturnValue(std::string_view value);

// RFC 3461 section 4: xtext. "+" , "=", controls, blanks and bytes above 126 as "+XX".
[[nodiscard]] std::string Xtext(std::string_view text);

// " RET=FULL ENVID=<xtext of message_id>" (RET only when asked for; ENVID only when it fits in
// RFC 3461's 100 characters); empty when nothing is asked for.
[[nodiscard]] std::string MailFromDsnParameters(const DsnRequest& request,
                                                std::string_view message_id);
// " NOTIFY=FAILURE,DELAY ORCPT=rfc822;<xtext of address>" (NOTIFY only when asked for); empty
// when nothing is.
[[nodiscard]] std::string RcptToDsnParameters(const DsnRequest& request,
                                              std::string_view address);

}  // namespace letterdove::mail
