#include "mail/send_record.h"

#include <algorithm>
#include <vector>

#include "platform/text.h"

namespace letterdove::mail {
namespace {

// The last non-empty line of a reply.
std::string_view LastLine(std::string_view reply) {
  while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.remove_suffix(1);
  const size_t start = reply.find_last_of("\r\n");
  return start == std::string_view::npos ? reply : reply.substr(start + 1);
}

// TlsStatus is "<version> <cipher>, verified <peer>" after a handshake; anything else (a
// failure's reason, nothing) has no version and cipher.
void SplitTlsStatus(std::string_view status, std::string_view& version, std::string_view& cipher) {
  version = cipher = {};
  if (!status.starts_with("TLSv") && !status.starts_with("SSLv")) return;
  const size_t blank = status.find(' ');
  if (blank == std::string_view::npos) return;
  version = status.substr(0, blank);
  std::string_view rest = status.substr(blank + 1);
  cipher = rest.substr(0, rest.find_first_of(", "));
}

// The distinct domains of the recipients, in the order first met, lower-cased: where the mail
// went without whom it went to.
std::vector<std::string> Domains(std::span<const std::string> recipients) {
  std::vector<std::string> domains;
  for (const std::string& recipient : recipients) {
    const size_t at = recipient.rfind('@');
    if (at == std::string::npos) continue;
    std::string domain = recipient.substr(at + 1);
    std::transform(domain.begin(), domain.end(), domain.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (std::find(domains.begin(), domains.end(), domain) == domains.end()) {
      domains.push_back(std::move(domain));
    }
  }
  return domains;
}

}  // namespace

platform::EventRecord SendRecord(const SendEvent& event) {
  platform::EventRecord record;
  record.Time("time", event.Time);
  record.Text("event", "send");
  record.Text("message_id", event.MessageID);
  record.Number("result", Code(event.Result));
  record.Text("result_text", Describe(event.Result));
  record.Text("transport", event.Transport);
  record.Text("host", event.Host);
  record.Number("port", event.Port & 0xffff);
  std::string_view version;
  std::string_view cipher;
  SplitTlsStatus(event.TlsStatus, version, cipher);
  record.Text("tls_version", version);
  record.Text("tls_cipher", cipher);
  record.Text("user", event.UserName);
  record.Text("server_reply", LastLine(event.ServerResponse));
  record.Number("recipients", static_cast<int64_t>(event.RecipientList.size()));
  record.TextList("domains", Domains(event.RecipientList));
  record.Number("bytes", static_cast<int64_t>(event.Bytes));
  record.Number("ms", event.Milliseconds);
  return record;
}

}  // namespace letterdove::mail
