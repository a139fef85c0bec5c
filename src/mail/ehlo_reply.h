// What a server's reply to EHLO offers (RFC 5321 section 4.1.1.1): the keywords of the lines
// after the first, each with its parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace letterdove::mail {

struct EhloOffer {
  bool starttls = false;
  bool smtputf8 = false;
  bool eight_bit_mime = false;
  bool pipelining = false;  // RFC 2920: commands may be sent in groups
  bool auth = false;
  std::vector<std::string> auth_mechanisms;  // upper case, in the server's order
  // RFC 1870: the largest message the server takes; none when it names no limit (SIZE 0 or
  // SIZE without a number) or does not offer SIZE.
  std::optional<uint64_t> size_limit;
  bool size = false;                         // SIZE offered (MAIL FROM may then carry SIZE=)
  bool dsn = false;                          // RFC 3461 delivery status notifications
};

// At most this many mechanisms are kept from the AUTH lines; a server listing more gains
// nothing from it.
inline constexpr size_t kMaxAuthMechanisms = 32;

// Reads the offer from a complete reply (its lines ending in CR LF; a last line without one
// counts too). Keywords are matched without regard to letter case; "AUTH=" lines of old
// servers count as AUTH. Lines that are not "250-" or "250 " lines are passed over.
EhloOffer ParseEhloReply(std::string_view reply);

}  // namespace letterdove::mail
