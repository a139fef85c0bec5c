// CLetterdove: the component a page or program creates to receive multipart/form-data uploads
// and to send mail over SMTP.
//
// Every member runs on the caller's thread and blocks it until done. An instance serves one
// caller at a time and takes no lock; different instances share nothing in memory.
//
// Conventions:
// - Texts are byte strings; the component assumes no character set.
// - Methods answer their outcome as a result code (0 is success) or, for the queries, as an
//   empty text or -1. No member throws; only OnStartPage returns a failure status.
// - Properties are get_Name / put_Name pairs; out-of-range values are ignored or replaced
//   silently, as documented for each property.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "letterdove/export.h"
#include "letterdove/page_context.h"

namespace letterdove {

class CMailEngine;
struct EngineAccess;  // for tests only: reaches the engine (tests/support/engine_access.h)

// The page objects held between OnStartPage and OnEndPage; all null outside a page.
struct PageObjects {
  std::shared_ptr<Request> RequestObject;
  std::shared_ptr<PageObject> ResponseObject;
  std::shared_ptr<PageObject> SessionObject;
  std::shared_ptr<PageObject> ServerObject;
  std::shared_ptr<PageObject> ApplicationObject;
};

class LETTERDOVE_API CLetterdove {
 public:
  CLetterdove();
  ~CLetterdove();
  CLetterdove(const CLetterdove&) = delete;
  CLetterdove& operator=(const CLetterdove&) = delete;

  // Page hooks. OnStartPage takes the page objects and reads a multipart/form-data upload
  // from the request; it returns status::kOk, or the failing status of the context.
  [[nodiscard]] int32_t OnStartPage(ScriptingContext* piUnk);
  // Frees the upload and lets go of the page objects. Always status::kOk.
  int32_t OnEndPage();

  // Sends one mail: 0 sent; 1 a required argument missing; 2 an attachment file missing;
  // 3 no connection or greeting not 220; 4 HELO refused; 5 MAIL FROM failed; 6 a RCPT TO could
  // not be sent; 7 the data phase failed; 8 QUIT could not be sent; 12 a sent attachment could
  // not be deleted; 13 the sockets layer could not be initialised; 14 an address is malformed;
  // 15..18 the secure dialogue failed; 21 the mail program or the outbox file of Transport
  // failed (letterdove/results.h names every code).
  [[nodiscard]] int32_t SendMail(const std::string& RemoteHost,
                                 const std::string& RecipientAddress,
                                 const std::string& RecipientName, const std::string& FromAddress,
                                 const std::string& FromName, const std::string& Subject,
                                 const std::string& MailData, const std::string& Signature,
                                 const std::string& CopyRight);

  // Saves the uploaded file of field `Name` into the folder `UploadPath` (the temporary folder
  // when empty) and queues it as an attachment; with ForwardAttachment set, queues the existing
  // file UploadPath/Name instead. 0 done; 1 no temporary folder; 2 the uploaded file is empty; 3
  // the target cannot be created; 4 no such uploaded file (or Name empty when forwarding); 5 error;
  // 6 the type is not allowed or the bytes are not it (AllowedFileTypes); 7 malware found; 8 the
  // file could not be scanned (VirusScanner, ScanRequired).
  [[nodiscard]] int32_t AttachFile(const std::string& Name, const std::string& UploadPath);

  // Queries on the upload (a multipart/form-data or an application/x-www-form-urlencoded
  // form): a plain field's text (empty when absent), an uploaded file's size (-1 when absent or
  // dropped by MaxFileBytes or MaxFiles) and its name as saved (empty when absent).
  std::string GetValue(const std::string& Name);
  int32_t GetFileSize(const std::string& Name);
  std::string GetFileName(const std::string& Name);

  // Several files under one field name (<input type=file multiple>): how many there are, and
  // the Index-th of them (from 0) as GetFileName, GetFileSize and AttachFile answer for the
  // first, with the media type the client declared for it (empty when none). An index out of
  // range answers as a name not found does. AttachFileAt always saves the uploaded file, also
  // with ForwardAttachment set.
  int32_t GetFileCount(const std::string& Name);
  std::string GetFileNameAt(const std::string& Name, int32_t Index);
  int32_t GetFileSizeAt(const std::string& Name, int32_t Index);
  [[nodiscard]] int32_t AttachFileAt(const std::string& Name, int32_t Index,
                                     const std::string& UploadPath);
  std::string GetContentTypeAt(const std::string& Name, int32_t Index);

  // The media type libmagic finds in the bytes of the Index-th uploaded file of field `Name`;
  // empty when there is no such file.
  std::string GetDetectedTypeAt(const std::string& Name, int32_t Index);

  // Whether this post may go on to be mailed: 3 trapped (the HoneypotField holds a value),
  // 1 over the client address's budget, 2 over the node's budget, else 0 (RateLimit). Every
  // call counts toward its address's budget; only an allowed one toward the node's.
  [[nodiscard]] int16_t CheckSubmission();

