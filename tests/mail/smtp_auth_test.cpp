// The AUTH lines of each mechanism, the choice among what a server offers, and the log's form
// of the command, which never holds a credential.
#include "mail/smtp_auth.h"

#include <gtest/gtest.h>

#include <string>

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

// A reply that echoes any form of a password or of a token added later is kept hidden; the
// longest form wins where one begins another.
TEST(SmtpAuth, HidesEveryFormOfEveryCredentialAdded) {
  CredentialForms forms;
  forms.Add("ann", "pw");
  forms.Add("ann", std::string(3000, 't'));  // a long token: the forms outgrow one page
  std::string reply = "535 AGFubgBwdw== cHc= pw " + std::string(3000, 't') +
                      " dXNlcj1hbm4BYXV0aD1CZWFyZXIgcHcBAQ== left";
  forms.Hide(reply);
  EXPECT_EQ(reply, "535 <hidden> <hidden> <hidden> <hidden> <hidden> left");
  std::string clean = "250 nothing secret";
  forms.Hide(clean);
  EXPECT_EQ(clean, "250 nothing secret");
  CredentialForms none;
  none.Add("ann", "");
  EXPECT_TRUE(none.Empty());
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
    std::optional<std::string> want;
    bool smtputf8;
  };
  const Case cases[] = {
      {"ann@example.test", "ann@example.test", false},
      {"ann@b\xc3\xbc" "cher.example", "ann@xn--bcher-kva.example", false},
      {"j\xc3\xb6rg@example.test", "j\xc3\xb6rg@example.test", true},
      {"", "", false},
      {"ann@bad\xff" "utf8.test", std::nullopt, false},
      // Ordinary names, and one FULLWIDTH FULL STOP as a dot.
      {"ann@\xe4\xbe\x8b\xe3\x81\x88.\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88",
       "ann@xn--r8jz45g.xn--zckzah", false},
      {"ann@b\xc3\xbc" "cher\xef\xbc\x8e" "example", "ann@xn--bcher-kva.example", false},
      {"ann@XN--BCHER-KVA.example", "ann@XN--BCHER-KVA.example", false},
      {"ann@[192.0.2.1]", "ann@[192.0.2.1]", false},
      // Checked after the mapping: what maps to a path's end, a blank or a second "@".
      {"a@b\xc3\xbc" "cher.test\xef\xbc\x9e\xe3\x80\x80RET=HDRS\xe3\x80\x80" "ENVID=x",
       std::nullopt, false},                                            // fullwidth > and U+3000
      {"a@b\xc3\xbc" "cher\xef\xbc\x9c" "x.test", std::nullopt, false},    // fullwidth <
      {"victim@corp.test\xef\xbc\xa0" "evil.test", std::nullopt, false},  // fullwidth @
      {"a@b\xc3\xbc" "cher\xef\xbc\x8e\xef\xbc\x8e" "example", std::nullopt, false},  // empty label
      {"a@b\xc3\xbc" "cher\xe2\x80\xa4" "example", std::nullopt, false},  // ONE DOT LEADER
      {"a@\xcc\x81" "b\xc3\xbc" "cher.example", std::nullopt, false},     // leading combining mark
      {"a@" + std::string(64, 'a') + ".test", std::nullopt, false},           // label over 63
      {"a@" + std::string(30, 'a') + "\xc3\xbc" + std::string(40, 'a') + ".test", std::nullopt,
       false},
      {"a@xn--a b-.test", std::nullopt, false},                              // decodes to a blank
      {"a@xn--99999999999.test", std::nullopt, false},                       // does not decode
      {"a@xn--zz-.test", std::nullopt, false},                               // no U-label
      {"a@under_score.test", std::nullopt, false},
      {"a@example.test.", std::nullopt, false},
      {"a\xef\xbc\x9e" "b@example.test", std::nullopt, false},             // in the local part
      {"a\xe3\x80\x80" "b@example.test", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const std::optional<EnvelopeAddress> got = EncodeEnvelopeAddress(c.address);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.address;
    if (!got) continue;
    EXPECT_EQ(got->text, *c.want);
    EXPECT_EQ(got->needs_smtputf8, c.smtputf8) << c.address;
  }
}

}  // namespace
}  // namespace letterdove::mail
