/*
 * Picks an authentication mechanism and builds the lines of its exchange, keeping no state between
 * calls. ChooseMechanism settles the mechanism and AuthCommand builds the opening line; for LOGIN,
 * LoginAnswer is then called once for the user name and once for the password. LoggedAuthCommand
 * gives the text that may go to the log.
 */
#include "mail/smtp_auth.h"

#include <algorithm>
#include <cctype>

#include "compose/base64.h"

namespace letterdove::mail {
namespace {

// The base64 text of a secret, built so that no unwiped copy is left behind.
platform::SecretText SecretBase64(const platform::SecretText& raw) {
  std::string encoded = compose::Base64Encode(
      reinterpret_cast<const unsigned char*>(raw.View().data()), raw.View().size());
  // The copy must be made before the plain string is wiped.
  platform::SecretText secret(encoded);
  platform::WipeText(encoded);
  return secret;
}

bool Offered(const std::vector<std::string>& offered, AuthMechanism mechanism) {
  // The comparison is exact, so an offered name in lower case would not match.
  return std::find(offered.begin(), offered.end(), MechanismName(mechanism)) != offered.end();
}

}  // namespace

std::string_view MechanismName(AuthMechanism mechanism) {
  switch (mechanism) {
    case AuthMechanism::kPlain: return "PLAIN";
    case AuthMechanism::kLogin: return "LOGIN";
    case AuthMechanism::kXoauth2: return "XOAUTH2";
  }
  return {};
}

std::optional<AuthMechanism> MechanismNamed(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (AuthMechanism m : {AuthMechanism::kPlain, AuthMechanism::kLogin, AuthMechanism::kXoauth2}) {
    if (upper == MechanismName(m)) return m;
  }
  return std::nullopt;
}

std::optional<AuthMechanism> ChooseMechanism(std::optional<AuthMechanism> forced,
                                             const std::vector<std::string>& offered) {
  if (forced) {
    // A forced mechanism that is not offered gives none, with no fallback to another.
    if (Offered(offered, *forced)) return forced;
    return std::nullopt;
  }
  // XOAUTH2 is not tried here: it sends the password as a bearer token, so it has to be forced.
  for (AuthMechanism m : {AuthMechanism::kPlain, AuthMechanism::kLogin}) {
    if (Offered(offered, m)) return m;
  }
  return std::nullopt;
}

platform::SecretText AuthCommand(AuthMechanism mechanism, std::string_view user,
                                 std::string_view password) {
  platform::SecretText line("AUTH ");
  line.Append(MechanismName(mechanism));
  platform::SecretText raw;
  switch (mechanism) {
    case AuthMechanism::kPlain:
      // The length is explicit because a view made from "\0" alone would be empty.
      raw.Append(std::string_view("\0", 1));
      raw.Append(user);
      raw.Append(std::string_view("\0", 1));
      raw.Append(password);
      break;
    case AuthMechanism::kXoauth2:
      raw.Append("user=");
      raw.Append(user);
      // The literal is split because the hex escape would otherwise take in the "a" of "auth".
      raw.Append("\x01" "auth=Bearer ");
      raw.Append(password);
      raw.Append("\x01\x01");
      break;
    case AuthMechanism::kLogin:
      // Returns before raw is used: LOGIN sends the credentials later, through LoginAnswer.
      line.Append("\r\n");
      return line;
  }
  line.Append(" ");
  line.Append(SecretBase64(raw).View());
  line.Append("\r\n");
  return line;
}

platform::SecretText LoginAnswer(std::string_view value) {
  platform::SecretText line = SecretBase64(platform::SecretText(value));
  line.Append("\r\n");
  return line;
}

std::string LoggedAuthCommand(AuthMechanism mechanism) {
  return "AUTH " + std::string(MechanismName(mechanism)) + " <hidden>";
}

}  // namespace letterdove::mail
