// CMailEngine: the component's whole state under the names the component has always used.
// The work on this state lives in the subsystems (mail/, compose/, upload/), in small functions
// that take the parts of the state they need.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compose/compose_buffers.h"
#include "mail/kept_session.h"
#include "platform/clock.h"
#include "platform/secret_text.h"
#include "platform/tcp_client.h"
#include "upload/form_upload.h"

namespace letterdove {

using StringList = std::vector<std::string>;

class CMailEngine {
 public:
  CMailEngine();
  ~CMailEngine();
  CMailEngine(const CMailEngine&) = delete;
  CMailEngine& operator=(const CMailEngine&) = delete;

  int32_t SessionResult = 0;  // the session's last result for 0 and 3..8
  std::string RemoteHost;     // SendMail argument; shortened from the front as hosts fail

  std::string RecipientName;

  std::unique_ptr<platform::TcpConnection> MailSocket;  // the SMTP connection, or null

  std::string FromName;
  std::string Subject;
  // The running SendMail's (or SaveMessage's) text: a view of the caller's argument, never a
  // copy of it, however large; empty between calls.
  std::string_view MailData;
  std::string FromAddress;
  std::string RecipientAddress;
  StringList HeaderList;     // custom header lines "Name: value", in the order added
  StringList RecipientList;  // envelope recipients of the current mail, To then CC then bCC
  std::string Signature;
  std::string CopyRight;
  CFormUpload Upload;  // the upload store and the attachments
  int32_t ClearAttachments = 0;
  std::string ReplyAddress;
  std::string Sensitivity;
  int32_t RequestReadReceipt = 0;
  std::string ExpiryDateTime;
  int32_t TimeOutSpan = 180;  // a 16-bit value, always at least 1
  int32_t Port = 25;          // a 16-bit value sign-extended; its low 16 bits are the port
  std::string PriorityText;
  int32_t Priority = 3;  // always 1..5
  std::string bCC;
  std::string CC;
  std::string CharSet;
  std::string HTMLBody;   // the message's HTML alternative, or empty
  std::string MessageID;  // of the last message composed, with its angle brackets
  std::string ServerResponse;  // the server's last reply, whole
  int16_t GenerateLog = 0;     // 0 no session log, 1 summary, 2 full
  std::string LogFilePath;     // fixed at construction

  // Secure submission.
  int16_t Security = 0;        // 0 plain, 1 STARTTLS required, 2 implicit TLS
  int32_t TlsVerify = 1;       // 0: the server's certificate is not checked
  std::string TlsCAFile;       // PEM authorities; empty: the system's trust store
  std::string UserName;        // not empty: AUTH after EHLO, inside TLS only
  platform::SecretText Password;  // or the bearer token; wiped when replaced or destroyed
  std::string AuthMethod;      // "", "PLAIN", "LOGIN" or "XOAUTH2"
  std::string TlsStatus;       // the last session's TLS outcome; empty without TLS
  std::string HeloName;        // the HELO/EHLO name; empty: the machine's
  std::vector<std::string> RefusedPuts;  // text properties whose put held a NUL, for the log

  // Public forms: the type policy, the virus scanner and the abuse budget.
  std::string AllowedFileTypes;  // extensions, comma-separated; empty: any type
  std::string VirusScanner;      // "unix:/path" or "tcp:HOST:PORT" of a clamd; empty: no scan
  int16_t ScanRequired = 1;      // 1: a file that cannot be scanned is refused
  std::string RateLimit;         // "3/300,30/60"; empty: no budget
  std::string HoneypotField;     // a field people never fill in; empty: none
  std::string TrustedProxies;    // proxies whose X-Forwarded-For is believed
  // OAuth2 for XOAUTH2: with a token URL, SendMail fetches (and caches) its own bearer token.
  std::string OAuthTokenUrl;                // the token endpoint, an https URL
  std::string OAuthClientId;
  platform::SecretText OAuthClientSecret;   // wiped when replaced or destroyed
  platform::SecretText OAuthRefreshToken;   // not empty: the refresh-token grant
  std::string OAuthScope;
  std::string OAuthStatus;                  // the last token request's outcome, never a secret
  // DKIM signing, when all three are set.
  std::string DkimDomain;
  std::string DkimSelector;    // one selector per key file, comma-separated
  std::string DkimKeyFile;     // PEM private key files, comma-separated
  // How a message leaves, delivery notifications, event records.
  std::string Transport = "smtp";                 // "smtp", "sendmail" or "file:DIR"
  std::string SendmailPath = "/usr/sbin/sendmail";  // the program of Transport "sendmail"
  std::string DsnNotify;                          // "", "NEVER" or SUCCESS,FAILURE,DELAY
  std::string DsnReturn;                          // "", "FULL" or "HDRS"
  std::string EventLog;                           // "", a file path or "syslog"

  // Why the last SendMail or OnStartPage failed, in one line; empty after a success.
  std::string LastError;
  // Several messages per connection.
  int16_t KeepConnection = 0;  // 1: the session stays open after a sent message
  mail::KeptSession Kept;      // the session kept open on MailSocket, if any

  // The work buffers of composing, kept from one SendMail to the next: an instance that sends
  // many messages composes each in memory already mapped.
  compose::ComposeBuffers ComposeWork;

  // Platform services, per instance so tests can put fakes in their place.
  std::shared_ptr<platform::SocketLayer> Sockets;
  std::shared_ptr<platform::Clock> Clock;
};

}  // namespace letterdove
