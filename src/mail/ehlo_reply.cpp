/*
 * Turns a complete EHLO reply into an EhloOffer. ParseEhloReply cuts the text into lines and hands
 * what follows the four-byte "250-" or "250 " prefix to ReadLine, which splits it into words and
 * picks the field to set by the first one. The results gather in one offer passed by reference, so
 * a repeated keyword adds to or replaces what an earlier line left there. Unknown keywords change
 * nothing.
 */
#include "mail/ehlo_reply.h"

#include <algorithm>
#include <cctype>

namespace letterdove::mail {
namespace {

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The blank-separated words of `text`.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && IsBlank(text[at])) ++at;
    const size_t start = at;
    while (at < text.size() && !IsBlank(text[at])) ++at;
    if (at > start) words.push_back(text.substr(start, at - start));
  }
  return words;
}

// A SIZE parameter: decimal digits only; anything else or an overflow names no limit.
std::optional<uint64_t> SizeValue(std::string_view digits) {
  // Nineteen digits cannot overflow: 9999999999999999999 is still below 2^64. Longer text is
  // refused by its length alone, even if it only has leading zeros.
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value == 0) return std::nullopt;
  return value;
}

void AddMechanisms(EhloOffer& offer, const std::vector<std::string_view>& words, size_t first) {
  // Set even when no mechanism follows, so auth can be true beside an empty list.
  offer.auth = true;
  for (size_t i = first; i < words.size(); ++i) {
    if (offer.auth_mechanisms.size() >= kMaxAuthMechanisms) return;
    std::string mechanism = Upper(words[i]);
    if (std::find(offer.auth_mechanisms.begin(), offer.auth_mechanisms.end(), mechanism) ==
        offer.auth_mechanisms.end()) {
      offer.auth_mechanisms.push_back(std::move(mechanism));
    }
  }
}

void ReadLine(EhloOffer& offer, std::string_view line) {
  const std::vector<std::string_view> words = Words(line);
  if (words.empty()) return;
  const std::string keyword = Upper(words[0]);
  if (keyword == "STARTTLS") {
    offer.starttls = true;
  } else if (keyword == "SMTPUTF8") {
    offer.smtputf8 = true;
  } else if (keyword == "DSN") {
    offer.dsn = true;
  } else if (keyword == "8BITMIME") {
    offer.eight_bit_mime = true;
  } else if (keyword == "PIPELINING") {
    offer.pipelining = true;
  } else if (keyword == "AUTH") {
    AddMechanisms(offer, words, 1);
  } else if (keyword.rfind("AUTH=", 0) == 0) {
    // "AUTH=LOGIN PLAIN" leaves "LOGIN" as word 0 and reading starts there; "AUTH= LOGIN" leaves
    // word 0 empty, so reading starts at word 1.
    std::vector<std::string_view> mechanisms = words;
    mechanisms[0].remove_prefix(5);
    AddMechanisms(offer, mechanisms, mechanisms[0].empty() ? 1 : 0);
  } else if (keyword == "SIZE") {
    offer.size = true;
    // A later SIZE line replaces an earlier limit, and one without a number removes it.
    offer.size_limit = words.size() > 1 ? SizeValue(words[1]) : std::nullopt;
  }
}

}  // namespace

EhloOffer ParseEhloReply(std::string_view reply) {
  EhloOffer offer;
  bool first = true;
  while (!reply.empty()) {
    size_t end = reply.find("\r\n");
    std::string_view line = reply.substr(0, end);
    // Without a CR LF, `end` is npos and all that remains is consumed, which ends the loop.
    reply.remove_prefix(end == std::string_view::npos ? reply.size() : end + 2);
    const bool reply_line = line.size() >= 4 && line.substr(0, 3) == "250" &&
                            (line[3] == '-' || line[3] == ' ');
    // The first line holds the server's name and greeting, not a keyword.
    if (reply_line && !first) ReadLine(offer, line.substr(4));
    if (reply_line) first = false;
  }
  return offer;
}

}  // namespace letterdove::mail
