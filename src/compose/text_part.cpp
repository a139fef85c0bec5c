/*
 * Holds a text part as a list of views laid end to end and settles from one scan over them how it
 * is labelled and sent. Both factories fill the list and then call Examine, whose two results,
 * charset and encoding flag, steer the boundary search, Head and WriteContent alike. The views own
 * nothing, so the text behind them must outlive the part.
 */
#include "compose/text_part.h"

#include "compose/boundary.h"
#include "compose/header_field.h"
#include "compose/quoted_printable.h"
#include "compose/text_charset.h"

namespace letterdove::compose {
namespace {

constexpr std::string_view kNoticeSeparator =
    "\r\n---------------------------------------------------------------\r\n";

// Writes `text` with every bare CR and bare LF turned into CR LF. A bare line end in the data
// lets a crafted text end the data early at servers that accept one (SMTP smuggling), and
// RFC 5322 section 2.3 allows CR and LF only together.
bool WriteWithCrLf(std::string_view text, ByteSink& sink) {
  // `start` marks the first byte not yet written. For "a\nb\r\nc" the bare LF flushes "a" and a CR
  // LF, while the pair after "b" stays in the run, so the last write sends "b\r\nc" in one go.
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') continue;
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // Steps over the LF of a proper pair; otherwise the next turn would take it for a bare one.
      ++i;
      continue;
    }
    if (!sink.Write(text.substr(start, i - start)) || !sink.Write("\r\n")) return false;
    start = i + 1;
  }
  return sink.Write(text.substr(start));
}

}  // namespace

TextPart TextPart::MessageText(const MessageFields& fields) {
  TextPart part;
  if (!fields.MailData.empty()) part.pieces_ = {fields.MailData, "\r\n"};
  part.pieces_.push_back("\r\n\r\n");
  if (!fields.Signature.empty()) {
    part.pieces_.push_back(fields.Signature);
    part.pieces_.push_back("\r\n");
  }
  if (!fields.CopyRight.empty()) {
    part.pieces_.push_back(kNoticeSeparator);
    part.pieces_.push_back(fields.CopyRight);
    part.pieces_.push_back("\r\n");
  }
  part.Examine(fields.CharSet);
  return part;
}

TextPart TextPart::Html(std::string_view html, std::string_view charset_property) {
  TextPart part;
  part.pieces_ = {html};
  part.Examine(charset_property);
  return part;
}

// Must run once the list is complete. One scan takes all the pieces, so a line that runs over a
// join is measured whole.
void TextPart::Examine(std::string_view charset_property) {
  TextScan scan;
  for (const std::string_view piece : pieces_) scan.Feed(piece);
  quoted_printable_ = !scan.SevenBit() || scan.HasNul() || scan.LongestLine() > kMaxLineLength;
  charset_ = std::string(TextPartCharset(charset_property, scan.SevenBit(), scan.ValidUtf8()));
}

bool TextPart::HoldsBoundaryLine(std::span<const std::string> boundaries) const {
  // The finder reads the raw text, which is not what an encoded part sends. After
  // ForceQuotedPrintable the answer is therefore false for any boundaries.
  if (quoted_printable_) return false;
  BoundaryLineFinder finder(boundaries);
  for (const std::string_view piece : pieces_) finder.Feed(piece);
  return finder.Found();
}

std::string TextPart::Head(std::string_view subtype) const {
  std::string head = "Content-Type: text/";
  head.append(subtype).append("; charset=\"").append(charset_).append("\"\r\n");
  // Reads the same flag as WriteContent, so a ForceQuotedPrintable has to come before both, or the
  // label and the content disagree.
  head.append(quoted_printable_ ? "Content-Transfer-Encoding: quoted-printable\r\n"
                                : "Content-Transfer-Encoding: 7bit\r\n");
  return head;
}

bool TextPart::WriteContent(ByteSink& sink) const {
  if (!quoted_printable_) {
    for (const std::string_view piece : pieces_) {
      if (!WriteWithCrLf(piece, sink)) return false;
    }
    return true;
  }
  // One encoder serves all pieces, and Finish comes only after the last of them.
  QuotedPrintableSink encoder(sink);
  for (const std::string_view piece : pieces_) {
    if (!encoder.Write(piece)) return false;
  }
  return encoder.Finish();
}

}  // namespace letterdove::compose