  // Deletes FilePath/FileName and takes it off the attachments: 0 deleted; 1 access refused;
  // 2 not found; 3 an argument is empty; 4 an invalid file name (".", "..", or holding a "/"
  // or a NUL) or any other failure.
  [[nodiscard]] int32_t DeleteAttachedFile(const std::string& FileName, const std::string& FilePath);
  // A parameter of the request URL's query string, for any method, decoded and matched as
  // GetValue matches a field (empty when absent). GetValue answers the posted form only.
  std::string GetQueryValue(const std::string& Name);

  // Takes every queued attachment off the list; the files themselves stay as they are. For a
  // program that sends several mails with different files from one instance (a kept
  // connection); not a member of the late-bound interface.
  void ForgetAttachments();

  // Ends the session KeepConnection kept open: QUIT, then the connection is closed. 0 done (or
  // no session was kept); 8 QUIT could not be sent (the connection is closed all the same).
  [[nodiscard]] int32_t CloseConnection();

  // Custom header lines: AddHeader 0 added, 9 name already present, 10 out of memory,
  // 13 empty name, 14 not a field name or one the component writes itself; DelHeader 0
  // removed, 11 not removed (empty list or no such name).
  [[nodiscard]] int32_t AddHeader(const std::string& Header, const std::string& Value);
  [[nodiscard]] int32_t DelHeader(const std::string& Header);

  // Properties.
  std::string get_CC() const;
  void put_CC(const std::string& value);
  std::string get_bCC() const;
  void put_bCC(const std::string& value);
  int16_t get_Priority() const;
  void put_Priority(int16_t value);  // 1..5; any other value is ignored
  int16_t get_Port() const;
  void put_Port(int16_t value);  // stored unchecked; the low 16 bits are the TCP port
  int16_t get_TimeOutSpan() const;
  void put_TimeOutSpan(int16_t value);  // seconds; below 1 stores 180
  std::string get_ReplyAddress() const;
  void put_ReplyAddress(const std::string& value);
  std::string get_ExpiryDateTime() const;
  void put_ExpiryDateTime(const std::string& value);
  int32_t get_RequestReadReceipt() const;
  void put_RequestReadReceipt(int32_t value);
  std::string get_Sensitivity() const;
  void put_Sensitivity(const std::string& value);
  std::string get_ShowAttachments() const;  // names on disk of the queued files, comma-separated
  std::string get_CharSet() const;
  void put_CharSet(const std::string& value);
  int16_t get_GenerateLog() const;
  void put_GenerateLog(int16_t value);  // 1 or 2; any other value is ignored
  std::string get_ServerResponse() const;
  int32_t get_ForwardAttachment() const;
  void put_ForwardAttachment(int32_t value);
  int32_t get_ClearAttachments() const;
  void put_ClearAttachments(int32_t value);
  // The Message-ID (with its angle brackets) of the last message this instance composed;
  // empty before the first.
  std::string get_MessageID() const;
  // When not empty, the message text goes as a multipart/alternative of the text part and
  // this HTML.
  std::string get_HTMLBody() const;
  void put_HTMLBody(const std::string& value);
  // Secure submission. Security: 0 plain HELO dialogue (default), 1 STARTTLS required,
  // 2 implicit TLS; any other value is ignored.
  int16_t get_Security() const;
  void put_Security(int16_t value);
  int32_t get_TlsVerify() const;             // 1 (default): chain and name checked
  void put_TlsVerify(int32_t value);         // 0 turns the check off: unsafe, for tests only
  std::string get_TlsCAFile() const;         // PEM file of trusted authorities; empty: system
  void put_TlsCAFile(const std::string& value);
  std::string get_UserName() const;          // not empty: authenticate inside TLS
  void put_UserName(const std::string& value);
  void put_Password(const std::string& value);  // put only: never read back, logged or shown
  std::string get_AuthMethod() const;        // "", "PLAIN", "LOGIN" or "XOAUTH2"
  void put_AuthMethod(const std::string& value);  // any other value is ignored
  std::string get_TlsStatus() const;         // protocol, cipher and peer, or why TLS failed
  std::string get_HeloName() const;          // empty: the machine's name
  void put_HeloName(const std::string& value);  // a value with blanks or controls is ignored
  int16_t get_UploadStatus() const;  // how the last intake ended, an UploadStatus (results.h)
  int32_t get_MaxRequestBytes() const;
  void put_MaxRequestBytes(int32_t value);  // 0 no limit; a negative value is ignored
  int32_t get_MaxParts() const;
  void put_MaxParts(int32_t value);  // default 10000; 0 no limit; a negative value is ignored
  // Limits per uploaded file: a larger file, or a file beyond the count, is dropped (its entry
  // stays with size -1; AttachFile answers 4; UploadStatus 6). 0 (default) no limit; a
  // negative value is ignored.
  int32_t get_MaxFileBytes() const;
  void put_MaxFileBytes(int32_t value);
  int32_t get_MaxFiles() const;
  void put_MaxFiles(int32_t value);
  // Public forms. AllowedFileTypes: extensions ("pdf,png,jpg"); when set, AttachFile and
  // AttachFileAt save only a file whose extension is listed and whose bytes are of a type that
  // extension stands for (6 otherwise), and mail it as that type.
  std::string get_AllowedFileTypes() const;
  void put_AllowedFileTypes(const std::string& value);
  // VirusScanner: "unix:/path/clamd.ctl" or "tcp:HOST:PORT" of a clamd; when set, every file
  // is scanned before it is saved or queued (7 malware found, 8 not scanned).
  std::string get_VirusScanner() const;
  void put_VirusScanner(const std::string& value);
  // ScanRequired: 1 (default) a file that cannot be scanned is refused; 0 it is kept, logged.
  int16_t get_ScanRequired() const;
  void put_ScanRequired(int16_t value);
  // RateLimit: "N/W,M/V", at most N posts per client address in any W seconds and M per node
  // in any V; either part alone ("3/300", ",30/60"); empty: none. Another text is ignored.
  std::string get_RateLimit() const;
  void put_RateLimit(const std::string& value);
  // HoneypotField: the name of a field hidden from people; a post that fills it is trapped.
  std::string get_HoneypotField() const;
  void put_HoneypotField(const std::string& value);
  // TrustedProxies: addresses or CIDR ranges, comma-separated, whose X-Forwarded-For is
  // believed, and "unix" for a proxy on a Unix socket; empty: none (the client is REMOTE_ADDR).
  std::string get_TrustedProxies() const;
  void put_TrustedProxies(const std::string& value);
  // OAuth2 for XOAUTH2: with a token URL set, SendMail fetches its bearer token itself (the
  // refresh-token grant when a refresh token is set, else client credentials) and caches it.
  std::string get_OAuthTokenUrl() const;            // the token endpoint, an https URL
  void put_OAuthTokenUrl(const std::string& value);
  std::string get_OAuthClientId() const;
  void put_OAuthClientId(const std::string& value);
  void put_OAuthClientSecret(const std::string& value);  // put only, kept as Password is
  void put_OAuthRefreshToken(const std::string& value);  // put only, kept as Password is
  std::string get_OAuthScope() const;               // e.g. https://outlook.office365.com/.default
  void put_OAuthScope(const std::string& value);
  std::string get_OAuthStatus() const;  // the last token request's outcome, never a secret
  // DKIM signing: with all three set, SendMail signs every message (relaxed/relaxed). The key
  // file is a PEM private key, RSA of at least 1024 bits or Ed25519; two files separated by a
  // comma give two signatures, and DkimSelector then holds their two selectors in that order.
  std::string get_DkimDomain() const;
  void put_DkimDomain(const std::string& value);
  std::string get_DkimSelector() const;
  void put_DkimSelector(const std::string& value);
  std::string get_DkimKeyFile() const;
  void put_DkimKeyFile(const std::string& value);
  // Why the last SendMail or OnStartPage failed, in one line a person can act on ("connecting
  // to mx.example.test:25: connection refused (9 attempts in 9 s) — ..."); empty after success.
  std::string get_LastError() const;
  // 1: after a sent message the session stays open (no QUIT) for the next SendMail to the same
  // host list, port, Security, TLS checks, user and HeloName, which goes on with RSET. The
  // session is ended on any failure, after TimeOutSpan seconds idle, on a 421, when the next
  // message goes elsewhere, by CloseConnection, OnEndPage and the instance's release. A
  // Security 0 session then greets with EHLO (HELO when the server refuses it). Any value but
  // 0 stores 1.
  int16_t get_KeepConnection() const;
  void put_KeepConnection(int16_t value);

