/*
 * Reduces a request's addresses to one text key under which its posts are counted. IPv4 and IPv6
 * are brought to the same 16 bytes first, so range tests and comparisons need no case for the
 * family. ClientKey starts from the connection's peer and moves along the forwarded list only
 * while the address it stands on is trusted.
 */
#include "guard/client_address.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdio>

namespace letterdove::guard {
namespace {

constexpr std::array<uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Every address of one /64 gives the same text, since only the first eight bytes are printed:
// 2001:db8:1:2::5 becomes "2001:db8:1:2::/64". The key holds no blank, which the budget's state
// file relies on to tell it from the times after it.
std::string KeyOf(const IpAddress& address) {
  char text[64];
  const auto& b = address.bytes;
  if (address.IsV4()) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
  } else {
    std::snprintf(text, sizeof text, "%x:%x:%x:%x::/64", b[0] << 8 | b[1], b[2] << 8 | b[3],
                  b[4] << 8 | b[5], b[6] << 8 | b[7]);
  }
  return text;
}

bool Trusted(const IpAddress& address, const TrustedProxies& trusted) {
  for (const IpRange& range : trusted.ranges) {
    if (range.Contains(address)) return true;
  }
  return false;
}

}  // namespace

bool IpAddress::IsV4() const {
  for (size_t i = 0; i < kMappedPrefix.size(); ++i) {
    if (bytes[i] != kMappedPrefix[i]) return false;
  }
  return true;
}

// Brackets come off before the zone is cut, so "[fe80::1%eth0]" ends as "fe80::1". An address with
// a port after it is refused by inet_pton.
std::optional<IpAddress> ParseIpAddress(std::string_view text) {
  text = Trimmed(text);
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  text = text.substr(0, text.find('%'));
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  // inet_pton needs a terminating NUL, which a view does not promise.
  const std::string terminated(text);
  IpAddress address;
  in_addr v4{};
  if (::inet_pton(AF_INET, terminated.c_str(), &v4) == 1) {
    std::copy(kMappedPrefix.begin(), kMappedPrefix.end(), address.bytes.begin());
    // s_addr is in network byte order, so its bytes in memory are already a, b, c, d.
    const auto* octets = reinterpret_cast<const uint8_t*>(&v4.s_addr);
    std::copy(octets, octets + 4, address.bytes.begin() + 12);
    return address;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, terminated.c_str(), &v6) == 1) {
    std::copy(v6.s6_addr, v6.s6_addr + 16, address.bytes.begin());
    return address;
  }
  return std::nullopt;
}

bool IpRange::Contains(const IpAddress& address) const {
  int bits = prefix_bits;
  for (size_t i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    const uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
    if ((address.bytes[i] & mask) != (base.bytes[i] & mask)) return false;
  }
  return true;
}

TrustedProxies ParseTrustedProxies(std::string_view text) {
  TrustedProxies trusted;
  std::vector<IpRange>& ranges = trusted.ranges;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = Trimmed(text.substr(0, comma));
    // Moves on before the item is looked at, so that each `continue` below still makes progress.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (item == "unix") {
      trusted.local_socket = true;
      continue;
    }
    const size_t slash = item.find('/');
    const auto address = ParseIpAddress(item.substr(0, slash));
    if (!address) continue;
    IpRange range{*address, 128};
    if (slash != std::string_view::npos) {
      const std::string_view length = item.substr(slash + 1);
      int bits = -1;
      const auto parsed = std::from_chars(length.data(), length.data() + length.size(), bits);
      const int most = address->IsV4() ? 32 : 128;
      if (parsed.ec != std::errc() || parsed.ptr != length.data() + length.size() || bits < 0 ||
          bits > most) {
        continue;
      }
      range.prefix_bits = address->IsV4() ? 96 + bits : bits;
    }
    ranges.push_back(range);
  }
  return trusted;
}

std::string ClientKey(std::string_view remote_addr, std::string_view forwarded_for,
                      const TrustedProxies& trusted) {
  const auto peer = ParseIpAddress(remote_addr);
  if (!peer && !trusted.local_socket) return "unknown";
  // Stays empty for a peer on a local socket until the list yields an address.
  std::optional<IpAddress> client = peer;
  // Each proxy appends the address it was reached from, so the list is read from its right end:
  // entries added by trusted proxies are passed over, and the first one that is not theirs is
  // the client. Whatever stands left of it came from the client itself and proves nothing. An
  // entry that is no address ends the walk at the proxy that passed it on.
  while ((client ? Trusted(*client, trusted) : trusted.local_socket) && !forwarded_for.empty()) {
    const size_t comma = forwarded_for.rfind(',');
    const std::string_view entry =
        comma == std::string_view::npos ? forwarded_for : forwarded_for.substr(comma + 1);
    forwarded_for = comma == std::string_view::npos ? std::string_view()
                                                    : forwarded_for.substr(0, comma);
    if (Trimmed(entry).empty()) continue;
    const auto hop = ParseIpAddress(entry);
    if (!hop) break;
    client = *hop;
  }
  return client ? KeyOf(*client) : "unknown";
}

}  // namespace letterdove::guard
