/*
 * Checks how a request's peer address and its forwarded-for list become the one key a client is
 * counted under, and how the list of trusted proxies is read. The parsed list feeds the key:
 * forwarded entries are believed only when the peer itself is trusted, and the rightmost untrusted
 * one is then taken. IPv6 clients share a key per /64, since one host can often pick many
 * addresses inside it.
 */
#include "guard/client_address.h"

#include <gtest/gtest.h>

namespace letterdove::guard {
namespace {

TEST(ClientKey, CountsEachClientOnce) {
  const TrustedProxies trusted = ParseTrustedProxies(" 10.0.0.0/8, ::1 ,2001:db8:f::/48, x");
  struct Case {
    const char* name;
    const char* remote_addr;
    const char* forwarded_for;
    const char* want;
  } cases[] = {
      {"IPv4 as it is", "192.0.2.7", "", "192.0.2.7"},
      {"IPv6 by its /64", "2001:db8:1:2:aaaa::1", "", "2001:db8:1:2::/64"},
      {"another host of the same /64", "2001:db8:1:2:ffff:1:2:3", "", "2001:db8:1:2::/64"},
      {"IPv4-mapped as IPv4", "::ffff:198.51.100.4", "", "198.51.100.4"},
      {"a zone is ignored", "fe80::1%eth0", "", "fe80:0:0:0::/64"},
      {"no address at all", "", "", "unknown"},
      {"forwarded by an untrusted peer: not believed", "192.0.2.7", "203.0.113.9",
       "192.0.2.7"},
      {"through a trusted proxy", "10.1.2.3", "203.0.113.9", "203.0.113.9"},
      {"the rightmost untrusted entry wins over a forged one", "10.1.2.3",
       "1.1.1.1, 203.0.113.9, 10.9.9.9", "203.0.113.9"},
      {"a chain of trusted proxies, IPv6 between", "::1", "198.51.100.1,2001:db8:f:1::5",
       "198.51.100.1"},
      {"every entry trusted: the leftmost", "10.1.2.3", "10.0.0.5, 10.0.0.6", "10.0.0.5"},
      {"an entry that is no address ends at the proxy", "10.1.2.3", "203.0.113.9, bogus",
       "10.1.2.3"},
      {"empty entries are passed over", "10.1.2.3", "203.0.113.9,, ", "203.0.113.9"},
      {"a forwarded IPv6 client by its /64", "10.1.2.3", "2001:db8:5:6::9", "2001:db8:5:6::/64"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClientKey(c.remote_addr, c.forwarded_for, trusted), c.want) << c.name;
  }
  // A proxy on a Unix socket leaves REMOTE_ADDR without an address; only "unix" trusts it.
  EXPECT_EQ(ClientKey("", "203.0.113.9", trusted), "unknown");
  EXPECT_EQ(ClientKey("", "203.0.113.9", ParseTrustedProxies("unix")), "203.0.113.9");
  EXPECT_EQ(ClientKey("192.0.2.1", "203.0.113.9", ParseTrustedProxies("unix")), "192.0.2.1");
}

TEST(ParseTrustedProxies, TakesAddressesAndRanges) {
  // A prefix over 32 for IPv4 or 128 for IPv6, or one that is no number, drops its entry alone;
  // the two good ones keep their order.
  const std::vector<IpRange> ranges =
      ParseTrustedProxies("192.168.0.0/16,127.0.0.1, 10.0.0.0/33, 2001:db8::/129, ::/0x").ranges;
  ASSERT_EQ(ranges.size(), 2u) << "the malformed ranges are passed over";
  // Dereferences the result unchecked, so pass it only text that parses.
  const auto at = [](const char* text) { return *ParseIpAddress(text); };
  EXPECT_TRUE(ranges[0].Contains(at("192.168.255.1")));
  EXPECT_TRUE(ranges[0].Contains(at("::ffff:192.168.3.3")));
  EXPECT_FALSE(ranges[0].Contains(at("192.169.0.1")));
  EXPECT_TRUE(ranges[1].Contains(at("127.0.0.1")));
  EXPECT_FALSE(ranges[1].Contains(at("127.0.0.2")));
  EXPECT_TRUE(ParseTrustedProxies("::/0").ranges[0].Contains(at("2001:db8::1")));
  EXPECT_TRUE(ParseTrustedProxies("0.0.0.0/0").ranges[0].Contains(at("8.8.8.8")));
  // A range of length 0 still covers its own address family alone.
  EXPECT_FALSE(ParseTrustedProxies("0.0.0.0/0").ranges[0].Contains(at("2001:db8::1")));
}

}  // namespace
}  // namespace letterdove::guard
