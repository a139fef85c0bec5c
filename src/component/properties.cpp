// The property accessors. No accessor fails: values outside a property's range are ignored or
// replaced, silently.
#include "component/mail_engine.h"
#include "guard/submission_check.h"
#include "letterdove/letterdove.h"
#include "mail/delivery_notification.h"
#include "mail/hand_off.h"
#include "mail/smtp_auth.h"

namespace letterdove {
namespace {

// A text that ends up as a C string is cut at a NUL, which would change what it names (a CA
// file before the NUL) or put the byte on the wire: such a put is refused and the property
// keeps its value; the next session's log names it.
bool TakesText(CMailEngine& engine, const std::string& value, const char* property) {
  // An embedded NUL counts wherever it stands, since a std::string can hold one: "ca.pem", NUL,
  // "x" is refused. The empty text holds none, so it passes and a put can still empty the
  // property.
  if (value.find('\0') == std::string::npos) return true;
  // Only the property's name is recorded, not the refused value. Each refused put adds an entry,
  // so two bad puts in a row add two.
  engine.RefusedPuts.emplace_back(property);
  return false;
}

// Doubles as the range check of put_Priority: null means the number is no priority. A new level
// needs only its case here.
const char* PriorityWord(int16_t priority) {
  switch (priority) {
    case 1: return "Highest";
    case 2: return "High";
    case 3: return "Normal";
    case 4: return "Low";
    case 5: return "Lowest";
    default: return nullptr;
  }
}

// Stands in for a span below 1; see put_TimeOutSpan.
constexpr int16_t kDefaultTimeOutSpan = 180;

}  // namespace

std::string CLetterdove::get_CC() const { return engine_->CC; }
// Kept as one text, exactly as given: the list is neither split nor checked at this point.
void CLetterdove::put_CC(const std::string& value) { engine_->CC = value; }
std::string CLetterdove::get_bCC() const { return engine_->bCC; }
void CLetterdove::put_bCC(const std::string& value) { engine_->bCC = value; }

// The put stores only 1 to 5, so narrowing to 16 bits leaves its values unchanged.
int16_t CLetterdove::get_Priority() const { return static_cast<int16_t>(engine_->Priority); }
void CLetterdove::put_Priority(int16_t value) {
  const char* word = PriorityWord(value);
  // Leaves before either field is touched, so a wrong number keeps the earlier number and the
  // earlier word.
  if (word == nullptr) return;
  // The number and its word change together and must stay a pair: a put of 2 stores 2 and "High",
  // and a put of 9 after it leaves both as they are.
  engine_->Priority = value;
  engine_->PriorityText = word;
}

int16_t CLetterdove::get_Port() const { return static_cast<int16_t>(engine_->Port); }
void CLetterdove::put_Port(int16_t value) { engine_->Port = value; }

int16_t CLetterdove::get_TimeOutSpan() const { return static_cast<int16_t>(engine_->TimeOutSpan); }
void CLetterdove::put_TimeOutSpan(int16_t value) {
  // A value out of range is replaced here, not ignored: 0 or -5 gives 180 whatever was set before,
  // while 1 is kept as 1.
  engine_->TimeOutSpan = value >= 1 ? value : kDefaultTimeOutSpan;
}

std::string CLetterdove::get_ReplyAddress() const { return engine_->ReplyAddress; }
void CLetterdove::put_ReplyAddress(const std::string& value) { engine_->ReplyAddress = value; }
std::string CLetterdove::get_ExpiryDateTime() const { return engine_->ExpiryDateTime; }
void CLetterdove::put_ExpiryDateTime(const std::string& value) { engine_->ExpiryDateTime = value; }

int32_t CLetterdove::get_RequestReadReceipt() const { return engine_->RequestReadReceipt; }
// Stored as given, not reduced to 0 or 1 as TlsVerify is, so a get answers the very number that
// was put.
void CLetterdove::put_RequestReadReceipt(int32_t value) { engine_->RequestReadReceipt = value; }

std::string CLetterdove::get_Sensitivity() const { return engine_->Sensitivity; }
void CLetterdove::put_Sensitivity(const std::string& value) { engine_->Sensitivity = value; }

std::string CLetterdove::get_ShowAttachments() const {
  // The text is made by a call that may throw, and an accessor must not fail, so any exception
  // ends here as an empty text.
  try {
    return engine_->Upload.ShowAttachments();
  } catch (...) {
    return {};
  }
}

std::string CLetterdove::get_MessageID() const { return engine_->MessageID; }

std::string CLetterdove::get_HTMLBody() const { return engine_->HTMLBody; }
void CLetterdove::put_HTMLBody(const std::string& value) { engine_->HTMLBody = value; }

std::string CLetterdove::get_CharSet() const { return engine_->CharSet; }
void CLetterdove::put_CharSet(const std::string& value) {
  // Only a NUL is refused; whether the name is a known character set is not decided here.
  if (TakesText(*engine_, value, "CharSet")) engine_->CharSet = value;
}

int16_t CLetterdove::get_GenerateLog() const { return engine_->GenerateLog; }
// Only 1 and 2 are taken: once logging is on, the property cannot turn it off again.
void CLetterdove::put_GenerateLog(int16_t value) {
  if (value == 1 || value == 2) engine_->GenerateLog = value;
}

std::string CLetterdove::get_ServerResponse() const { return engine_->ServerResponse; }

int32_t CLetterdove::get_ForwardAttachment() const { return ForwardAttachment; }
// Unlike the properties around it, this value is not held in engine_, so code that is handed only
// the engine does not find it there.
void CLetterdove::put_ForwardAttachment(int32_t value) { ForwardAttachment = value; }
int32_t CLetterdove::get_ClearAttachments() const { return engine_->ClearAttachments; }
void CLetterdove::put_ClearAttachments(int32_t value) { engine_->ClearAttachments = value; }

int16_t CLetterdove::get_Security() const { return engine_->Security; }
void CLetterdove::put_Security(int16_t value) {
  // A number outside 0 to 2 keeps the current mode instead of falling back to 0: with Security at
  // 1, a put of 5 leaves it at 1, and TLS stays required.
  if (value >= 0 && value <= 2) engine_->Security = value;
}

int32_t CLetterdove::get_TlsVerify() const { return engine_->TlsVerify; }
// Any number but 0 counts as on, so -1, the automation value for true, reads back as 1.
void CLetterdove::put_TlsVerify(int32_t value) { engine_->TlsVerify = value != 0 ? 1 : 0; }

std::string CLetterdove::get_TlsCAFile() const { return engine_->TlsCAFile; }
void CLetterdove::put_TlsCAFile(const std::string& value) {
  if (TakesText(*engine_, value, "TlsCAFile")) engine_->TlsCAFile = value;
}

std::string CLetterdove::get_UserName() const { return engine_->UserName; }
void CLetterdove::put_UserName(const std::string& value) {
  if (TakesText(*engine_, value, "UserName")) engine_->UserName = value;
}

// The caller's copy is theirs to wipe; the engine's is wiped when replaced or destroyed.
void CLetterdove::put_Password(const std::string& value) { engine_->Password.Assign(value); }

std::string CLetterdove::get_AuthMethod() const { return engine_->AuthMethod; }
void CLetterdove::put_AuthMethod(const std::string& value) {
  // Three outcomes follow: the empty text clears the choice, a known mechanism replaces it, and an
  // unknown name leaves it alone.
  if (!TakesText(*engine_, value, "AuthMethod")) return;
  if (value.empty()) {
    engine_->AuthMethod.clear();
  } else if (const auto mechanism = mail::MechanismNamed(value)) {
    // What is stored is MechanismName's spelling, not the caller's, so a get may answer a text
    // that differs from the one put.
    engine_->AuthMethod = mail::MechanismName(*mechanism);
  }
}

std::string CLetterdove::get_TlsStatus() const { return engine_->TlsStatus; }

std::string CLetterdove::get_LastError() const { return engine_->LastError; }

std::string CLetterdove::get_HeloName() const { return engine_->HeloName; }
void CLetterdove::put_HeloName(const std::string& value) {
  // Comes before the loop so that a NUL is recorded in RefusedPuts; the loop would refuse it too,
  // since 0 is below 0x20, but without a record.
  if (!TakesText(*engine_, value, "HeloName")) return;
  for (const char c : value) {
    // Where char is signed, a byte such as 0xC3 would be -61 and count as a control byte below. As
    // an unsigned char it is 195 and passes.
    const auto byte = static_cast<unsigned char>(c);
    // A CR or LF would end the SMTP command line and a blank would split its argument, so one such
    // byte drops the whole value: "my host" changes nothing.
    if (byte <= 0x20 || byte == 0x7f) return;
  }
  // Reached only once every byte has passed, so the name is replaced whole or not at all. An empty
  // value skips the loop and empties the property.
  engine_->HeloName = value;
}

int16_t CLetterdove::get_KeepConnection() const { return engine_->KeepConnection; }
void CLetterdove::put_KeepConnection(int16_t value) {
  engine_->KeepConnection = value != 0 ? 1 : 0;
}

int16_t CLetterdove::get_UploadStatus() const {
  // DescribeResult gives the text for this number under the member name "UploadStatus".
  return static_cast<int16_t>(engine_->Upload.IntakeStatus);
}
int32_t CLetterdove::get_MaxRequestBytes() const { return engine_->Upload.MaxRequestBytes; }
void CLetterdove::put_MaxRequestBytes(int32_t value) {
  // A negative limit is ignored and 0 is stored like any other number: after a put of 1000, a put
  // of -1 leaves 1000. The three limits below follow the same rule, and all four are held by the
  // Upload object itself.
  if (value >= 0) engine_->Upload.MaxRequestBytes = value;
}
int32_t CLetterdove::get_MaxParts() const { return engine_->Upload.MaxParts; }
void CLetterdove::put_MaxParts(int32_t value) {
  if (value >= 0) engine_->Upload.MaxParts = value;
}
int32_t CLetterdove::get_MaxFileBytes() const { return engine_->Upload.MaxFileBytes; }
void CLetterdove::put_MaxFileBytes(int32_t value) {
  if (value >= 0) engine_->Upload.MaxFileBytes = value;
}
int32_t CLetterdove::get_MaxFiles() const { return engine_->Upload.MaxFiles; }
void CLetterdove::put_MaxFiles(int32_t value) {
  if (value >= 0) engine_->Upload.MaxFiles = value;
}

std::string CLetterdove::get_AllowedFileTypes() const { return engine_->AllowedFileTypes; }
void CLetterdove::put_AllowedFileTypes(const std::string& value) {
  engine_->AllowedFileTypes = value;
}
std::string CLetterdove::get_VirusScanner() const { return engine_->VirusScanner; }
void CLetterdove::put_VirusScanner(const std::string& value) { engine_->VirusScanner = value; }
int16_t CLetterdove::get_ScanRequired() const { return engine_->ScanRequired; }
void CLetterdove::put_ScanRequired(int16_t value) { engine_->ScanRequired = value != 0 ? 1 : 0; }
std::string CLetterdove::get_RateLimit() const { return engine_->RateLimit; }
void CLetterdove::put_RateLimit(const std::string& value) {
  // A text that IsRateLimit does not take leaves the earlier limit in force, so a mistyped value
  // does not lift a budget already set.
  if (guard::IsRateLimit(value)) engine_->RateLimit = value;
}
std::string CLetterdove::get_HoneypotField() const { return engine_->HoneypotField; }
void CLetterdove::put_HoneypotField(const std::string& value) { engine_->HoneypotField = value; }
std::string CLetterdove::get_TrustedProxies() const { return engine_->TrustedProxies; }
void CLetterdove::put_TrustedProxies(const std::string& value) {
  engine_->TrustedProxies = value;
}
// The URL is checked when a token is asked for: a wrong one then answers 19 with OAuthStatus
// saying so, rather than being dropped here unnoticed.
std::string CLetterdove::get_OAuthTokenUrl() const { return engine_->OAuthTokenUrl; }
void CLetterdove::put_OAuthTokenUrl(const std::string& value) { engine_->OAuthTokenUrl = value; }
std::string CLetterdove::get_OAuthClientId() const { return engine_->OAuthClientId; }
void CLetterdove::put_OAuthClientId(const std::string& value) { engine_->OAuthClientId = value; }
void CLetterdove::put_OAuthClientSecret(const std::string& value) {
  // Goes through Assign, as Password does, and has no get beside it: the secret can be set but not
  // read back. The same goes for the refresh token.
  engine_->OAuthClientSecret.Assign(value);
}
void CLetterdove::put_OAuthRefreshToken(const std::string& value) {
  engine_->OAuthRefreshToken.Assign(value);
}
std::string CLetterdove::get_OAuthScope() const { return engine_->OAuthScope; }
void CLetterdove::put_OAuthScope(const std::string& value) { engine_->OAuthScope = value; }
std::string CLetterdove::get_OAuthStatus() const { return engine_->OAuthStatus; }
std::string CLetterdove::get_DkimDomain() const { return engine_->DkimDomain; }
// The three DKIM values are stored unchecked. An unusable one shows only at sending, as
// kDkimKeyUnusable, and then nothing is sent.
void CLetterdove::put_DkimDomain(const std::string& value) { engine_->DkimDomain = value; }
std::string CLetterdove::get_DkimSelector() const { return engine_->DkimSelector; }
void CLetterdove::put_DkimSelector(const std::string& value) { engine_->DkimSelector = value; }
std::string CLetterdove::get_DkimKeyFile() const { return engine_->DkimKeyFile; }
void CLetterdove::put_DkimKeyFile(const std::string& value) { engine_->DkimKeyFile = value; }

std::string CLetterdove::get_Transport() const { return engine_->Transport; }
void CLetterdove::put_Transport(const std::string& value) {
  // The parse serves only as a test and its result is dropped: the caller's own spelling is
  // stored, so whoever uses the property has to parse it again.
  if (mail::ParseTransport(value)) engine_->Transport = value;
}

std::string CLetterdove::get_SendmailPath() const { return engine_->SendmailPath; }
void CLetterdove::put_SendmailPath(const std::string& value) {
  // The empty text is refused as well as a NUL, so a put cannot leave the mail program without a
  // path.
  if (!value.empty() && value.find('\0') == std::string::npos) engine_->SendmailPath = value;
}

std::string CLetterdove::get_DsnNotify() const { return engine_->DsnNotify; }
void CLetterdove::put_DsnNotify(const std::string& value) {
  // The test asks whether DsnNotifyValue gave an answer, not whether that answer is empty. The
  // text it returns is stored, which need not be the caller's spelling.
  if (const auto notify = mail::DsnNotifyValue(value)) engine_->DsnNotify = *notify;
}

std::string CLetterdove::get_DsnReturn() const { return engine_->DsnReturn; }
void CLetterdove::put_DsnReturn(const std::string& value) {
  // Same rule as DsnNotify: the returned text is stored, and a value without one changes nothing.
  if (const auto returned = mail::DsnReturnValue(value)) engine_->DsnReturn = *returned;
}

std::string CLetterdove::get_EventLog() const { return engine_->EventLog; }
void CLetterdove::put_EventLog(const std::string& value) {
  // Takes the empty text, unlike SendmailPath, so the property can be emptied again.
  if (value.find('\0') == std::string::npos) engine_->EventLog = value;
}

}  // namespace letterdove
