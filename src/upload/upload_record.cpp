/*
 * Builds an upload's event record in memory once its intake ends and parks it on the CFormUpload,
 * where it waits for a later call that knows the destination.
 */
#include "upload/upload_record.h"

#include "platform/clock.h"
#include "platform/event_log.h"

namespace letterdove::upload {

void NoteUploadRecord(CFormUpload& upload, std::string_view client_address,
                      std::chrono::steady_clock::time_point started) {
  // Cleared ahead of the early return, so a request without a body cannot leave an earlier
  // intake's record waiting.
  upload.PendingRecord.reset();
  if (upload.IntakeStatus == UploadStatus::kNoBody) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  int64_t fields = 0;
  int64_t files = 0;
  // IsFile alone decides, so a file marked Dropped still counts: two text entries and one dropped
  // file give fields 2, files 1.
  for (const FormEntry& entry : upload.Entries) ++(entry.IsFile ? files : fields);
  platform::EventRecord record;
  record.Time("time", platform::SystemClock().Utc());
  record.Text("event", "upload");
  record.Number("status", static_cast<int64_t>(upload.IntakeStatus));
  record.Text("status_text", Describe(upload.IntakeStatus));
  record.Number("fields", fields);
  record.Number("files", files);
  record.Number("bytes", static_cast<int64_t>(upload.BodyBytes));
  record.Number("ms", elapsed.count());
  record.Text("client", client_address);
  upload.PendingRecord = std::move(record);
}

void WriteUploadRecord(CFormUpload& upload, std::string_view destination) {
  if (!upload.PendingRecord || destination.empty()) return;
  platform::WriteEventRecord(destination, *upload.PendingRecord);
  // Reached without looking at how the write went, so a second call writes nothing.
  upload.PendingRecord.reset();
}

}  // namespace letterdove::upload
