// The composer over arbitrary fields and attachments. The fields, custom headers and files
// come from the input; the message is composed as the data phase composes it and then read
// back independently. Invariants: no bare CR or LF and no line over 998 bytes; exactly the
// header lines the component writes, in their order; after dot-stuffing the end-of-data
// marker nowhere; every part decodes to what was given.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compose/address_list.h"
#include "compose/boundary.h"
#include "compose/dot_stuffing.h"
#include "compose/header_field.h"
#include "compose/header_list.h"
#include "compose/media_types.h"
#include "compose/message_composer.h"
#include "fuzz_check.h"
#include "platform/attachment.h"
#include "support/mime_decoding.h"

namespace {

using letterdove::compose::ByteSink;

std::string scratch;
std::string last_message;  // the message composed last, for a failed check to dump

// The line of the failed check goes to standard error before the abort.
void Check(bool condition, int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "compose_fuzz: check on line %d failed\n", line);
  if (const char* dump = std::getenv("COMPOSE_FUZZ_DUMP")) {
    std::ofstream(dump, std::ios::binary) << last_message;
  }
  std::abort();
}

class Keep final : public ByteSink {
 public:
  bool Write(std::string_view bytes) override {
    bytes_.append(bytes);
    return true;
  }
  std::string bytes_;
};

// Boundaries the fuzzer can learn and put into the texts: each draw gives the next number.
class CountingBoundaries final : public letterdove::compose::BoundarySource {
 public:
  std::string Next() override {
    std::string digits = std::to_string(++next_);
    return "=_Fuzz" + std::string(24 - digits.size(), '0') + digits;
  }

 private:
  int next_ = 0;
};

std::string Normalized(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      out += "\r\n";
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A part: its header fields unfolded, and its body.
struct Part {
  std::vector<std::string> fields;
  std::string body;
  std::string Field(std::string_view name) const {
    for (const std::string& field : fields) {
      if (field.size() > name.size() && field.compare(0, name.size(), name) == 0 &&
          field[name.size()] == ':') {
        return field.substr(name.size() + 1);
      }
    }
    return {};
  }
};

Part ParsePart(std::string_view entity) {
  Part part;
  size_t at = 0;
  while (at < entity.size()) {
    const size_t end = entity.find("\r\n", at);
    Check(end != std::string_view::npos);
    if (end == at) {
      at += 2;
      break;
    }
    const std::string_view line = entity.substr(at, end - at);
    if (line[0] == ' ' || line[0] == '\t') {
      Check(!part.fields.empty());
      part.fields.back().append(line);
    } else {
      Check(line.find(':') != std::string_view::npos);
      part.fields.emplace_back(line);
    }
    at = end + 2;
  }
  part.body = std::string(entity.substr(at < entity.size() ? at : entity.size()));
  return part;
}

std::string BoundaryOf(const Part& part) {
  const std::string type = part.Field("Content-Type");
  const size_t at = type.find("boundary=\"");
  Check(at != std::string::npos);
  return type.substr(at + 10, type.find('"', at + 10) - at - 10);
}

// The parts of a multipart body: the text between each delimiter line and the CR LF that
// comes before the next one (RFC 2046 section 5.1.1).
std::vector<std::string> SplitParts(std::string_view body, const std::string& boundary) {
  const std::string delimiter = "--" + boundary;
  std::vector<size_t> lines;  // where each delimiter line begins
  for (size_t at = 0; (at = body.find(delimiter, at)) != std::string_view::npos; at += 1) {
    if (at == 0 || body.substr(at - 2, 2) == "\r\n") lines.push_back(at);
  }
  Check(lines.size() >= 2);
  std::vector<std::string> parts;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const size_t start = lines[i] + delimiter.size();
    Check(body.substr(start, 2) == "\r\n");
    const size_t end = lines[i + 1] >= 2 ? lines[i + 1] - 2 : 0;
    parts.emplace_back(body.substr(start + 2, end > start + 2 ? end - start - 2 : 0));
    if (end < start + 2) parts.back().clear();
  }
  Check(body.substr(lines.back() + delimiter.size(), 2) == "--");
  return parts;
}

