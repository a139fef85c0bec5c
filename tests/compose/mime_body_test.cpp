// The MIME body: its literal pieces, the media types, text attachments and failures.
#include "compose/mime_body.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "compose/composed_message.h"
#include "compose/message_reading.h"
#include "compose/string_sink.h"

namespace letterdove::compose {
namespace {

using testing::AttachmentFiles;
using testing::ComposeMessage;
using testing::TypicalFields;

// The setter changes the typical fields and may add files, and whatever it leaves alone keeps its
// typical value, so a golden file shows the effect of that one change.
TEST(WriteMimeBody, MatchesGoldenMessages) {
  struct Case {
    const char* golden;
    std::function<void(MessageFields&, AttachmentFiles&)> set;
  } cases[] = {
      {"message_defaults.eml", [](MessageFields&, AttachmentFiles&) {}},
      {"message_empty_text.eml", [](MessageFields& f, AttachmentFiles&) { f.MailData = ""; }},
      {"message_signature_notice.eml",
       [](MessageFields& f, AttachmentFiles&) {
         f.CharSet = "iso-8859-1";
         f.Signature = "Web Shop, 1 Market Street";
         f.CopyRight = "This message is confidential.";
       }},
      {"message_notice_without_text.eml",
       [](MessageFields& f, AttachmentFiles&) {
         // The text is emptied but the notice stays, so the notice has to stand without any text
         // before it.
         f.MailData = "";
         f.CopyRight = "Notice only.";
       }},
      {"message_bare_line_ends.eml",
       [](MessageFields& f, AttachmentFiles&) {
         // Mixes bare LF, bare CR and CR LF, with "\r\r\n" as the hard case: a CR that belongs to
         // no LF directly before a proper line end.
         f.MailData = "one\ntwo\rthree\r\n\nfour\r\r\nfive";
         f.Signature = "sig\nline";
         f.CopyRight = "notice\r";
       }},
      {"message_media_types.eml",
       [](MessageFields&, AttachmentFiles& a) {
         // The upper-case and lower-case pairs must come out with the same type. "noextension" and
         // "m." have no extension to look up, and the last name brings a line end and quotes into
         // a header.
         for (const char* name : {"a.doc", "b.gif", "c.txt", "d.jpeg", "e.xls", "f.avi", "g.bmp",
                                  "h.exe", "i.jpg", "j.GIF", "k.TXT", "noextension", "m.",
                                  "n\r\n\"q\".bin"}) {
           a.Add(name, std::string("content of ") + name + "\r\n");
         }
       }},
      {"message_empty_attachments.eml",
       [](MessageFields&, AttachmentFiles& a) {
         // An empty file must still get its part, with headers and no content, by the text way as
         // well as the binary one.
         a.Add("empty.txt", "");
         a.Add("empty.pdf", "");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    MessageFields fields = TypicalFields();
    AttachmentFiles files;
    c.set(fields, files);
    // Must follow the setter, since it hands the files added there to the fields.
    files.FillIn(fields);
    testing::ExpectGolden(c.golden, ComposeMessage(fields));
  }
}

TEST(WriteMimeBody, TextAttachmentsArriveByteIdentical) {
  struct Case {
    const char* name;
    // Lengths are given where a NUL is part of the content: "before", the NUL, "after" and CR LF
    // make 14 bytes.
    std::string bytes;
    // True needs CR LF as the only line end, no NUL or 8-bit byte, at most 998 bytes in a line and
    // no line that begins with the boundary. In the last case the boundary comes after an "x", and
    // the second line holds only the beginning of it, so the file still goes raw. A last line
    // without an end, or a line of one dot, does not matter either.
    bool raw;  // sent as it is under 7bit; otherwise base64
  } cases[] = {
      {"crlf.txt", "line one\r\n.\r\n.hidden\r\nlast line without end", true},
      {"lf.txt", "line one\nline two\n", false},
      {"bare_cr.txt", "line one\rline two\r\n", false},
      {"cr_at_end.txt", "line one\r", false},
      {"high_bytes.txt", "caf\xc3\xa9\r\n\xff\r\n", false},
      {"nul.txt", std::string("before\0after\r\n", 14), false},
      {"998_bytes.txt", std::string(998, 'x') + "\r\n", true},
      {"999_bytes.txt", std::string(999, 'x') + "\r\n", false},
      {"ends_in_crlf_crlf.txt", "a\r\n\r\n", true},
      // A saved message of this system: raw, its boundary lines would end the part early.
      {"boundary_line.txt", "before\r\n--gc0p4Jq0M2Yt08jU534c0p--\r\nafter\r\n", false},
      {"boundary_first.txt", "--gc0p4Jq0M2Yt08jU534c0p\r\n", false},
      {"boundary_inside_a_line.txt", "x--gc0p4Jq0M2Yt08jU534c0p\r\n--gc0p4Jq0M2Yt08\r\n", true},
  };
  for (const Case& c : cases) {
    MessageFields fields = TypicalFields();
    AttachmentFiles files;
    files.Add(c.name, c.bytes);
    files.FillIn(fields);
    const std::string message = ComposeMessage(fields);
    const std::string head = std::string("Content-Type: text/plain; charset=us-ascii name=\"") +
                             c.name + "\"\r\nContent-Transfer-Encoding: " +
                             (c.raw ? "7bit" : "base64") + "\r\n";
    // Prints the whole message on failure, as a missing head alone would not tell which of its
    // fields differs.
    EXPECT_NE(message.find(head), std::string::npos) << c.name << "\n" << message;
    const std::string content = testing::AttachmentContent(message, c.name);
    // Raw content is compared as it stands. The lambda is called only for base64, where bytes
    // outside the alphabet are reported under the case's name before decoding.
    const std::string got = c.raw ? content : [&] {
      EXPECT_EQ(content.find_first_not_of(
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\r\n"),
                std::string::npos)
          << c.name;
      return testing::DecodeBase64(content);
    }();
    EXPECT_EQ(got, c.bytes) << c.name;
  }
}

// Calls the body writer directly, so the sink sees the body and nothing else. AddPath names a path
// without creating a file there, while Add supplies real content.
TEST(WriteMimeBody, UnreadableAttachmentFailsBeforeAnyBodyByte) {
  struct Case {
    const char* name;
    std::function<void(AttachmentFiles&)> add;
  } cases[] = {
      {"missing binary file",
       [](AttachmentFiles& a) { a.AddPath("gone.pdf", a.Folder().File("gone.pdf")); }},
      {"missing text file",
       [](AttachmentFiles& a) { a.AddPath("gone.txt", a.Folder().File("gone.txt")); }},
      {"folder as binary file", [](AttachmentFiles& a) { a.AddPath("dir.pdf", a.Folder().Path()); }},
      {"folder as text file", [](AttachmentFiles& a) { a.AddPath("dir.txt", a.Folder().Path()); }},
      {"last of several missing",
       [](AttachmentFiles& a) {
         a.Add("fine.pdf", "%PDF-1.4");
         a.Add("fine.txt", "fine\r\n");
         a.AddPath("gone.gif", a.Folder().File("gone.gif"));
       }},
  };
  for (const Case& c : cases) {
    MessageFields fields = TypicalFields();
    AttachmentFiles files;
    c.add(files);
    files.FillIn(fields);
    testing::StringSink sink;
    EXPECT_EQ(WriteMimeBody(fields, sink), BodyResult::kAttachmentUnreadable) << c.name;
    // All files must have been checked before the first write. If they were opened one by one
    // while sending, the last case would leave the parts of the two good files in the sink.
    EXPECT_EQ(sink.Bytes(), "") << c.name;
  }
}

TEST(WriteMimeBody, StopsWhenTheSinkRefuses) {
  MessageFields fields = TypicalFields();
  AttachmentFiles files;
  files.Add("a.pdf", std::string(300000, 'p'));
  files.Add("b.txt", "text\r\n");
  files.FillIn(fields);
  // From a sink that takes nothing to one that gives out within the large attachment, whose 300000
  // bytes grow to at least 400000 in base64. Each refusal must come back as a sink failure, not as
  // an unreadable attachment.
  for (const size_t accepted : {size_t{0}, size_t{50}, size_t{500}, size_t{300000}}) {
    testing::RefusingSink sink(accepted);
    EXPECT_EQ(WriteMimeBody(fields, sink), BodyResult::kSinkFailed) << "after " << accepted;
  }
}

}  // namespace
}  // namespace letterdove::compose
