// SMTP authentication (RFC 4954): choosing the mechanism and the lines each one sends, PLAIN
// (RFC 4616), LOGIN and XOAUTH2 (a bearer token in place of the password). Every line that
// carries a credential is a SecretText, wiped when it goes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret_text.h"

namespace letterdove::mail {

enum class AuthMechanism { kPlain, kLogin, kXoauth2 };

// The mechanism's name as AUTH sends it.
std::string_view MechanismName(AuthMechanism mechanism);

// The mechanism named by `text` ("PLAIN", "LOGIN", "XOAUTH2", any letter case); none otherwise.
std::optional<AuthMechanism> MechanismNamed(std::string_view text);

// The mechanism to use: `forced` when it is set and the server offers it; otherwise PLAIN,
// else LOGIN, from what the server offers (`offered`, upper case). None when there is no
// common one.
std::optional<AuthMechanism> ChooseMechanism(std::optional<AuthMechanism> forced,
                                             const std::vector<std::string>& offered);

// The command that starts the exchange, with its initial response where the mechanism has one:
// "AUTH PLAIN <base64 of NUL user NUL password>\r\n", "AUTH LOGIN\r\n",
// "AUTH XOAUTH2 <base64 of user=..^Aauth=Bearer ..^A^A>\r\n".
platform::SecretText AuthCommand(AuthMechanism mechanism, std::string_view user,
                                 std::string_view password);

// One answer to a LOGIN challenge: the base64 text of `value` and CR LF.
platform::SecretText LoginAnswer(std::string_view value);

// The line the session logs for the command, never a credential: "AUTH PLAIN <hidden>".
std::string LoggedAuthCommand(AuthMechanism mechanism);

// Every form in which the credentials go on the wire: the password (or token) itself, the
// base64 of the PLAIN answer, of the LOGIN answers' password and of the XOAUTH2 string. They
// are held together in one secret buffer: each session builds them, and a mapping of pages of
// their own for each would cost more than the composing of a small message.
class CredentialForms {
 public:
  // Adds the forms of `user` and `password`; none with an empty password. Throws
  // std::bad_alloc when no pages can be had.
  void Add(std::string_view user, std::string_view password);
  bool Empty() const { return forms_.empty(); }

  // Replaces each form in `text` (a server's reply, before it is kept or logged) by
  // "<hidden>": a server that echoes what it was sent cannot put a credential into
  // ServerResponse or the log. The text's old buffer is wiped.
  void Hide(std::string& text) const;

 private:
  void AddForm(std::string_view form);
  void AddBase64(std::string_view raw);
  std::string_view Form(size_t index) const;

  platform::SecretText bytes_;
  struct Span {
    size_t offset;
    size_t length;
  };
  std::vector<Span> forms_;  // where each form stands in `bytes_`
};

}  // namespace letterdove::mail
