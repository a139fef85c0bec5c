// Which client a request counts for: REMOTE_ADDR, or, when that is a trusted proxy, the
// rightmost address of X-Forwarded-For that no trusted proxy holds; an IPv6 client counted by
// its /64 (one subscriber's whole network), an IPv4-mapped IPv6 address as its IPv4 address.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace letterdove::guard {

// An address as 16 bytes: IPv4 as its IPv4-mapped IPv6 form (::ffff:a.b.c.d), so that both
// spellings of one IPv4 address are one address.
struct IpAddress {
  std::array<uint8_t, 16> bytes{};
  bool IsV4() const;
};

// A dotted IPv4 or a textual IPv6 address (a zone "%eth0" and surrounding brackets ignored);
// nothing for any other text.
std::optional<IpAddress> ParseIpAddress(std::string_view text);

// An address with its prefix length, counted in the 128 bits of IpAddress ("10.0.0.0/8" has 104).
struct IpRange {
  IpAddress base;
  int prefix_bits = 128;
  bool Contains(const IpAddress& address) const;
};

struct TrustedProxies {
  std::vector<IpRange> ranges;
  bool local_socket = false;  // "unix": a peer without an address (a proxy on a Unix socket)
};

// A TrustedProxies text: addresses or CIDR ranges ("10.0.0.0/8", "2001:db8::/32") separated by
// commas, blanks around each ignored, and "unix" for a proxy that reaches the page over a Unix
// socket (REMOTE_ADDR then holds no address); any other item is passed over.
TrustedProxies ParseTrustedProxies(std::string_view text);

// The client's key for the budget: "a.b.c.d" for IPv4, "x:x:x:x::/64" for IPv6. `remote_addr`
// is the connection's peer; `forwarded_for` the X-Forwarded-For header (comma-separated,
// each proxy appending the address it saw), believed only through trusted proxies. A peer
// without an address gives "unknown" unless a local-socket proxy is trusted.
std::string ClientKey(std::string_view remote_addr, std::string_view forwarded_for,
                      const TrustedProxies& trusted);

}  // namespace letterdove::guard