  // How a message leaves: "smtp" (default), "sendmail" (the program at SendmailPath, started
  // without a shell; RemoteHost is then not needed) or "file:DIR" (a new file
  // DIR/<Message-ID>.eml). Any other value is ignored.
  std::string get_Transport() const;
  void put_Transport(const std::string& value);
  std::string get_SendmailPath() const;  // default /usr/sbin/sendmail
  void put_SendmailPath(const std::string& value);  // empty or holding a NUL: ignored
  // Writes the message the next SendMail would send (the same arguments but RemoteHost) to the
  // new file `Path` without sending it: SendMail's codes 0, 1, 2, 7, 14 and 21.
  [[nodiscard]] int16_t SaveMessage(const std::string& Path, const std::string& RecipientAddress,
                                    const std::string& RecipientName,
                                    const std::string& FromAddress, const std::string& FromName,
                                    const std::string& Subject, const std::string& MailData,
                                    const std::string& Signature, const std::string& CopyRight);
  // Delivery status notifications, asked of a server that offers DSN: DsnNotify "" (none),
  // "NEVER" or a list of SUCCESS, FAILURE, DELAY; DsnReturn "", "FULL" or "HDRS". Other values
  // are ignored.
  std::string get_DsnNotify() const;
  void put_DsnNotify(const std::string& value);
  std::string get_DsnReturn() const;
  void put_DsnReturn(const std::string& value);
  // One JSON line per send and per upload: "" none (default), a file path, or "syslog".
  std::string get_EventLog() const;
  void put_EventLog(const std::string& value);  // a value holding a NUL is ignored

 private:
  friend struct EngineAccess;

  std::unique_ptr<CMailEngine> engine_;
  int32_t ForwardAttachment = 0;
  PageObjects Pages;
};

}  // namespace letterdove
