/*
 * Checks the notification settings and builds the parameter text for the two envelope commands.
 * The Notify and Return values are inserted as they stand, so they should come from DsnNotifyValue
 * and DsnReturnValue; the message id and the address go through Xtext.
 */
#include "mail/delivery_notification.h"

#include <array>

#include "platform/text.h"

namespace letterdove::mail {

// Keeps the order given: " success , Delay" becomes "SUCCESS,DELAY". NEVER inside a list matches
// no condition and is refused.
std::optional<std::string> DsnNotifyValue(std::string_view value) {
  const std::string upper = platform::UpperCased(platform::Trimmed(value));
  if (upper.empty() || upper == "NEVER") return upper;
  // RFC 3461 section 4.1: NEVER stands alone; the others may be combined, each once.
  constexpr std::array<std::string_view, 3> kConditions = {"SUCCESS", "FAILURE", "DELAY"};
  std::array<bool, 3> seen{};
  std::string sent;
  std::string_view rest = upper;
  // Ends only after an item with no comma behind it, so "SUCCESS," leads to one more turn with an
  // empty item, which is refused.
  for (;;) {
    const size_t comma = rest.find(',');
    const std::string_view item = platform::Trimmed(rest.substr(0, comma));
    bool known = false;
    for (size_t i = 0; i < kConditions.size(); ++i) {
      if (item != kConditions[i]) continue;
      if (seen[i]) return std::nullopt;
      seen[i] = known = true;
    }
    if (!known) return std::nullopt;
    if (!sent.empty()) sent += ',';
    sent.append(item);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return sent;
}

std::optional<std::string> DsnReturnValue(std::string_view value) {
  const std::string upper = platform::UpperCased(platform::Trimmed(value));
  if (upper.empty() || upper == "FULL" || upper == "HDRS") return upper;
  return std::nullopt;
}

std::string Xtext(std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    // Unsigned, because a negative char would give a negative index into kHex. "a+b" becomes
    // "a+2Bb".
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= '!' && byte <= '~' && byte != '+' && byte != '=') {
      encoded += c;
    } else {
      encoded.append(1, '+').append(1, kHex[byte >> 4]).append(1, kHex[byte & 15]);
    }
  }
  return encoded;
}

std::string MailFromDsnParameters(const DsnRequest& request, std::string_view message_id) {
  if (!request.Wanted()) return {};
  std::string parameters;
  if (!request.Return.empty()) parameters += " RET=" + request.Return;
  // RFC 3461 section 4.4: at most 100 characters. A longer one (a Message-ID of a very long
  // domain) is left out rather than have the whole command refused.
  constexpr size_t kMaxEnvidLength = 100;
  const std::string envid = Xtext(message_id);
  // Measured after encoding, where an escaped byte takes three characters: an id of 90 characters
  // with six "=" comes to 102 and is left out.
  if (envid.size() <= kMaxEnvidLength) parameters += " ENVID=" + envid;
  return parameters;
}

std::string RcptToDsnParameters(const DsnRequest& request, std::string_view address) {
  if (!request.Wanted()) return {};
  std::string parameters;
  if (!request.Notify.empty()) parameters += " NOTIFY=" + request.Notify;
  // Added even when only Return was asked for.
  parameters += " ORCPT=rfc822;" + Xtext(address);
  return parameters;
}

}  // namespace letterdove::mail
