// The result codes of the component's members, one enum per member family, and the text that
// says what each code means. The numbers are the interface: pages compare them, logs and
// bindings show them, so an enumerator's value never changes.
#pragma once

#include <cstdint>
#include <string_view>

#include "letterdove/export.h"

namespace letterdove {

// SendMail.
enum class SendMailResult : int32_t {
  kSent = 0,                  // the server accepted the message
  kMissingArgument = 1,       // RemoteHost or FromAddress empty, or no recipient at all
  kAttachmentMissing = 2,     // a queued attachment file is missing or its path is unusable
  kNoConnection = 3,          // no host connected in time, or the greeting was not 220
  kHeloRefused = 4,           // HELO not answered with 250, or it could not be sent
  kMailFromFailed = 5,        // MAIL FROM not sent or not answered with 250
  kRecipientFailed = 6,       // a RCPT TO could not be sent
  kDataFailed = 7,            // the data phase failed
  kQuitFailed = 8,            // QUIT could not be sent
  kAttachmentNotDeleted = 12, // accepted, but a sent attachment could not be deleted
  kSocketsUnavailable = 13,   // the sockets layer could not be initialised
  kMalformedAddress = 14,     // an address is malformed (or needs SMTPUTF8 the server lacks)
  kStartTlsUnavailable = 15,  // TLS was required; STARTTLS not offered or refused
  kTlsFailed = 16,            // the TLS handshake or the certificate check failed
  kAuthFailed = 17,           // authentication failed or was impossible
  kMessageTooLarge = 18,      // the message exceeds the server's announced SIZE
  kNoOAuthToken = 19,         // no OAuth2 token could be had; OAuthStatus says why
  kDkimKeyUnusable = 20,      // DKIM: a key file could not be read or used; nothing was sent
  kMailProgramFailed = 21,    // the mail program (or the outbox file) failed
};

// AttachFile.
enum class AttachFileResult : int32_t {
  kSaved = 0,         // saved (or, forwarding, queued)
  kNoFolder = 1,      // no folder given and no temporary folder
  kEmptyFile = 2,     // the uploaded file is empty; nothing written
  kCannotCreate = 3,  // the target file cannot be created
  kNoSuchFile = 4,    // no uploaded file under that field name, or it was dropped by a limit
  kSaveFailed = 5,    // an error while saving; no partial file is left
  kTypeNotAllowed = 6,  // AllowedFileTypes: the type is not allowed or the bytes are not it
  kMalwareFound = 7,    // the virus scanner found malware in the file
  kNotScanned = 8,      // the file could not be scanned (and ScanRequired is 1)
};

// DeleteAttachedFile.
enum class DeleteFileResult : int32_t {
  kDeleted = 0,        // deleted and taken off the attachments
  kAccessRefused = 1,  // the system refused access
  kNotFound = 2,       // no such file
  kEmptyArgument = 3,  // the name or the folder is empty
  kOtherFailure = 4,   // any other failure
};

// AddHeader and DelHeader.
enum class HeaderResult : int32_t {
  kDone = 0,            // added, or removed
  kAlreadyPresent = 9,  // AddHeader: a header of that name is already there
  kOutOfMemory = 10,    // AddHeader: no memory for the line
  kNotRemoved = 11,     // DelHeader: the list is empty or holds no such name
  kEmptyName = 13,      // AddHeader: the name is empty
  kInvalidName = 14,    // AddHeader: not a header name, or one the component writes itself
};

// UploadStatus: how the last intake of a request body ended.
enum class UploadStatus : int32_t {
  kParsed = 0,        // a body was read and parsed
  kNoBody = 1,        // no body to read: not a POST, not a form's media type, or no length
  kNoSpool = 2,       // the spool could not be made (the folder missing, not writable, not private)
  kTooLarge = 3,      // the request is larger than MaxRequestBytes; nothing of it was kept
  kTooManyParts = 4,  // more parts than MaxParts; the parts before the limit are kept
  kCutShort = 5,      // the body ended early or a read failed; the fields read so far are kept
  kFileDropped = 6,   // a file was larger than MaxFileBytes or beyond MaxFiles; it was dropped
  kStoreFailed = 7,   // the server could not store the body (disk full, a file size or memory
                      // limit of the process); the fields read so far are kept
};

// CheckSubmission: whether a form's post may go on, the first that holds of 3, 1, 2, else 0.
enum class SubmissionCheck : int32_t {
  kAllowed = 0,      // within every budget
  kOverAddress = 1,  // over the client address's budget
  kOverNode = 2,     // over the node's budget (or the budget could not be kept)
  kTrapped = 3,      // the honeypot field was filled in
};

// The number a member answers for a result.
template <typename Result>
[[nodiscard]] constexpr int32_t Code(Result result) {
  return static_cast<int32_t>(result);
}

// What a result means, in a short sentence for people; empty for a number no member answers.
[[nodiscard]] LETTERDOVE_API std::string_view Describe(SendMailResult result);
[[nodiscard]] LETTERDOVE_API std::string_view Describe(AttachFileResult result);
[[nodiscard]] LETTERDOVE_API std::string_view Describe(DeleteFileResult result);
[[nodiscard]] LETTERDOVE_API std::string_view Describe(HeaderResult result);
[[nodiscard]] LETTERDOVE_API std::string_view Describe(UploadStatus status);
[[nodiscard]] LETTERDOVE_API std::string_view Describe(SubmissionCheck check);

// The same by member name (letter case ignored; "AddHeader" and "DelHeader" share their texts,
// as do "AttachFile" and "AttachFileAt", and "SendMail" and "SaveMessage")
// and code, for bindings and logs; empty when the member or the code is unknown.
[[nodiscard]] LETTERDOVE_API std::string_view DescribeResult(std::string_view member, int32_t code);

}  // namespace letterdove
