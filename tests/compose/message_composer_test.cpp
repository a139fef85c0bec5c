// The whole message: golden layouts, text attachments, boundaries, empty parts and failures.
#include "compose/message_composer.h"

#include <gtest/gtest.h>

#include <filesystem>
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

// Composes whole messages and checks the bytes that come out, or the result when an attachment or
// the sink fails. The tests start from TypicalFields, change some fields, collect files in
// AttachmentFiles and call FillIn to put those files into the fields before composing. Where only
// the finished text matters they use ComposeMessage, whose boundaries are numbered and so
// predictable; where the result code, the sink or the boundary source matters they call
// WriteMessage directly with buffers of their own.
TEST(WriteMessage, MatchesGoldenMessages) {
  struct Case {
    const char* golden;
    // Edits the fields and adds files for one case. The fields are views, so the setters assign
    // string literals, which outlive the call; a string local to a setter would be gone before the
    // message is composed.
    std::function<void(MessageFields&, AttachmentFiles&)> set;
  } cases[] = {
      {"message_defaults.eml", [](MessageFields&, AttachmentFiles&) {}},
      {"message_empty_text.eml", [](MessageFields& f, AttachmentFiles&) { f.MailData = ""; }},
      {"message_signature_notice.eml",
       [](MessageFields& f, AttachmentFiles&) {
         f.CharSet = " iso-8859-1\r\n";  // as read from a settings file
         f.Signature = "Web Shop, 1 Market Street";
         f.CopyRight = "This message is confidential.";
       }},
      {"message_notice_without_text.eml",
       [](MessageFields& f, AttachmentFiles&) {
         f.MailData = "";
         f.CopyRight = "Notice only.";
       }},
      {"message_bare_line_ends.eml",
       [](MessageFields& f, AttachmentFiles&) {
         // Mixes the line ends: LF alone after "one", CR alone after "two", CR LF and then a bare
         // LF after "three", and a CR in front of CR LF after "four".
         f.MailData = "one\ntwo\rthree\r\n\nfour\r\r\nfive";
         f.Signature = "sig\nline";
         f.CopyRight = "notice\r";
       }},
      {"message_media_types.eml",
       [](MessageFields&, AttachmentFiles& a) {
         // The names cover upper-case extensions, names without a dot, a dot with nothing after
         // it, a name too long for a short header line, and quotes, line ends and a backslash,
         // which cannot stand unescaped in a quoted parameter.
         for (const char* name : {"a.doc", "b.gif", "c.txt", "d.jpeg", "e.xls", "f.avi", "g.bmp",
                                  "h.exe", "i.jpg", "j.GIF", "k.TXT", "noextension", "m.",
                                  "n\r\n\"q\".bin", "o.pdf", "p.CSV", "back\\slash.png",
                                  "saved.eml", "page.mht", "zip", "key",
                                  "Invoice 2027-01 for the order of the third of January, shipped to Cologne.pdf"}) {
           a.Add(name, std::string("content of ") + name + "\r\n");
         }
       }},
      {"message_empty_attachments.eml",
       [](MessageFields&, AttachmentFiles& a) {
         a.Add("empty.txt", "");
         a.Add("empty.pdf", "");
       }},
      {"message_international.eml",
       [](MessageFields& f, AttachmentFiles& a) {
         f.FromName = "Caf\xc3\xa9 M\xc3\xbcller";
         f.RecipientName = "\"Ann\" \\ Example";
         // The literal is split before "e" because a hex escape takes in all hex digits that
         // follow: "\x9fe" would be read as one escape.
         f.Subject = "Ihre Bestellung \xe2\x80\x93 Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln";
         // The second line begins with a dot, holds a "=" and ends in a blank, three things that
         // dot-stuffing or quoted-printable must treat specially.
         f.MailData = "Gr\xc3\xbc\xc3\x9f Gott,\r\n.punkt und = Zeichen \r\nEnde";
         a.Add("Rechnung M\xc3\xa4rz.pdf", "%PDF-1.4");
         a.Add("notiz \xc3\xa9t\xc3\xa9.txt", "caf\xc3\xa9\r\n");
         a.Add("latin1.txt", "caf\xe9\r\n");
       }},
      {"message_html.eml",
       [](MessageFields& f, AttachmentFiles&) {
         f.HTMLBody = "<p>Hello Ann,</p>\r\n<p>your order has been shipped.</p>";
       }},
      {"message_html_with_attachment.eml",
       [](MessageFields& f, AttachmentFiles& a) {
         f.HTMLBody = "<p>Gr\xc3\xbc\xc3\x9f" "e</p>";
         a.Add("a.gif", "GIF89a");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    MessageFields fields = TypicalFields();
    AttachmentFiles files;
    c.set(fields, files);
    // Has to follow set, which is what adds the files.
    files.FillIn(fields);
    testing::ExpectGolden(c.golden, ComposeMessage(fields));
  }
}

// A text file goes out as it is under 7bit when its bytes are ASCII without NUL, its line ends are
// CR LF and its lines have at most 998 bytes, line end not counted: 998 times x stays raw, 999
// goes base64. Base64 keeps a lone LF or CR intact on the way.
TEST(WriteMessage, TextAttachmentsArriveByteIdentical) {
  struct Case {
    const char* name;
    // A std::string with its length, since nul.txt has a NUL inside: 6 bytes, the NUL, 5 bytes and
    // CR LF make 14.
    std::string bytes;
    const char* charset;  // the label; us-ascii only for a file sent as it is under 7bit
  } cases[] = {
      {"crlf.txt", "line one\r\n.\r\n.hidden\r\nlast line without end", "us-ascii"},
      {"lf.txt", "line one\nline two\n", "utf-8"},
      {"bare_cr.txt", "line one\rline two\r\n", "utf-8"},
      {"cr_at_end.txt", "line one\r", "utf-8"},
      {"utf8.txt", "caf\xc3\xa9\r\n", "utf-8"},
      {"latin1.txt", "caf\xe9\r\n\xff\r\n", "unknown-8bit"},
      {"nul.txt", std::string("before\0after\r\n", 14), "utf-8"},
      {"998_bytes.txt", std::string(998, 'x') + "\r\n", "us-ascii"},
      {"999_bytes.txt", std::string(999, 'x') + "\r\n", "utf-8"},
      {"ends_in_crlf_crlf.txt", "a\r\n\r\n", "us-ascii"},
      // Another message's boundary lines are nothing to this one's boundary.
      {"saved_message.txt", "before\r\n--gc0p4Jq0M2Yt08jU534c0p--\r\nafter\r\n", "us-ascii"},
      {"upper_case.TXT", "A\r\n", "us-ascii"},
  };
  for (const Case& c : cases) {
    MessageFields fields = TypicalFields();
    AttachmentFiles files;
    files.Add(c.name, c.bytes);
    files.FillIn(fields);
    const std::string message = ComposeMessage(fields);
    const bool raw = std::string_view(c.charset) == "us-ascii";
    const std::string head = std::string("Content-Type: text/plain; charset=") + c.charset +
                             ";\r\n name=\"" + c.name + "\"\r\nContent-Transfer-Encoding: " +
                             (raw ? "7bit" : "base64") + "\r\n";
    EXPECT_NE(message.find(head), std::string::npos) << c.name << "\n" << message;
    // With a single draw the outermost boundary is number 1. The CR LF in front of the boundary
    // line is not part of the content, so a file without a final line end compares equal too.
    const std::string content =
        testing::AttachmentContent(message, c.name, testing::NumberedBoundary(1));
    // Raw content is compared directly. Otherwise the lambda first checks that just base64
    // characters and line ends were sent, then decodes; it uses EXPECT because ASSERT cannot
    // return from a function that yields a string.
    const std::string got = raw ? content : [&] {
      EXPECT_EQ(content.find_first_not_of(
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\r\n"),
                std::string::npos)
          << c.name;
      return testing::DecodeBase64(content);
    }();
    EXPECT_EQ(got, c.bytes) << c.name;
  }
}

// Gives the same boundary every time: no draw can keep clear of a text that holds it.
class SameBoundary final : public BoundarySource {
 public:
  std::string Next() override { return testing::NumberedBoundary(1); }
};

TEST(WriteMessage, BoundaryHeldByARawPartIsDrawnAgain) {
  const std::string first = "--" + testing::NumberedBoundary(1);
  const std::string second = "--" + testing::NumberedBoundary(2);
  // The fields are views: the texts they show live here.
  const std::string signature = "x\n" + first + "--";
  // Here the boundary line follows a bare CR, and in the signature a bare LF, so a search that
  // took only CR LF as the start of a line would miss both.
  const std::string html = "<p>\r" + first;
  struct Case {
    const char* name;
    std::function<void(MessageFields&, AttachmentFiles&)> set;
    bool holds_first = true;
  } cases[] = {
      {"message text", [&](MessageFields& f, AttachmentFiles&) { f.MailData = first; }},
      {"signature", [&](MessageFields& f, AttachmentFiles&) { f.Signature = signature; }},
      {"notice", [&](MessageFields& f, AttachmentFiles&) { f.CopyRight = first; }},
      {"html", [&](MessageFields& f, AttachmentFiles&) { f.HTMLBody = html; }},
      {"text file", [&](MessageFields&, AttachmentFiles& a) { a.Add("a.txt", first + "\r\n"); }},
      {"text file, second boundary",
       [&](MessageFields& f, AttachmentFiles& a) {
         // With HTML beside an attachment the text has a multipart of its own under boundary 2,
         // the one this file holds. A clash with the inner boundary must therefore cause a new
         // draw as well.
         f.HTMLBody = "<p>x</p>";
         a.Add("a.txt", "x\r\n" + second + "--\r\n");
       },
       false},
  };
  for (const Case& c : cases) {
    MessageFields fields = TypicalFields();
    AttachmentFiles files;
    c.set(fields, files);
    files.FillIn(fields);
    const std::string message = ComposeMessage(fields);
    // The first draw gives 1 (and 2 for the text's own multipart with attachments), the
    // second 2 (3 and 4); the header names the outermost.
    const std::string used = testing::NumberedBoundary(fields.Attachments.empty() ? 2 : 3);
    EXPECT_NE(message.find("boundary=\"" + used + "\"\r\n"), std::string::npos)
        << c.name << "\n" << message;
    EXPECT_EQ(message.find("Content-Transfer-Encoding: quoted-printable"), std::string::npos)
        << c.name << ": the part stays 7bit";

    // With every draw the same, the part goes encoded instead, where no boundary line can be.
    if (!c.holds_first) continue;
    testing::StringSink sink;
    ComposeBuffers buffers;
    SameBoundary same;
    ASSERT_EQ(WriteMessage(fields, testing::FixedStamp(), sink, buffers, same),
              BodyResult::kWritten);
    const std::string forced = sink.Bytes();
    const bool file = !fields.Attachments.empty();
    // The base64 header is searched together with the Content-Disposition that follows it, so that
    // it is the attachment's own encoding that matches.
    EXPECT_NE(forced.find(file ? "Content-Transfer-Encoding: base64\r\nContent-Disposition"
                               : "Content-Transfer-Encoding: quoted-printable"),
              std::string::npos)
        << c.name << "\n" << forced;
  }
}

TEST(WriteMessage, AttachmentCutShortWhileSentFailsTheMessage) {
  // The sink truncates the file as soon as its part's head has gone out: the composer then
  // finds fewer bytes than it examined.
  class TruncatingSink final : public ByteSink {
   public:
    explicit TruncatingSink(std::string path) : path_(std::move(path)) {}
    // Accepts whatever it is given, so a failure can come only from the file and not from the
    // sink.
    bool Write(std::string_view bytes) override {
      if (bytes.find("Content-Disposition") != std::string_view::npos) {
        std::filesystem::resize_file(path_, 1000);
      }
      return true;
    }

   private:
    std::string path_;
  };
  for (const char* name : {"big.pdf", "big.txt"}) {
    MessageFields fields = TypicalFields();
    AttachmentFiles files;
    // The file has 200002 bytes, far more than the 1000 left after the cut, so reading its start
    // early does not hide the loss.
    files.Add(name, std::string(200000, 'x') + "\r\n");
    files.FillIn(fields);
    TruncatingSink sink(files.Folder().File(name));
    ComposeBuffers buffers;
    EXPECT_EQ(WriteMessage(fields, testing::FixedStamp(), sink, buffers),
              BodyResult::kAttachmentUnreadable)
        << name;
  }
}

TEST(WriteMessage, UnreadableAttachmentFailsBeforeAnyByte) {
  struct Case {
    const char* name;
    // AddPath enters a path without writing a file there, which is how the missing files and the
    // folders get in.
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
         // Two readable files come before the missing one, so the empty sink shows that the last
         // attachment is checked before the first byte goes out.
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
    ComposeBuffers buffers;
    EXPECT_EQ(WriteMessage(fields, testing::FixedStamp(), sink, buffers),
              BodyResult::kAttachmentUnreadable)
        << c.name;
    EXPECT_EQ(sink.Bytes(), "") << c.name;
  }
}

TEST(WriteMessage, StopsWhenTheSinkRefuses) {
  MessageFields fields = TypicalFields();
  AttachmentFiles files;
  files.Add("a.pdf", std::string(300000, 'p'));
  files.Add("b.txt", "text\r\n");
  files.FillIn(fields);
  // The refusal falls at the very start, early in the message, and deep inside a.pdf: its 300000
  // bytes grow to 400000 base64 characters before line ends, so a sink that stops after 300000
  // bytes is still in that part.
  for (const size_t accepted : {size_t{0}, size_t{50}, size_t{500}, size_t{300000}}) {
    testing::RefusingSink sink(accepted);
    ComposeBuffers buffers;
    EXPECT_EQ(WriteMessage(fields, testing::FixedStamp(), sink, buffers), BodyResult::kSinkFailed)
        << "after " << accepted;
  }
}

}  // namespace
}  // namespace letterdove::compose
