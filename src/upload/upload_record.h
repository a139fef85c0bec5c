// The event record of an upload: when, how the intake ended, how many fields and files, the
// body's bytes, the milliseconds the intake took and the client's address. Never a value or a
// file's content.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "upload/form_upload.h"

namespace letterdove::upload {

// Notes the record of the intake that just ended on `upload` (none for a request that brought
// no body), started at `started`; the client's address is the request's REMOTE_ADDR.
void NoteUploadRecord(CFormUpload& upload, std::string_view client_address,
                      std::chrono::steady_clock::time_point started);

// Writes the noted record to `destination` (EventLog) and forgets it: each intake is recorded
// once. Nothing while no record is noted or `destination` is empty: the page may set EventLog
// only after OnStartPage ran, and OnEndPage writes it then.
void WriteUploadRecord(CFormUpload& upload, std::string_view destination);

}  // namespace letterdove::upload
