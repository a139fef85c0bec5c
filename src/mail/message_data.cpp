#include "mail/message_data.h"

#include "compose/boundary.h"
#include "compose/counting_sink.h"
#include "compose/dot_stuffing.h"
#include "compose/message_composer.h"
#include "compose/signed_message.h"
#include "mail/smtp_connection.h"

namespace letterdove::mail {
namespace {

// The composer's output goes straight to the connection: a message is never held whole.
class ConnectionSink final : public compose::ByteSink {
 public:
  explicit ConnectionSink(SmtpConnection& connection) : connection_(connection) {}
  bool Write(std::string_view bytes) override { return connection_.Send(bytes); }

 private:
  SmtpConnection& connection_;
};

}  // namespace

bool SendMessageData(SmtpConnection& connection, compose::PreparedMessage& message,
                     std::span<const compose::DkimKey> dkim_keys, int64_t signing_time,
                     compose::ComposeBuffers& work, std::string& message_id, uint64_t& bytes) {
  if (!connection.Data() || connection.ReadReply() != kDataAccepted) return false;
  return SendMessageContent(connection, message, dkim_keys, signing_time, work, message_id,
                            bytes);
}

bool SendMessageContent(SmtpConnection& connection, compose::PreparedMessage& message,
                        std::span<const compose::DkimKey> dkim_keys, int64_t signing_time,
                        compose::ComposeBuffers& work, std::string& message_id,
                        uint64_t& bytes) {
  ConnectionSink sink(connection);
  // The whole data stream is stuffed, the header block included: a custom header may begin
  // with a dot as well as any body line.
  compose::DotStuffingSink stuffer(sink, work.Stuffed());
  compose::CountingSink counted(stuffer, bytes);
  message_id = message.Stamp().MessageId;
  if (message.Prepare() != compose::BodyResult::kWritten) return false;
  // The signature is over the bytes before stuffing, which the receiver's unstuffing restores.
  if (compose::WriteMessageWithSignatures(message, dkim_keys, signing_time, counted) !=
      compose::BodyResult::kWritten) {
    return false;
  }
  // Without the marker the server discards a message cut short, which is what a failure needs.
  if (!stuffer.Flush()) return false;
  return connection.EndOfData();
}

}  // namespace letterdove::mail
