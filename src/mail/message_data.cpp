#include "mail/message_data.h"

#include "compose/dot_stuffing.h"
#include "compose/header_block.h"
#include "compose/message_composer.h"
#include "mail/smtp_connection.h"

namespace letterdove::mail {
namespace {

constexpr int32_t kDataAccepted = 354;

// The composer's output goes straight to the connection: a message is never held whole.
class ConnectionSink final : public compose::ByteSink {
 public:
  explicit ConnectionSink(CMailEngine& engine) : engine_(engine) {}
  bool Write(std::string_view bytes) override { return SendText(engine_, bytes); }

 private:
  CMailEngine& engine_;
};

compose::MessageFields FieldsOf(const CMailEngine& engine) {
  compose::MessageFields fields;
  fields.FromName = engine.FromName;
  fields.FromAddress = engine.FromAddress;
  fields.RecipientName = engine.RecipientName;
  fields.RecipientAddress = engine.RecipientAddress;
  fields.CC = engine.CC;
  fields.Subject = engine.Subject;
  fields.HeaderList = engine.HeaderList;
  fields.ReplyAddress = engine.ReplyAddress;
  fields.Priority = engine.Priority;
  fields.PriorityText = engine.PriorityText;
  fields.ExpiryDateTime = engine.ExpiryDateTime;
  fields.Sensitivity = engine.Sensitivity;
  fields.RequestReadReceipt = engine.RequestReadReceipt;
  fields.MailData = engine.MailData;
  fields.CharSet = engine.CharSet;
  fields.Signature = engine.Signature;
  fields.CopyRight = engine.CopyRight;
  fields.HTMLBody = engine.HTMLBody;
  fields.AttachmentList = engine.Upload.AttachmentList;
  fields.AttachmentNames = engine.Upload.AttachmentNames;
  fields.AttachmentExtensions = engine.Upload.AttachmentExtensions;
  return fields;
}

}  // namespace

int32_t SendMessageData(CMailEngine& engine) {
  if (!SendText(engine, "DATA\r\n") || ReadReply(engine) != kDataAccepted) return 1;
  const compose::MessageFields fields = FieldsOf(engine);
  ConnectionSink connection(engine);
  // The whole data stream is stuffed, the header block included: a custom header may begin
  // with a dot as well as any body line.
  compose::DotStuffingSink stuffer(connection, engine.ComposeWork.Stuffed());
  const compose::MessageStamp stamp = compose::StampMessage(*engine.Clock, engine.FromAddress);
  engine.MessageID = stamp.MessageId;
  if (compose::WriteMessage(fields, stamp, stuffer, engine.ComposeWork) !=
      compose::BodyResult::kWritten) {
    return 1;
  }
  // Without the marker the server discards a message cut short, which is what a failure needs.
  if (!stuffer.Flush()) return 1;
  return SendText(engine, "\r\n.\r\n") ? 0 : 1;
}

}  // namespace letterdove::mail
