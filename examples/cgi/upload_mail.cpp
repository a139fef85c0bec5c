// A CGI page that receives a form with a file, saves the file and mails it on: the typical
// request of the component, run by a web server (Apache mod_cgid, nginx with fcgiwrap,
// lighttpd mod_cgi; see examples/deploy).
//
// It is safe to put on the internet as it is:
// - the mail goes only to addresses of the page's configuration; the form chooses one by key;
// - From is the site's own address; the visitor's address goes only into Reply-To;
// - a GET answers the form with a signed, expiring token; a POST without a valid token, or whose
//   Origin is another site's, is refused with 403 before anything is saved or sent;
// - the upload is saved into a folder private to the page's user and deleted after the send,
//   whether the mail went or not;
// - each form's token answers one post: a second post with it (a double click, a reload) gets
//   the first one's page and mails nothing;
// - the text is mailed as text, with an HTML alternative made from the page's own markup and
//   the visitor's values escaped; every value the page shows is HTML-escaped;
// - it takes only files whose bytes are of an allowed type, can have each scanned by a clamd,
//   and keeps a budget of posts per visitor and for the whole site; a hidden field "website"
//   traps the bots that fill in every field. A post refused by the budget or trapped answers
//   the page a sent one does, with nothing saved or mailed: a bot learns nothing.
//
// Its settings come from the environment the web server gives it, never from the form:
//   LETTERDOVE_RECIPIENTS  key=address[,key=address...]: who the form can write to (required)
//   LETTERDOVE_FROM        the site's sender address (required); LETTERDOVE_FROM_NAME its name
//   LETTERDOVE_FORM_SECRET the key that signs the form's token (required; long and random)
//   LETTERDOVE_ORIGIN      the site's origin, such as https://www.example.org (required: a
//                          request for another host name is answered 421)
//   LETTERDOVE_SMTP_HOST   the SMTP host (default 127.0.0.1); LETTERDOVE_SMTP_PORT (default 25)
//   LETTERDOVE_SMTP_TIMEOUT seconds to wait for the SMTP host (default 30)
//   LETTERDOVE_SMTP_SECURITY none (default), starttls or tls; LETTERDOVE_SMTP_USER and
//                          LETTERDOVE_SMTP_PASSWORD to authenticate; LETTERDOVE_SMTP_CA_FILE
//                          the authorities (PEM; default the system's)
//   LETTERDOVE_OAUTH_TOKEN_URL, _CLIENT_ID, _CLIENT_SECRET, _REFRESH_TOKEN, _SCOPE
//                          XOAUTH2 with a token the component fetches from that endpoint
//                          (OAuthTokenUrl ...; LETTERDOVE_SMTP_USER names the mailbox)
//   LETTERDOVE_TRANSPORT   smtp (default), sendmail (the node's mail server: the program at
//                          LETTERDOVE_SENDMAIL_PATH, default /usr/sbin/sendmail) or file:DIR
//   LETTERDOVE_EVENT_LOG   a file for one JSON line per upload and mail, or syslog
//   LETTERDOVE_UPLOAD_DIR  the folder uploads are saved into (default letterdove-uploads-UID in
//                          the temporary folder); created 0700 when missing
//   LETTERDOVE_ALLOWED_TYPES the extensions of the files taken, judged by their bytes (default
//                          pdf,png,jpg,jpeg,webp,txt,csv,docx,xlsx; none: any file)
//   LETTERDOVE_MAX_FILE_BYTES the largest file taken (default 10485760; 0: no limit of its own)
//   LETTERDOVE_RATE_LIMIT  posts per visitor and for the site (default 3/300,30/60: 3 in any
//                          300 seconds from one address, 30 in any 60 from all; none: no budget)
//   LETTERDOVE_VIRUS_SCANNER unix:/run/clamav/clamd.ctl or tcp:HOST:PORT of a clamd (default
//                          none); a file it cannot scan is not taken
//   LETTERDOVE_TRUSTED_PROXIES the proxies in front of the server whose X-Forwarded-For is
//                          believed (addresses or CIDR ranges; default none)
//   LETTERDOVE_DIR         the component's folder: its logs, spool files and the budget, which
//                          every page of the site shares
//   LETTERDOVE_DKIM_DOMAIN, LETTERDOVE_DKIM_SELECTOR, LETTERDOVE_DKIM_KEY_FILE  sign every mail
//                          with DKIM (all three; a key file readable by the page's user only)
// A request over 64 MiB, or one the component could not take in whole (UploadStatus), is
// refused with nothing mailed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "form_token.h"
#include "used_tokens.h"
#include "letterdove/cgi_context.h"
#include "letterdove/letterdove.h"
#include "letterdove/results.h"
#include "page_texts.h"