std::string Decoded(const Part& part) {
  const std::string encoding = part.Field("Content-Transfer-Encoding");
  std::optional<std::string> decoded;
  if (encoding == " base64") decoded = letterdove::testing::DecodedBase64(part.body);
  if (encoding == " quoted-printable") {
    decoded = letterdove::testing::DecodedQuotedPrintable(part.body);
  }
  if (!encoding.empty() && encoding != " 7bit") {
    Check(decoded.has_value());
    return *decoded;
  }
  return part.body;
}

std::string FieldName(std::string_view field) { return std::string(field.substr(0, field.find(':'))); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch = fuzz::ScratchFolder("letterdove-compose-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  auto text = [&input](size_t most) { return input.ConsumeRandomLengthString(most); };
  // Addresses go through SendMail's check first: the composer only ever sees well-formed ones.
  auto address = [&](const char* fallback) {
    std::string given = text(80);
    for (const std::string_view entry : letterdove::compose::AddressEntries(given)) {
      if (!letterdove::compose::IsWellFormedAddress(entry)) return std::string(fallback);
    }
    return given;
  };
  const std::string from_name = text(300), from_address = address("a@example.test");
  std::string from = from_address;
  if (letterdove::compose::AddressEntries(from).size() != 1) from = "a@example.test";
  const std::string to_name = text(200), to = address(""), cc = address(""), reply = address("");
  const std::string subject = text(2000), mail_data = text(4000), signature = text(200),
                    notice = text(200), charset = text(50), sensitivity = text(100),
                    expiry = text(100), html = input.ConsumeBool() ? text(3000) : std::string();
  std::vector<std::string> headers;
  for (int i = input.ConsumeIntegralInRange(0, 3); i > 0; --i) {
    const std::string name = text(40), value = text(300);
    (void)letterdove::compose::AddHeader(headers, name, value);
  }
  std::vector<letterdove::platform::Attachment> attachments;
  std::vector<std::string> contents;
  for (int i = input.ConsumeIntegralInRange(0, 3); i > 0; --i) {
    std::string name = text(200);
    const size_t dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? name : name.substr(dot + 1);
    if (input.ConsumeBool()) extension = "txt";
    const std::string path = scratch + "/file" + std::to_string(attachments.size());
    contents.push_back(text(6000));
    std::ofstream(path, std::ios::binary) << contents.back();
    attachments.push_back({path, name, extension});
  }

  letterdove::compose::MessageFields fields;
  fields.FromName = from_name;
  fields.FromAddress = from;
  fields.RecipientName = to_name;
  fields.RecipientAddress = to;
  fields.CC = cc;
  fields.Subject = subject;
  fields.HeaderList = headers;
  fields.ReplyAddress = reply;
  fields.Priority = input.ConsumeIntegralInRange(1, 5);
  fields.PriorityText = "Normal";
  fields.ExpiryDateTime = expiry;
  fields.Sensitivity = sensitivity;
  fields.RequestReadReceipt = from_name.size() % 2;
  fields.MailData = mail_data;
  fields.CharSet = charset;
  fields.Signature = signature;
  fields.CopyRight = notice;
  fields.HTMLBody = html;
  fields.Attachments = attachments;

  Keep kept;
  letterdove::compose::ComposeBuffers buffers;
  CountingBoundaries boundaries;
  const letterdove::compose::MessageStamp stamp{"Tue, 22 Dec 2026 13:04:05 +0100",
                                                "<1.2@example.test>"};
  Check(letterdove::compose::WriteMessage(fields, stamp, kept, buffers, boundaries) ==
        letterdove::compose::BodyResult::kWritten);
  const std::string& message = kept.bytes_;
  last_message = message;

  // Line ends and lengths.
  size_t line = 0;
  for (size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '\r') {
      Check(i + 1 < message.size() && message[i + 1] == '\n');
      line = 0;
      ++i;
    } else {
      Check(message[i] != '\n');
      Check(++line <= 998);
    }
  }

  // Exactly the component's own header lines, in their order.
  const Part whole = ParsePart(message);
  std::vector<std::string> want = {"From", "To"};
  if (!letterdove::compose::AddressEntries(cc).empty()) want.push_back("Cc");
  if (letterdove::compose::HasVisibleText(subject)) want.push_back("Subject");
  for (const char* name : {"Date", "Message-ID", "MIME-Version", "Content-Type"}) want.push_back(name);
  // An optional field whose value is empty or blank is left out.
  for (const std::string& header : headers) {
    if (letterdove::compose::HasVisibleText(std::string_view(header).substr(header.find(':') + 1))) {
      want.push_back(FieldName(header));
    }
  }
  if (!letterdove::compose::AddressEntries(reply).empty()) want.push_back("Reply-To");
  if (fields.Priority != 3) {
    for (const char* name : {"X-Priority", "X-ZNVLMail-Priority"}) want.push_back(name);
  }
  want.push_back("X-Mailer");
  if (letterdove::compose::HasVisibleText(expiry)) want.push_back("Expiry-Date");
  if (letterdove::compose::HasVisibleText(sensitivity)) want.push_back("X-Sensitivity");
  if (fields.RequestReadReceipt != 0) want.push_back("Disposition-Notification-To");
  std::vector<std::string> got;
  for (const std::string& field : whole.fields) got.push_back(FieldName(field));
  Check(got == want);
  // No header line ends in a blank: relays that trim line ends would break a signature.
  const std::string_view header_block(message.data(), message.find("\r\n\r\n") + 2);
  for (size_t end = header_block.find("\r\n"); end != std::string_view::npos;
       end = header_block.find("\r\n", end + 2)) {
    Check(end > 0 && header_block[end - 1] != ' ' && header_block[end - 1] != '\t');
  }

  // The end-of-data marker only where the caller sends it.
  Keep wire;
  letterdove::compose::DotStuffingSink stuffer(wire);
  Check(stuffer.Write(message) && stuffer.Flush());
  Check(wire.bytes_.find("\r\n.\r\n") == std::string::npos);

  // Every part decodes to its input.
  const std::string text_layout =
      Normalized((mail_data.empty() ? std::string() : mail_data + "\r\n") + "\r\n\r\n" +
                 (signature.empty() ? std::string() : signature + "\r\n") +
                 (notice.empty() ? std::string()
                                 : "\r\n" + std::string(63, '-') + "\r\n" + notice + "\r\n"));
  std::vector<std::string> parts = SplitParts(whole.body, BoundaryOf(whole));
  Check(parts.size() == (attachments.empty() ? (html.empty() ? 1 : 2) : attachments.size() + 1));
  std::vector<std::string> texts = {parts[0]};
  if (!attachments.empty() && !html.empty()) texts = SplitParts(ParsePart(parts[0]).body, BoundaryOf(ParsePart(parts[0])));
  if (attachments.empty() && !html.empty()) texts = {parts[0], parts[1]};
  // The text's last CR LF belongs to the next boundary line, but before the closing line of a
  // message of the text alone; a text part without headers gives its first CR LF to them.
  const Part text_part = ParsePart(texts[0]);
  std::string want_text = attachments.empty() && html.empty()
                              ? text_layout
                              : text_layout.substr(0, text_layout.size() - 2);
  if (text_part.fields.empty()) want_text.erase(0, 2);
  Check(Decoded(text_part) == want_text);
  if (!html.empty()) Check(texts.size() == 2 && Decoded(ParsePart(texts[1])) == Normalized(html));
  for (size_t i = 0; i < attachments.size(); ++i) {
    Check(Decoded(ParsePart(parts[i + 1])) == contents[i]);
  }
  return 0;
}
