// What each result code means, written once: the README, the example pages, the command-line
// tool and the bindings all show these texts.
#include <algorithm>
#include <cctype>

#include "letterdove/results.h"

namespace letterdove {

// The overloads of Describe share one pattern. None of the switches has a default, so a compiler
// that warns about unhandled enumerators points at a result added without a text. The views refer
// to string literals and stay valid for the whole run of the program.
std::string_view Describe(SendMailResult result) {
  switch (result) {
    case SendMailResult::kSent:
      return "the server accepted the message (whatever the connection does afterwards)";
    case SendMailResult::kMissingArgument:
      return "RemoteHost or FromAddress is empty, or To, CC and bCC are all empty";
    case SendMailResult::kAttachmentMissing:
      return "a queued attachment file is missing or its path is unusable";
    case SendMailResult::kNoConnection:
      // Adjacent literals are joined into one text, so the blank before the closing quote is what
      // keeps "each" and "host" apart. The same holds for the other split texts.
      return "no host could be connected within its time, or the greeting was not 220 (each "
             "host of RemoteHost tried in turn)";
    case SendMailResult::kHeloRefused: return "HELO was not answered with 250 (or could not be sent)";
    case SendMailResult::kMailFromFailed:
      return "MAIL FROM could not be sent or was not answered with 250";
    case SendMailResult::kRecipientFailed:
      return "a RCPT TO could not be sent, or the server refused every recipient (a refused "
             "recipient among accepted ones is passed over)";
    case SendMailResult::kDataFailed:
      // The last clause matters to callers that retry: when no answer came in time the message may
      // already be delivered, and sending it again may deliver it twice.
      return "the data phase failed: DATA not answered with 354, an attachment unreadable, a "
             "send failed, or the end of data not answered with 250 (no answer in time: the "
             "message may have been delivered)";
    case SendMailResult::kQuitFailed:
      // Still needs its text although sending no longer answers it; CloseConnection uses the same
      // code with words of its own, in DescribeResult.
      return "QUIT could not be sent (no longer answered: an accepted message is 0)";
    case SendMailResult::kAttachmentNotDeleted:
      return "the message was accepted, but a sent attachment could not be deleted "
             "(ClearAttachments)";
    case SendMailResult::kSocketsUnavailable: return "the sockets layer could not be initialised";
    case SendMailResult::kMalformedAddress:
      return "an address is malformed, also once its domain is converted (IDNA), or HeloName is "
             "no host name (also: a non-ASCII local part and a server without SMTPUTF8)";
    case SendMailResult::kStartTlsUnavailable:
      return "TLS was required (Security 1), but the server does not offer STARTTLS or refused "
             "it";
    case SendMailResult::kTlsFailed:
      return "the TLS handshake or the certificate check failed; LastError says why and what mends it";
    case SendMailResult::kAuthFailed:
      return "authentication failed or was impossible: no AUTH offered, no common mechanism, "
             "the credentials refused, or it would have gone unencrypted (UserName with "
             "Security 0: nothing is sent)";
    case SendMailResult::kMessageTooLarge:
      return "the message is larger than the server's announced SIZE; found before DATA, "
             "nothing of it sent";
    case SendMailResult::kNoOAuthToken:
      return "no OAuth2 token: the token endpoint could not be reached, refused the request, or "
             "answered no token";
    case SendMailResult::kDkimKeyUnusable:
      return "no DKIM signature: a key file could not be read or is no RSA (1024 bits or more) "
             "or Ed25519 PEM private key, or DkimDomain or DkimSelector is unusable; nothing sent";
    case SendMailResult::kMailProgramFailed: return "the mail program failed";
  }
  // Reached by a number that is no enumerator, which DescribeResult can pass because it casts the
  // caller's code unchecked. The view is empty and its data() is null, so it must not be handed on
  // as a C string without a test.
  return {};
}

// One set of codes serves both saving an upload and forwarding a file, so where the two differ the
// text names the forwarding case in brackets.
std::string_view Describe(AttachFileResult result) {
  switch (result) {
    case AttachFileResult::kSaved: return "saved and queued as an attachment (forwarding: queued)";
    case AttachFileResult::kNoFolder: return "no folder given and no temporary folder";
    case AttachFileResult::kEmptyFile: return "the uploaded file is empty; nothing written";
    case AttachFileResult::kCannotCreate:
      return "the target file cannot be created";
    case AttachFileResult::kNoSuchFile:
      return "no uploaded file under that field name, or the file was dropped by MaxFileBytes or "
             "MaxFiles (forwarding: Name is empty or no plain file name)";
    case AttachFileResult::kSaveFailed: return "an error while saving; no partial file is left";
    case AttachFileResult::kTypeNotAllowed:
      return "the file's type is not allowed, or its bytes are not what its name says";
    case AttachFileResult::kMalwareFound: return "a virus scanner found malware in the file";
    case AttachFileResult::kNotScanned: return "the file could not be scanned";
  }
  return {};
}

std::string_view Describe(DeleteFileResult result) {
  switch (result) {
    case DeleteFileResult::kDeleted: return "deleted and taken off the attachments";
    case DeleteFileResult::kAccessRefused: return "access refused";
    case DeleteFileResult::kNotFound: return "not found";
    case DeleteFileResult::kEmptyArgument: return "an argument is empty";
    // Also the catch-all, so this code alone does not prove that the file name was at fault.
    case DeleteFileResult::kOtherFailure:
      return "an invalid file name (\".\", \"..\", or holding a \"/\" or a NUL byte) or any other "
             "failure";
  }
  return {};
}

// Shared by AddHeader and DelHeader, which is why a text may have to speak for both.
std::string_view Describe(HeaderResult result) {
  switch (result) {
    case HeaderResult::kDone: return "added (AddHeader), or removed (DelHeader)";
    case HeaderResult::kAlreadyPresent:
      // The header names are written out here and not taken from the code that writes those
      // headers, so a change to that set has to be repeated in this text.
      return "a header of that name is already there (names are compared byte for byte, up to "
             "the first colon), or the component writes it itself (X-Priority, "
             "X-ZNVLMail-Priority, X-Mailer, Expiry-Date, X-Sensitivity, "
             "Disposition-Notification-To; Reply-To when ReplyAddress is set)";
    case HeaderResult::kOutOfMemory: return "out of memory";
    case HeaderResult::kNotRemoved:
      return "nothing removed: the list is empty or holds no such name";
    case HeaderResult::kEmptyName: return "the header name is empty";
    case HeaderResult::kInvalidName:
      return "the header name is invalid, or names a header the component writes itself";
  }
  return {};
}

// A code other than kParsed does not mean there are no fields: after kTooManyParts, kCutShort,
// kFileDropped and kStoreFailed, what was kept can still be used, whereas kTooLarge keeps nothing.
std::string_view Describe(UploadStatus status) {
  switch (status) {
    case UploadStatus::kParsed: return "a body was read and parsed";
    case UploadStatus::kNoBody:
      return "no body to read (not a POST, neither multipart/form-data nor "
             "application/x-www-form-urlencoded, or no length)";
    case UploadStatus::kNoSpool:
      return "the spool could not be made (the folder is missing, not writable, or not private)";
    case UploadStatus::kTooLarge:
      return "the request is larger than MaxRequestBytes; nothing of it was kept";
    case UploadStatus::kTooManyParts:
      return "more parts than MaxParts; the parts before the limit are kept";
    case UploadStatus::kCutShort:
      return "the body ended early or a read failed; the fields read so far are kept";
    case UploadStatus::kFileDropped:
      return "a file was larger than MaxFileBytes or beyond MaxFiles; it was dropped, the other "
             "fields are kept";
    case UploadStatus::kStoreFailed:
      return "the server could not store the body (disk full, a file size or memory limit of "
             "the process); the fields read so far are kept";
  }
  return {};
}

std::string_view Describe(SubmissionCheck check) {
  switch (check) {
    case SubmissionCheck::kAllowed: return "allowed: within every budget";
    case SubmissionCheck::kOverAddress:
      return "over the budget of the client's address (RateLimit's first part)";
    case SubmissionCheck::kOverNode:
      // An unusable state file shares the code of a spent budget, so that failure reads as a
      // refusal and not as kAllowed.
      return "over the node's budget (RateLimit's second part), or the budget's state file "
             "could not be used";
    case SubmissionCheck::kTrapped: return "trapped: the HoneypotField was filled in";
  }
  return {};
}

namespace {

// Compares whole names without regard to case: "sendmail" matches "SendMail", but "AttachFile"
// does not match "AttachFileAt", because the lengths must agree too.
bool SameName(std::string_view a, std::string_view b) {
  // The parameters are unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char above 127 can be.
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

}  // namespace

// The member's name is needed because the same number means different things for different
// members. For "sendmail" and 0 the name matches SendMail, 0 is cast to kSent, and the text about
// the accepted message is returned.
std::string_view DescribeResult(std::string_view member, int32_t code) {
  if (SameName(member, "SendMail") || SameName(member, "SaveMessage"))
    return Describe(static_cast<SendMailResult>(code));
  // Borrows two codes of SendMailResult but not their texts, which speak of a message being sent;
  // here no message is involved.
  if (SameName(member, "CloseConnection")) {
    if (code == Code(SendMailResult::kSent)) return "the kept session was ended, or none was kept";
    if (code == Code(SendMailResult::kQuitFailed)) {
      return "QUIT could not be sent; the connection is closed all the same";
    }
    // Any other code has no meaning for CloseConnection, so it must not fall through to SendMail's
    // texts.
    return {};
  }
  if (SameName(member, "AttachFile") || SameName(member, "AttachFileAt"))
    return Describe(static_cast<AttachFileResult>(code));
  if (SameName(member, "DeleteAttachedFile")) return Describe(static_cast<DeleteFileResult>(code));
  if (SameName(member, "AddHeader") || SameName(member, "DelHeader"))
    return Describe(static_cast<HeaderResult>(code));
  // A property rather than a method: the code is the value read from get_UploadStatus.
  if (SameName(member, "UploadStatus")) return Describe(static_cast<UploadStatus>(code));
  if (SameName(member, "CheckSubmission")) return Describe(static_cast<SubmissionCheck>(code));
  // A member without result codes gives the same empty text as an unknown code of a known member.
  // A new member that answers codes needs its own line above.
  return {};
}

}  // namespace letterdove
