/*
 * Gathers from the engine the values one message is composed from, field by field, leaving the
 * engine unchanged and taking nothing over from its bCC.
 */
#include "component/message_fields_of.h"

namespace letterdove {

compose::MessageFields MessageFieldsOf(const CMailEngine& engine) {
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
  // The attachments are the one field not held by the engine directly: they belong to its Upload
  // member, so the result depends on that list too.
  fields.Attachments = engine.Upload.Attachments;
  return fields;
}

}  // namespace letterdove
