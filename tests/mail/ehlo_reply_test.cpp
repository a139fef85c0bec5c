// Reading a server's EHLO offer: keywords in any letter case, AUTH lists (also the old
// "AUTH=" form), SIZE with and without a limit, and lines that are no offer.
#include "mail/ehlo_reply.h"

#include <gtest/gtest.h>

#include <string>

namespace letterdove::mail {
namespace {

// Renders an offer in this fixed order, whatever the order in the reply, with a blank after each
// item; a `want` must be written the same way. `auth[] ` is AUTH offered without a mechanism,
// while no `auth` at all means it was not offered.
std::string Described(const EhloOffer& o) {
  std::string text;
  if (o.starttls) text += "starttls ";
  if (o.smtputf8) text += "smtputf8 ";
  if (o.eight_bit_mime) text += "8bitmime ";
  if (o.pipelining) text += "pipelining ";
  if (o.auth) {
    text += "auth[";
    for (const std::string& m : o.auth_mechanisms) text += m + ",";
    text += "] ";
  }
  // `size` tells that SIZE was named, `size_limit` that it gave a usable number: 0, `12k` and a
  // value beyond 64 bits come out as `size=none`.
  if (o.size) text += "size=" + (o.size_limit ? std::to_string(*o.size_limit) : "none") + " ";
  return text;
}

TEST(ParseEhloReply, ReadsTheKeywordsOfEveryLineButTheFirst) {
  struct Case {
    const char* name;
    std::string reply;
    std::string want;
  };
  // AUTH lines add to one list in order of first sight: `plain Login`, then `LOGIN CRAM-MD5`, then
  // `XOAUTH2 PLAIN` give four names.
  const Case cases[] = {
      {"postfix before TLS",
       "250-mail.example.test\r\n250-PIPELINING\r\n250-SIZE 10240000\r\n250-STARTTLS\r\n"
       "250-ENHANCEDSTATUSCODES\r\n250-8BITMIME\r\n250-SMTPUTF8\r\n250 CHUNKING\r\n",
       "starttls smtputf8 8bitmime pipelining size=10240000 "},
      {"auth lists merged, upper-cased, without repeats",
       "250-x\r\n250-auth plain Login\r\n250-AUTH=LOGIN CRAM-MD5\r\n250 AUTH XOAUTH2 PLAIN\r\n",
       "auth[PLAIN,LOGIN,CRAM-MD5,XOAUTH2,] "},
      {"the greeting line names no keyword", "250-STARTTLS\r\n250 SIZE\r\n", "size=none "},
      {"SIZE 0 names no limit", "250-x\r\n250 SIZE 0\r\n", "size=none "},
      {"SIZE not a number", "250-x\r\n250 SIZE 12k\r\n", "size=none "},
      {"SIZE beyond 64 bits", "250-x\r\n250 SIZE 99999999999999999999999\r\n", "size=none "},
      {"AUTH without mechanisms", "250-x\r\n250 AUTH\r\n", "auth[] "},
      {"lines of another code are passed over", "250-x\r\n550-STARTTLS\r\n250 8BITMIME\r\n",
       "8bitmime "},
      {"a last line without CR LF", "250-x\r\n250 STARTTLS", "starttls "},
      {"a keyword needs its line to itself", "250-x\r\n250 XSTARTTLS\r\n", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Described(ParseEhloReply(c.reply)), c.want) << c.name;
}

TEST(ParseEhloReply, KeepsABoundedNumberOfMechanisms) {
  std::string reply = "250-x\r\n250 AUTH";
  // Each name differs, so dropping repeats cannot be what holds the list to the bound.
  for (int i = 0; i < 1000; ++i) reply += " M" + std::to_string(i);
  EXPECT_EQ(ParseEhloReply(reply).auth_mechanisms.size(), kMaxAuthMechanisms);
}

}  // namespace
}  // namespace letterdove::mail
