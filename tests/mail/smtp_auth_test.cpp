// The AUTH lines of each mechanism, the choice among what a server offers, and the log's form
// of the command, which never holds a credential.
#include "mail/smtp_auth.h"

#include <gtest/gtest.h>

#include "mail/envelope_address.h"

namespace letterdove::mail {
namespace {

// PLAIN and XOAUTH2 carry the credentials in the command itself, in Base64. LOGIN sends a bare
// command, and the name and password follow as separate answers, which LoginAnswer encodes.
TEST(SmtpAuth, BuildsEachMechanismsLines) {
  EXPECT_EQ(AuthCommand(AuthMechanism::kPlain, "ann", "pw").View(),
            "AUTH PLAIN AGFubgBwdw==\r\n");  // "\0ann\0pw"
  EXPECT_EQ(AuthCommand(AuthMechanism::kLogin, "ann", "pw").View(), "AUTH LOGIN\r\n");
  EXPECT_EQ(LoginAnswer("ann").View(), "YW5u\r\n");
  // "user=ann\x01auth=Bearer tok\x01\x01"
  EXPECT_EQ(AuthCommand(AuthMechanism::kXoauth2, "ann", "tok").View(),
            "AUTH XOAUTH2 dXNlcj1hbm4BYXV0aD1CZWFyZXIgdG9rAQE=\r\n");
  EXPECT_EQ(LoggedAuthCommand(AuthMechanism::kXoauth2), "AUTH XOAUTH2 <hidden>");
}

TEST(SmtpAuth, ChoosesPlainThenLoginOrWhatIsForced) {
  using M = AuthMechanism;
  struct Case {
    // With a value here, that mechanism is used or none at all. Without one, PLAIN is preferred to
    // LOGIN whatever the order in which the server lists them.
    std::optional<M> forced;
    std::vector<std::string> offered;
    std::optional<M> want;
  };
  const Case cases[] = {
      {std::nullopt, {"LOGIN", "PLAIN"}, M::kPlain},
      {std::nullopt, {"CRAM-MD5", "LOGIN"}, M::kLogin},
      {std::nullopt, {"XOAUTH2"}, std::nullopt},  // a bearer token only when asked for
      {std::nullopt, {}, std::nullopt},
      {M::kLogin, {"PLAIN", "LOGIN"}, M::kLogin},
      {M::kXoauth2, {"XOAUTH2"}, M::kXoauth2},
      {M::kLogin, {"PLAIN"}, std::nullopt},  // forced but not offered
  };
  for (const Case& c : cases) {
    // The rows have no names, so a failure prints how many mechanisms were offered.
    EXPECT_EQ(ChooseMechanism(c.forced, c.offered), c.want) << c.offered.size();
  }
  // Mechanism names are matched without regard to case, and an unsupported one gives no value.
  EXPECT_EQ(MechanismNamed("xOAuth2"), M::kXoauth2);
  EXPECT_EQ(MechanismNamed("CRAM-MD5"), std::nullopt);
}

TEST(EnvelopeAddress, SendsADomainAsItsALabelsAndMarksALocalPartForSmtputf8) {
  struct Case {
    std::string address;
    // No value means that the address cannot be encoded, as with the byte 0xff, which is not valid
    // UTF-8.
    std::optional<std::string> want;
    // An 8-bit domain does not set this, because it is sent in its ASCII form. An 8-bit local part
    // has no such form and does.
    bool smtputf8;
  };
  const Case cases[] = {
      {"ann@example.test", "ann@example.test", false},
      {"ann@b\xc3\xbc" "cher.example", "ann@xn--bcher-kva.example", false},
      {"j\xc3\xb6rg@example.test", "j\xc3\xb6rg@example.test", true},
      {"", "", false},
      {"ann@bad\xff" "utf8.test", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const std::optional<EnvelopeAddress> got = EncodeEnvelopeAddress(c.address);
    // Once this holds, both sides have a value or neither has, so after the check on got below,
    // reading *c.want is sound.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.address;
    if (!got) continue;
    EXPECT_EQ(got->text, *c.want);
    EXPECT_EQ(got->needs_smtputf8, c.smtputf8) << c.address;
  }
}

}  // namespace
}  // namespace letterdove::mail
