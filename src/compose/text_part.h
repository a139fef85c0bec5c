// A text part of the message: the message text with its signature and notice, or the HTML
// text. Its charset and transfer encoding follow from its bytes (RFC 2045, RFC 2046 section
// 4.1): 7bit only for text that is all below 128, without NUL and without a line over 998
// bytes, quoted-printable otherwise.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compose/message_fields.h"

namespace letterdove::compose {

class TextPart {
 public:
  // The message text as the body has always laid it out: MailData and its line end (when
  // given), an empty line, the signature (when given), the separator line and the notice (when
  // given). `CharSet` is the property's value.
  static TextPart MessageText(const MessageFields& fields);
  // The HTML text as it is.
  static TextPart Html(std::string_view html, std::string_view charset_property);

  // "us-ascii", "utf-8", "unknown-8bit" or the chosen CharSet (TextPartCharset).
  std::string_view Charset() const { return charset_; }
  bool QuotedPrintable() const { return quoted_printable_; }
  // Whether a line of the text would begin with "--" and one of `boundaries`; only a part
  // sent 7bit can hold one.
  bool HoldsBoundaryLine(std::span<const std::string> boundaries) const;
  // Sends the part quoted-printable from now on (when no boundary keeps clear of its text).
  void ForceQuotedPrintable() { quoted_printable_ = true; }

  // "Content-Type: text/<subtype>; charset="<charset>"" and the Content-Transfer-Encoding
  // line, each with CR LF.
  std::string Head(std::string_view subtype) const;
  // The content: line ends made CR LF when 7bit, the quoted-printable text otherwise.
  bool WriteContent(ByteSink& sink) const;

 private:
  void Examine(std::string_view charset_property);

  std::vector<std::string_view> pieces_;
  std::string charset_;
  bool quoted_printable_ = false;
};

}  // namespace letterdove::compose
