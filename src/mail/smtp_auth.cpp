/*
 * Builds the client's lines of an SMTP AUTH exchange and blanks the same credentials out of other
 * text. ChooseMechanism picks from the server's offer, AuthCommand writes the first line, and for
 * LOGIN alone LoginAnswer encodes each later answer. CredentialForms shares InitialResponse with
 * AuthCommand, so what it hides matches what is sent. It must be given the credentials through Add
 * before Hide can find them.
 */
#include "mail/smtp_auth.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "compose/base64.h"

namespace letterdove::mail {
namespace {

// The base64 text of a secret, built so that no unwiped copy is left behind.
platform::SecretText SecretBase64(std::string_view raw) {
  std::string encoded =
      compose::Base64Encode(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  // The plain string is wiped only after the secret has been built from it.
  platform::SecretText secret(encoded);
  platform::WipeText(encoded);
  return secret;
}

bool Offered(const std::vector<std::string>& offered, AuthMechanism mechanism) {
  // An exact comparison: the offered names must already be in upper case.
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
  // toupper is undefined for negative values, hence the cast to unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (AuthMechanism m : {AuthMechanism::kPlain, AuthMechanism::kLogin, AuthMechanism::kXoauth2}) {
    if (upper == MechanismName(m)) return m;
  }
  return std::nullopt;
}

std::optional<AuthMechanism> ChooseMechanism(std::optional<AuthMechanism> forced,
                                             const std::vector<std::string>& offered) {
  if (forced) {
    // A forced mechanism the server does not offer gives none, with no fallback to another.
    if (Offered(offered, *forced)) return forced;
    return std::nullopt;
  }
  // The order here decides, not the server's. XOAUTH2 is left out because it takes an access token
  // in place of the password, so it must be forced.
  for (AuthMechanism m : {AuthMechanism::kPlain, AuthMechanism::kLogin}) {
    if (Offered(offered, m)) return m;
  }
  return std::nullopt;
}

namespace {

// What the mechanism's initial response encodes; empty for LOGIN, which has none.
platform::SecretText InitialResponse(AuthMechanism mechanism, std::string_view user,
                                     std::string_view password) {
  platform::SecretText raw;
  switch (mechanism) {
    case AuthMechanism::kPlain:
      // The explicit length is needed: "\0" read as a C string would be empty.
      raw.Append(std::string_view("\0", 1));
      raw.Append(user);
      raw.Append(std::string_view("\0", 1));
      raw.Append(password);
      break;
    case AuthMechanism::kXoauth2:
      raw.Append("user=");
      raw.Append(user);
      // The literal is split because a hex escape takes every hex digit after it: "\x01auth" would
      // begin with byte 0x1A.
      raw.Append("\x01" "auth=Bearer ");
      raw.Append(password);
      raw.Append("\x01\x01");
      break;
    case AuthMechanism::kLogin:
      break;
  }
  return raw;
}

}  // namespace

platform::SecretText AuthCommand(AuthMechanism mechanism, std::string_view user,
                                 std::string_view password) {
  platform::SecretText line("AUTH ");
  line.Append(MechanismName(mechanism));
  if (mechanism == AuthMechanism::kLogin) {
    line.Append("\r\n");
    return line;
  }
  line.Append(" ");
  // User "a" with password "b" gives "AUTH PLAIN AGEAYg==". Both temporaries live until the
  // statement ends, so the views into them stay valid.
  line.Append(SecretBase64(InitialResponse(mechanism, user, password).View()).View());
  line.Append("\r\n");
  return line;
}

platform::SecretText LoginAnswer(std::string_view value) {
  platform::SecretText line = SecretBase64(value);
  line.Append("\r\n");
  return line;
}

std::string LoggedAuthCommand(AuthMechanism mechanism) {
  return "AUTH " + std::string(MechanismName(mechanism)) + " <hidden>";
}

void CredentialForms::Add(std::string_view user, std::string_view password) {
  if (password.empty()) return;
  AddForm(password);
  AddBase64(password);
  AddBase64(InitialResponse(AuthMechanism::kPlain, user, password).View());
  const platform::SecretText xoauth2 = InitialResponse(AuthMechanism::kXoauth2, user, password);
  AddBase64(xoauth2.View());
  AddForm(xoauth2.View());
}

void CredentialForms::AddForm(std::string_view form) {
  // Noted before the append, while the size is still the new form's offset. Offsets stay right
  // when the buffer moves as it grows; stored views would not.
  forms_.push_back({bytes_.View().size(), form.size()});
  bytes_.Append(form);
}

void CredentialForms::AddBase64(std::string_view raw) {
  std::string encoded =
      compose::Base64Encode(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  AddForm(encoded);
  platform::WipeText(encoded);
}

std::string_view CredentialForms::Form(size_t index) const {
  return bytes_.View().substr(forms_[index].offset, forms_[index].length);
}

void CredentialForms::Hide(std::string& text) const {
  bool found = false;
  for (size_t i = 0; i < forms_.size() && !found; ++i) {
    // Empty forms are passed over, since find would report them in any text.
    found = !Form(i).empty() && text.find(Form(i)) != std::string::npos;
  }
  if (!found) return;
  std::string hidden;
  for (size_t at = 0; at < text.size();) {
    size_t longest = 0;
    for (size_t i = 0; i < forms_.size(); ++i) {
      const std::string_view f = Form(i);
      // The longest match wins: with "ab" and "abc" both known, taking "ab" would leave the "c"
      // showing.
      if (f.size() > longest && text.compare(at, f.size(), f) == 0) longest = f.size();
    }
    if (longest > 0) {
      hidden += "<hidden>";
      at += longest;
    } else {
      hidden += text[at++];
    }
  }
  // The old text still holds the credential, so it is wiped before the swap lets its buffer go.
  platform::WipeText(text);
  text.swap(hidden);
}

}  // namespace letterdove::mail