namespace {

constexpr int64_t kTokenLifetime = 2 * 60 * 60;
// The field people never see; a bot that fills in every field fills it in too.
constexpr const char* kHoneypotField = "website";
constexpr const char* kDefaultAllowedTypes = "pdf,png,jpg,jpeg,webp,txt,csv,docx,xlsx";
constexpr int32_t kDefaultMaxFileBytes = 10 * 1024 * 1024;
constexpr const char* kDefaultRateLimit = "3/300,30/60";
// The largest request the page takes in (as the recipes' web servers do).
constexpr int32_t kMaxRequestBytes = 64 * 1024 * 1024;

std::string Setting(const char* name, const std::string& fallback = "") {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::string HtmlEscaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Replaced(std::string text, const std::string& placeholder, const std::string& value) {
  for (auto at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find(separator, start);
    std::string piece = text.substr(start, end == std::string::npos ? end : end - start);
    const auto first = piece.find_first_not_of(" \t");
    if (first != std::string::npos) {
      pieces.push_back(piece.substr(first, piece.find_last_not_of(" \t") - first + 1));
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return pieces;
}

// One address and nothing else: no list, no display name, no line break.
bool SingleAddress(const std::string& address) {
  const auto at = address.find('@');
  if (address.size() > 254 || at == std::string::npos || at == 0 || at + 1 == address.size() ||
      address.find('@', at + 1) != std::string::npos) {
    return false;
  }
  for (unsigned char c : address) {
    if (c <= ' ' || c == 127 || std::strchr(",;<>()[]\\\"", c) != nullptr) return false;
  }
  return true;
}

// A header line's text: control characters (CR and LF among them) become spaces.
std::string OneLine(const std::string& text, size_t limit) {
  std::string line = text.substr(0, limit);
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < ' ' || c == 127) c = ' ';
  }
  return line;
}

struct Recipient {
  std::string key;
  std::string address;
};

struct Settings {
  std::vector<Recipient> recipients;
  std::string from;
  std::string from_name;
  std::string secret;
  std::string origin;
  std::string smtp_host;
  long smtp_port = 25;
  long smtp_timeout = 30;
  int16_t security = 0;
  std::string user;
  std::string password;
  std::string ca_file;
  // OAuth2 for XOAUTH2: the token endpoint, the client, its secret, a refresh token, the scope.
  std::string oauth_token_url, oauth_client_id, oauth_client_secret, oauth_refresh_token,
      oauth_scope;
  std::string transport;
  std::string sendmail_path;
  std::string event_log;
  std::string upload_folder;
  std::string allowed_types;
  long max_file_bytes = kDefaultMaxFileBytes;
  std::string rate_limit;
  std::string virus_scanner;
  std::string trusted_proxies;
  std::string dkim_domain;
  std::string dkim_selector;
  std::string dkim_key_file;
  std::string problem;  // what is missing from the configuration; empty when it is complete

  static Settings FromEnvironment() {
    Settings settings;
    for (const std::string& entry : Split(Setting("LETTERDOVE_RECIPIENTS"), ',')) {
      const auto equals = entry.find('=');
      Recipient recipient{entry.substr(0, equals),
                          equals == std::string::npos ? "" : entry.substr(equals + 1)};
      if (recipient.key.empty() || !SingleAddress(recipient.address)) {
        settings.problem = "LETTERDOVE_RECIPIENTS must be key=address[,key=address...]";
      }
      settings.recipients.push_back(recipient);
    }
    if (settings.recipients.empty()) settings.problem = "LETTERDOVE_RECIPIENTS is not set";
    settings.from = Setting("LETTERDOVE_FROM");
    if (!SingleAddress(settings.from)) settings.problem = "LETTERDOVE_FROM is not an address";
    settings.from_name = Setting("LETTERDOVE_FROM_NAME", "Website form");
    settings.secret = Setting("LETTERDOVE_FORM_SECRET");
    if (settings.secret.size() < 16 || settings.secret.rfind("replace-with", 0) == 0) {
      settings.problem = "LETTERDOVE_FORM_SECRET must be set to a secret of its own "
                         "(16 characters or more)";
    }
    settings.origin = Setting("LETTERDOVE_ORIGIN");
    // Without it the page would trust the request's own Host, which a DNS-rebinding site
    // chooses, together with a matching Origin.
    if (settings.origin.rfind("http://", 0) != 0 && settings.origin.rfind("https://", 0) != 0) {
      settings.problem = "LETTERDOVE_ORIGIN must be set to the site's origin (https://host)";
    }
    settings.smtp_host = Setting("LETTERDOVE_SMTP_HOST", "127.0.0.1");
    settings.smtp_port = std::strtol(Setting("LETTERDOVE_SMTP_PORT", "25").c_str(), nullptr, 10);
    if (settings.smtp_port < 1 || settings.smtp_port > 65535) {
      settings.problem = "LETTERDOVE_SMTP_PORT must be 1 to 65535";
    }
    settings.smtp_timeout =
        std::strtol(Setting("LETTERDOVE_SMTP_TIMEOUT", "30").c_str(), nullptr, 10);
    if (settings.smtp_timeout < 1 || settings.smtp_timeout > 32767) settings.smtp_timeout = 30;
    const std::string security = Setting("LETTERDOVE_SMTP_SECURITY", "none");
    if (security == "starttls") {
      settings.security = 1;
    } else if (security == "tls") {
      settings.security = 2;
    } else if (security != "none") {
      settings.problem = "LETTERDOVE_SMTP_SECURITY must be none, starttls or tls";
    }
    settings.user = Setting("LETTERDOVE_SMTP_USER");
    settings.password = Setting("LETTERDOVE_SMTP_PASSWORD");
    settings.ca_file = Setting("LETTERDOVE_SMTP_CA_FILE");
    settings.oauth_token_url = Setting("LETTERDOVE_OAUTH_TOKEN_URL");
    settings.oauth_client_id = Setting("LETTERDOVE_OAUTH_CLIENT_ID");
    settings.oauth_client_secret = Setting("LETTERDOVE_OAUTH_CLIENT_SECRET");
    settings.oauth_refresh_token = Setting("LETTERDOVE_OAUTH_REFRESH_TOKEN");
    settings.oauth_scope = Setting("LETTERDOVE_OAUTH_SCOPE");
    settings.dkim_domain = Setting("LETTERDOVE_DKIM_DOMAIN");
    settings.dkim_selector = Setting("LETTERDOVE_DKIM_SELECTOR");
    settings.dkim_key_file = Setting("LETTERDOVE_DKIM_KEY_FILE");
    settings.transport = Setting("LETTERDOVE_TRANSPORT", "smtp");
    if (settings.transport != "smtp" && settings.transport != "sendmail" &&
        (settings.transport.rfind("file:", 0) != 0 || settings.transport.size() == 5)) {
      settings.problem = "LETTERDOVE_TRANSPORT must be smtp, sendmail or file:DIR";
    }
    settings.sendmail_path = Setting("LETTERDOVE_SENDMAIL_PATH", "/usr/sbin/sendmail");
    settings.event_log = Setting("LETTERDOVE_EVENT_LOG");
    const std::string temporary = Setting("TMPDIR", "/tmp");
    settings.upload_folder = Setting(
        "LETTERDOVE_UPLOAD_DIR",
        temporary + "/letterdove-uploads-" + std::to_string(static_cast<long>(geteuid())));
    settings.allowed_types = Setting("LETTERDOVE_ALLOWED_TYPES", kDefaultAllowedTypes);
    if (settings.allowed_types == "none") settings.allowed_types.clear();
    const std::string max_file_bytes =
        Setting("LETTERDOVE_MAX_FILE_BYTES", std::to_string(kDefaultMaxFileBytes));
    char* end = nullptr;
    settings.max_file_bytes = std::strtol(max_file_bytes.c_str(), &end, 10);
    if (*end != '\0' || settings.max_file_bytes < 0 || settings.max_file_bytes > INT32_MAX) {
      settings.problem = "LETTERDOVE_MAX_FILE_BYTES must be a number of bytes (0: no limit)";
    }
    settings.rate_limit = Setting("LETTERDOVE_RATE_LIMIT", kDefaultRateLimit);
    if (settings.rate_limit == "none") settings.rate_limit.clear();
    letterdove::CLetterdove probe;
    probe.put_RateLimit(settings.rate_limit);
    if (probe.get_RateLimit() != settings.rate_limit) {
      settings.problem = "LETTERDOVE_RATE_LIMIT must be N/SECONDS,N/SECONDS (or none)";
    }
    settings.virus_scanner = Setting("LETTERDOVE_VIRUS_SCANNER");
    if (settings.virus_scanner == "none") settings.virus_scanner.clear();
    settings.trusted_proxies = Setting("LETTERDOVE_TRUSTED_PROXIES");
    return settings;
  }

  const Recipient* Find(const std::string& key) const {
    if (key.empty()) return &recipients.front();
    for (const Recipient& recipient : recipients) {
      if (recipient.key == key) return &recipient;
    }
    return nullptr;
  }
};

// The origin this site's own pages post from.
std::string OwnOrigin(const Settings& settings) {
  if (!settings.origin.empty()) return settings.origin;
  const std::string https = Setting("HTTPS");
  const bool secure = https == "on" || https == "1" || Setting("REQUEST_SCHEME") == "https";
  std::string host = Setting("HTTP_HOST");
  // nginx's fastcgi_params pass the host without its port.
  const std::string port = Setting("SERVER_PORT");
  if (host.find(':') == std::string::npos && !port.empty() && port != (secure ? "443" : "80")) {
    host += ":" + port;
  }
  return (secure ? "https://" : "http://") + host;
}

// Empty when the folder is a directory of this user that no one else may enter; else why not
// (`what` names the folder).
std::string PrivateFolderProblem(const std::string& folder, const std::string& what) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return "the " + what + " cannot be created: " + std::strerror(errno);
  }
  struct stat status {};
  if (lstat(folder.c_str(), &status) != 0) {
    return "the " + what + " cannot be examined: " + std::strerror(errno);
  }
  if (!S_ISDIR(status.st_mode)) return "the " + what + " is not a directory";
  if (status.st_uid != geteuid()) return "the " + what + " belongs to another user";
  if ((status.st_mode & 077) != 0) return "the " + what + " is open to other users";
  return {};
}

// A whole CGI response: its header lines, an empty line and the page.
std::string Page(int status, const std::string& title, const std::string& body) {
  const char* reason = status == 400   ? "400 Bad Request"
                       : status == 403 ? "403 Forbidden"
                       : status == 409 ? "409 Conflict"
                       : status == 413 ? "413 Content Too Large"
                       : status == 421 ? "421 Misdirected Request"
                       : status == 500 ? "500 Internal Server Error"
                                       : "200 OK";
  return std::string("Status: ") + reason + "\r\n" +
         "Content-Type: text/html; charset=utf-8\r\n"
         "Cache-Control: no-store\r\n"
         "X-Content-Type-Options: nosniff\r\n"
         "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; "
         "frame-ancestors 'none'\r\n\r\n"
         "<!doctype html>\n<meta charset=\"utf-8\">\n<title>" +
         HtmlEscaped(title) + "</title>\n<style>\n" + example::kStyle + "</style>\n<h1>" +
         HtmlEscaped(title) + "</h1>\n" + body;
}

std::string Refusal(int status, const std::string& why) {
  return Page(status, "Not sent", "<p id=\"refused\" class=\"failed\">" + HtmlEscaped(why) +
                                      "</p>\n<p>Nothing was saved or mailed.</p>\n");
}

// What the form says it takes: the types, the size of a file and of the whole post.
std::string LimitsText(const Settings& settings) {
  std::string types;
  for (const std::string& type : Split(settings.allowed_types, ',')) {
    std::string upper;
    for (const char c : type) {
      if (c != ' ') upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (upper.empty()) continue;
    types += (types.empty() ? "" : ", ") + upper;
  }
  if (types.empty()) types = "any type";
  std::string each;
  if (settings.max_file_bytes > 0) {
    each = settings.max_file_bytes % (1 << 20) == 0
               ? "up to " + std::to_string(settings.max_file_bytes >> 20) + " MiB each, "
               : "up to " + std::to_string(settings.max_file_bytes) + " bytes each, ";
  }
  return "Files: " + types + "; " + each + std::to_string(kMaxRequestBytes >> 20) + " MiB in all.";
}

std::string Form(const Settings& settings) {
  std::string options;
  for (const Recipient& recipient : settings.recipients) {
    options += "    <option value=\"" + HtmlEscaped(recipient.key) + "\">" +
               HtmlEscaped(recipient.key) + "</option>\n";
  }
  std::string form = Replaced(example::kFormTemplate, "{{style}}", example::kStyle);
  form = Replaced(form, "{{recipient_options}}", options);
  form = Replaced(form, "{{csrf_token}}",
                  example::IssueFormToken(settings.secret, std::time(nullptr), kTokenLifetime));
  form = Replaced(form, "{{limits}}", HtmlEscaped(LimitsText(settings)));
  form = Replaced(form, "{{max_bytes}}", std::to_string(kMaxRequestBytes));
  return "Status: 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
         "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n\r\n" +
         form;
}

std::string Row(const std::string& label, const std::string& id, const std::string& value) {
  return "<tr><th>" + label + "</th><td id=\"" + id + "\">" + HtmlEscaped(value) +
         "</td></tr>\n";
}

// A row of the details: the result code with its meaning, in the library's own words.
std::string Outcome(const char* member, const char* id, int32_t result) {
  const std::string_view meaning = letterdove::DescribeResult(member, result);
  return std::string("<tr><th>") + member + "</th><td><span id=\"" + id + "\" class=\"" +
         (result == 0 ? "ok" : "failed") + "\">" + std::to_string(result) + "</span> (" +
         HtmlEscaped(meaning.empty() ? "an unknown result" : std::string(meaning)) +
         ")</td></tr>\n";
}

// Reads the request body and drops it: a web server may cut the answer short when the page
// ends with the body unread.
// Reads no more than CONTENT_LENGTH: a FastCGI wrapper may keep the input open beyond it.
void DiscardBody() {
  long long remaining = std::strtoll(Setting("CONTENT_LENGTH", "0").c_str(), nullptr, 10);
  char chunk[65536];
  while (remaining > 0) {
    const ssize_t got = read(STDIN_FILENO, chunk,
                             static_cast<size_t>(std::min<long long>(remaining, sizeof chunk)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    remaining -= got;
  }
}

// The message's HTML alternative: the page's own markup, every value of the visitor escaped.
std::string HtmlMessage(const std::string& name, const std::string& email,
                        const std::string& message) {
  return "<!doctype html>\n<html><body>\n<p>Sent through the website form by <strong>" +
         HtmlEscaped(name.empty() ? "(no name)" : name) + "</strong> &lt;" +
         HtmlEscaped(email.empty() ? "no address given" : email) +
         "&gt;.</p>\n<pre style=\"white-space: pre-wrap; font-family: inherit\">" +
         HtmlEscaped(message) + "</pre>\n</body></html>\n";
}

// What the result page shows of a post.
struct KeptFile {
  std::string name;
  int32_t size = 0;
};

struct Shown {
  std::string to, name, email, subject, priority, file_name;
  int32_t file_size = -1;
  int32_t files = 0;
  int32_t intake = 0;
  std::vector<KeptFile> uploaded;  // the files of the post that held bytes
};

// A size as a visitor reads it: "850 bytes", "12.5 KiB", "3 MiB".
std::string SizeText(int32_t count) {
  for (const auto& [unit, size] : {std::pair{"MiB", 1 << 20}, std::pair{"KiB", 1 << 10}}) {
    if (count >= size) {
      char text[32];
      std::snprintf(text, sizeof text, "%.1f %s", static_cast<double>(count) / size, unit);
      return Replaced(text, ".0 ", " ");
    }
  }
  return std::to_string(count) + " bytes";
}

// What the visitor reads first (what happened, what to do), then, folded away, what the site's
// owner needs: every code with its meaning, and for a failed send TlsStatus and LastError. A
// sent post and one withheld by CheckSubmission show the same page.
std::string ResultPage(const Shown& shown, int32_t attached, int32_t sent,
                       const std::string& attachments, const std::string& tls_status,
                       const std::string& last_error) {
  const size_t files = shown.uploaded.size();
  std::string told;
  if (sent == 0) {
    told = std::string("Thank you. Your message ") +
           (files > 1 ? "and your files " : files == 1 ? "and your file " : "") + "reached us" +
           (shown.email.empty() ? "."
                                : "; we will answer you at " + HtmlEscaped(shown.email) + ".");
  } else {
    told = "Our mail server did not take it, so nobody has read it yet. Please try again in a "
           "few minutes; if it keeps failing, write to us another way.";
  }
  std::string listed;
  for (const KeptFile& file : shown.uploaded) {
    listed += "<li>" + HtmlEscaped(file.name) + " (" + SizeText(file.size) + ")</li>\n";
  }
  std::string body = "<p id=\"outcome\" class=\"" + std::string(sent == 0 ? "ok" : "failed") +
                     "\">" + told + "</p>\n";
  if (files > 0) {
    body += "<ul id=\"files\">\n" + listed + "</ul>\n";
    body += std::string("<p id=\"not-kept\">Your file was not kept on this site") +
            (sent == 0 ? ": it went with the mail.</p>\n"
                       : ": choose it again when you send the form once more.</p>\n");
  }
  body += "<p><a href=\"upload_mail\">Send another message</a></p>\n"
          "<details id=\"details\">\n<summary>Details for the site's owner</summary>\n<table>\n" +
          Row("To", "to", shown.to) + Row("Your name", "name", shown.name) +
          Row("Your address", "email", shown.email) + Row("Subject", "subject", shown.subject) +
          Row("Priority", "priority", shown.priority) +
          Row("Uploaded file", "file-name", shown.file_name) +
          Row("Its size in bytes", "file-size", std::to_string(shown.file_size)) +
          Row("Files uploaded", "file-count", std::to_string(shown.files)) +
          Outcome("UploadStatus", "upload-status", shown.intake) +
          Outcome("AttachFile", "attach-result", attached) +
          Outcome("SendMail", "send-result", sent) +
          Row("ShowAttachments", "attachments", attachments) +
          Row("TlsStatus", "tls-status", tls_status) +
          Row("LastError", "last-error", last_error) + "</table>\n</details>\n";
  return Page(200, sent == 0 ? "Your message was sent" : "Your message could not be sent", body);
}

// The component's private folder, where the page keeps its used tokens.
std::string PrivateBase() {
  return Setting("LETTERDOVE_DIR",
                 "/tmp/letterdove-" + std::to_string(static_cast<long>(geteuid())));
}

// Saves the files of the post into a folder of its own inside the upload folder, mails them and
// deletes them, whether the mail went or not.
std::string SendPost(const Settings& settings, letterdove::CLetterdove& mail, const Shown& shown,
                     const Recipient& recipient) {
  std::string folder = settings.upload_folder + "/post-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) {
    return Refusal(500, "The page cannot keep uploads: the post's folder cannot be created: " +
                            std::string(std::strerror(errno)) + ".");
  }
  // Every file of the field (the form's input takes several); the result shown is 0 when all
  // were saved, else the first failure.
  int32_t attached =
      shown.files == 0 ? letterdove::Code(letterdove::AttachFileResult::kNoSuchFile) : 0;
  for (int32_t index = 0; index < shown.files; ++index) {
    const int32_t result = mail.AttachFileAt("upload", index, folder);
    if (attached == 0) attached = result;
  }

  if (!shown.email.empty()) mail.put_ReplyAddress(shown.email);
  mail.put_ClearAttachments(1);  // the saved upload is deleted once the mail is sent
  mail.put_Port(static_cast<int16_t>(static_cast<uint16_t>(settings.smtp_port)));
  mail.put_TimeOutSpan(static_cast<int16_t>(settings.smtp_timeout));
  mail.put_Security(settings.security);
  mail.put_TlsCAFile(settings.ca_file);
  mail.put_DkimDomain(settings.dkim_domain);
  mail.put_DkimSelector(settings.dkim_selector);
  mail.put_DkimKeyFile(settings.dkim_key_file);
  mail.put_Transport(settings.transport);
  mail.put_SendmailPath(settings.sendmail_path);
  mail.put_EventLog(settings.event_log);
  if (!settings.user.empty()) {
    mail.put_UserName(settings.user);
    mail.put_Password(settings.password);
  }
  if (!settings.oauth_token_url.empty()) {
    mail.put_OAuthTokenUrl(settings.oauth_token_url);
    mail.put_OAuthClientId(settings.oauth_client_id);
    mail.put_OAuthClientSecret(settings.oauth_client_secret);
    mail.put_OAuthRefreshToken(settings.oauth_refresh_token);
    mail.put_OAuthScope(settings.oauth_scope);
  }
  const std::string message = mail.GetValue("message");
  const std::string text = "Sent through the website form by " +
                           (shown.name.empty() ? std::string("(no name)") : shown.name) + " <" +
                           (shown.email.empty() ? std::string("no address given") : shown.email) +
                           ">.\r\n\r\n" + message;
  mail.put_HTMLBody(HtmlMessage(shown.name, shown.email, message));
  const std::string attachments = mail.get_ShowAttachments();
  const int32_t sent = mail.SendMail(settings.smtp_host, recipient.address, "", settings.from,
                                     settings.from_name, shown.subject, text, "", "");
  // The relay's reply is the site's to read, in the server's log, not the visitor's.
  if (sent != 0) {
    std::cerr << "upload_mail: SendMail " << sent << ": " << mail.get_ServerResponse() << "\n";
  }
  // Nothing of the visitor's stays: a failed send would otherwise leave it behind.
  std::error_code removed;
  std::filesystem::remove_all(folder, removed);
  if (removed) {
    std::cerr << "upload_mail: " << folder << " could not be removed: " << removed.message()
              << "\n";
  }
  return ResultPage(shown, attached, sent, attachments, sent == 0 ? "" : mail.get_TlsStatus(),
                    mail.get_LastError());
}

// A post the component has read: checks that this site's form sent it, then saves the files and
// mails them, once per form.
std::string CheckedPost(const Settings& settings, letterdove::CLetterdove& mail,
                        int32_t started) {
  const int32_t intake = mail.get_UploadStatus();
  // A file over MaxFileBytes was dropped and the fields kept: the post goes on, and the
  // dropped file answers AttachFile 4.
  if (started != letterdove::status::kOk ||
      (intake != letterdove::Code(letterdove::UploadStatus::kParsed) &&
       intake != letterdove::Code(letterdove::UploadStatus::kFileDropped))) {
    // Nothing is mailed from a form that was not read whole: too large, cut short, or a
    // component folder (LETTERDOVE_DIR) the spool cannot be made in.
    const bool too_large = intake == letterdove::Code(letterdove::UploadStatus::kTooLarge) ||
                           intake == letterdove::Code(letterdove::UploadStatus::kTooManyParts);
    if (too_large) DiscardBody();
    const bool ours = intake == letterdove::Code(letterdove::UploadStatus::kNoSpool) ||
                      started != letterdove::status::kOk;
    return Refusal(too_large ? 413 : ours ? 500 : 400,
                   "The form could not be read: " +
                       std::string(letterdove::DescribeResult("UploadStatus", intake)) + ".");
  }
  const std::string token = mail.GetValue("csrf_token");
  if (!example::FormTokenValid(settings.secret, token, std::time(nullptr), kTokenLifetime)) {
    return Refusal(403, "The form has expired or did not come from this site; load it again.");
  }
  const Recipient* recipient = settings.Find(mail.GetValue("to"));
  if (recipient == nullptr) return Refusal(403, "No such recipient.");
  const std::string email = mail.GetValue("email");
  if (!email.empty() && !SingleAddress(email)) {
    return Refusal(400, "Your address must be one e-mail address.");
  }
  const std::string folder_problem = PrivateFolderProblem(settings.upload_folder, "upload folder");
  if (!folder_problem.empty()) {
    return Refusal(500, "The page cannot keep uploads: " + folder_problem + ".");
  }

  std::string subject = OneLine(mail.GetValue("subject"), 200);
  if (subject.empty()) subject = "A message from the website form";
  const std::string priority = mail.GetValue("priority");
  if (priority.size() == 1 && priority[0] >= '1' && priority[0] <= '5') {
    mail.put_Priority(static_cast<int16_t>(priority[0] - '0'));
  }
  Shown shown{recipient->key,
              OneLine(mail.GetValue("name"), 200),
              email,
              subject,
              std::to_string(mail.get_Priority()),
              mail.GetFileName("upload"),
              mail.GetFileSize("upload"),
              mail.GetFileCount("upload"),
              intake,
              {}};
  for (int32_t index = 0; index < shown.files; ++index) {
    const int32_t size = mail.GetFileSizeAt("upload", index);
    if (size > 0) shown.uploaded.push_back({mail.GetFileNameAt("upload", index), size});
  }

  mail.put_AllowedFileTypes(settings.allowed_types);
  mail.put_VirusScanner(settings.virus_scanner);
  mail.put_RateLimit(settings.rate_limit);
  mail.put_HoneypotField(kHoneypotField);
  mail.put_TrustedProxies(settings.trusted_proxies);
  const int16_t verdict = mail.CheckSubmission();
  if (verdict != 0) {
    // Refused by the budget or trapped: the same page as a sent post, nothing saved or mailed.
    std::cerr << "upload_mail: post withheld, CheckSubmission " << verdict << ": "
              << letterdove::DescribeResult("CheckSubmission", verdict) << "\n";
    std::string names;
    for (int32_t index = 0; index < shown.files; ++index) {
      names += (index == 0 ? "" : ",") + mail.GetFileNameAt("upload", index);
    }
    return ResultPage(shown,
                      shown.files == 0 ? letterdove::Code(letterdove::AttachFileResult::kNoSuchFile)
                                       : 0,
                      0, names, "", "");
  }

  // Claimed only now, so that a form refused above can be mended and sent again.
  const example::UsedTokens tokens(PrivateBase() + "/letterdove-form-tokens", kTokenLifetime);
  std::string problem = PrivateFolderProblem(tokens.folder(), "token folder");
  if (!problem.empty()) return Refusal(500, "The page cannot keep its tokens: " + problem + ".");
  switch (tokens.Take(token, std::time(nullptr), problem)) {
    case example::UsedTokens::Claim::kFailed:
      return Refusal(500, "The page cannot keep its tokens: " + problem + ".");
    case example::UsedTokens::Claim::kTaken: {
      // A second post of the same form: the first one's answer, once it has one.
      std::optional<std::string> answered =
          tokens.Answer(token, 2 * static_cast<int64_t>(settings.smtp_timeout) + 30);
      if (answered) return *std::move(answered);
      return Refusal(409, "This form was sent already; load the page again to send another "
                          "message.");
    }
    case example::UsedTokens::Claim::kClaimed:
      break;
  }
  std::string response = SendPost(settings, mail, shown, *recipient);
  if (!tokens.Keep(token, response, problem)) std::cerr << "upload_mail: " << problem << "\n";
  return response;
}

// The POST: refused at once when another site's page sent it; else read by the component and
// answered.
std::string Post(const Settings& settings) {
  const std::string origin = Setting("HTTP_ORIGIN");
  const std::string fetch_site = Setting("HTTP_SEC_FETCH_SITE");
  if ((!origin.empty() && origin != OwnOrigin(settings)) || fetch_site == "cross-site" ||
      fetch_site == "same-site") {
    DiscardBody();
    return Refusal(403, "This form can only be sent from this site's own page.");
  }
  letterdove::CLetterdove mail;
  letterdove::CgiContext context;
  mail.put_MaxRequestBytes(kMaxRequestBytes);
  mail.put_MaxFileBytes(static_cast<int32_t>(settings.max_file_bytes));
  std::string response = CheckedPost(settings, mail, mail.OnStartPage(&context));
  mail.OnEndPage();
  return response;
}

// The host name (without port, letter case folded) of an origin "https://host:port" or a Host
// header "host:port"; "[::1]" keeps its brackets.
std::string HostNameOf(std::string authority) {
  const size_t scheme = authority.find("://");
  if (scheme != std::string::npos) authority.erase(0, scheme + 3);
  authority = authority.substr(0, authority.find('/'));
  const size_t bracket = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    authority.erase(colon);
  }
  for (char& c : authority) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return authority;
}

// The response to the request.
std::string Respond(const Settings& settings) {
  if (!settings.problem.empty()) {
    // The visitor learns only that the page is not ready; the server's log gets the reason.
    std::cerr << "upload_mail: " << settings.problem << "\n";
    return Refusal(500, "This page is not configured yet.");
  }
  // A request for another host name (a rebinding site's, resolving here) is not this site's.
  if (HostNameOf(Setting("HTTP_HOST")) != HostNameOf(settings.origin)) {
    return Refusal(421, "This page answers only for its own site.");
  }
  const std::string method = Setting("REQUEST_METHOD", "GET");
  if (method == "POST") return Post(settings);
  if (method == "GET" || method == "HEAD") return Form(settings);
  return "Status: 405 Method Not Allowed\r\nAllow: GET, HEAD, POST\r\n"
         "Content-Type: text/plain\r\n\r\nmethod not allowed\n";
}

}  // namespace

int main() {
  std::cout << Respond(Settings::FromEnvironment()) << std::flush;
  return std::cout ? 0 : 1;
}
