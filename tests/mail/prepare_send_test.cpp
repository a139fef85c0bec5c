// SendMail's checks before the session: required fields, attachment files and the envelope
// recipients.
#include "mail/prepare_send.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace letterdove::mail {
namespace {

using Strings = std::vector<std::string>;

// The defaults make a mail that passes the checks, so a test names just the field it wants to
// break, as in {.RemoteHost = ""}, and a plain {} stands for a good call.
struct Arguments {
  std::string RemoteHost = "mail.example";
  std::string RecipientAddress = "to@example";
  std::string RecipientName = "To Name";
  std::string FromAddress = "from@example";
};

// What the component keeps of a SendMail, under its engine's names.
struct Mail {
  // These hold the arguments as PrepareSend left them, so a test can compare the trimmed or
  // rewritten text with what it passed in.
  std::string RemoteHost, RecipientAddress, RecipientName, FromName, Subject, MailData, Signature,
      CopyRight;
  // Unlike To, these lists are not call arguments. A test sets them on the Mail before Prepare,
  // and PrepareSend may rewrite CC in place.
  std::string CC, bCC, ReplyAddress;
  bool International = false;  // the extended dialogue, which may send 8-bit addresses
  std::vector<platform::Attachment> Attachments;
  Strings RecipientList;
};

// PrepareSend as SendMail calls it: the arguments kept as it leaves them, the envelope taken
// when the mail may go.
int32_t Prepare(Mail& mail, const Arguments& a) {
  // The values go in by position, so their order matters. The fixed texts carry blanks, a TAB and
  // line breaks at their ends so that trimming shows: "\tSubject " has to come back as "Subject".
  SendArguments arguments{a.RemoteHost, a.RecipientAddress, a.RecipientName, a.FromAddress,
                          " From ", "\tSubject ", "\r\n\r\nline one\r\nline two\r\n\r\n",
                          " sig ", " notice\n"};
  PreparedSend prepared = PrepareSend(arguments, mail.CC, mail.bCC, mail.ReplyAddress, mail.International,
                                      mail.Attachments);
  // The copies are made whatever the result, because PrepareSend edits the arguments in place and
  // a refused mail has its fields stored too. FromAddress is not copied back.
  mail.RemoteHost = arguments.RemoteHost;
  mail.RecipientAddress = arguments.RecipientAddress;
  mail.RecipientName = arguments.RecipientName;
  mail.FromName = arguments.FromName;
  mail.Subject = arguments.Subject;
  mail.MailData = arguments.MailData;
  mail.Signature = arguments.Signature;
  mail.CopyRight = arguments.CopyRight;
  // The envelope replaces the earlier list as a whole and is taken on success alone. After any
  // other result the Mail still holds the recipients it had before the call.
  if (prepared.result == SendMailResult::kSent) {
    mail.RecipientList = prepared.envelope.RecipientList;
  } else {
    // EXPECT rather than ASSERT lets the function go on and hand the result code to the caller's
    // own comparison.
    EXPECT_TRUE(prepared.envelope.RecipientList.empty()) << "a refused mail has no envelope";
  }
  return Code(prepared.result);
}

// The host comes with blanks in front and a line break behind, while the other texts get theirs
// from Prepare. CC is the exception: its stored text keeps its blanks, but the address taken from
// it into the envelope is trimmed.
TEST(PrepareSend, StoresAndTrimsTheArgumentsButNotCcAndBcc) {
  Mail engine;
  engine.CC = " cc@example ";
  Arguments a;
  a.RemoteHost = "  mail.example\r\n";
  ASSERT_EQ(Prepare(engine, a), 0);
  EXPECT_EQ(engine.RemoteHost, "mail.example");
  EXPECT_EQ(engine.FromName, "From");
  EXPECT_EQ(engine.Subject, "Subject");
  // Just the outer line breaks go. The CR LF between the two lines belongs to the text and has to
  // survive.
  EXPECT_EQ(engine.MailData, "line one\r\nline two");
  EXPECT_EQ(engine.Signature, "sig");
  EXPECT_EQ(engine.CopyRight, "notice");
  EXPECT_EQ(engine.CC, " cc@example ");
  EXPECT_EQ(engine.RecipientList, (Strings{"to@example", "cc@example"}));
}

TEST(PrepareSend, RequiredFields) {
  // Blanks count as nothing, and one address in To, CC or bCC is enough. The last row has text in
  // each list, but splitting " , ;", "," and "; " yields no address, so the answer is still 1.
  struct Case {
    const char* name;
    Arguments args;
    std::string cc, bcc;
    int32_t want;
  } cases[] = {
      {"everything given", {}, "", "", 0},
      {"no host", {.RemoteHost = ""}, "", "", 1},
      {"host of blanks", {.RemoteHost = " \t "}, "", "", 1},
      {"sender of blanks", {.FromAddress = "   "}, "", "", 1},
      {"no To, CC or bCC", {.RecipientAddress = ""}, "", "", 1},
      {"To of blanks only", {.RecipientAddress = " \r\n"}, "", "", 1},
      {"no To but a CC", {.RecipientAddress = ""}, "cc@example", "", 0},
      {"no To but a bCC", {.RecipientAddress = ""}, "", "bcc@example", 0},
      {"no To and a CC of blanks", {.RecipientAddress = ""}, "  ", "", 1},
      {"only empty entries", {.RecipientAddress = " , ;"}, ",", "; ", 1},
  };
  for (const Case& c : cases) {
    // A new Mail for each row keeps the CC and bCC of one case out of the next.
    Mail engine;
    engine.CC = c.cc;
    engine.bCC = c.bcc;
    EXPECT_EQ(Prepare(engine, c.args), c.want) << c.name;
  }
}

TEST(PrepareSend, ResultsOneAndTwoLeaveTheRecipientListAlone) {
  Mail engine;
  engine.RecipientList = {"earlier@example"};
  EXPECT_EQ(Prepare(engine, {.FromAddress = ""}), 1);
  EXPECT_EQ(engine.RecipientList, Strings{"earlier@example"});
  // The folder does not exist, so opening the file fails as missing and gives 2. The sender is
  // valid in this call, otherwise 1 would come first.
  engine.Attachments.push_back({"/nonexistent-folder/a.txt", "a.txt", ""});
  EXPECT_EQ(Prepare(engine, {}), 2);
  EXPECT_EQ(engine.RecipientList, Strings{"earlier@example"});
  EXPECT_EQ(engine.Attachments.size(), 1u) << "the check must not change the list";
}

// Result 2 is meant for paths that lead to no file. The rows separate those from a path that
// exists but cannot be opened, which does not stop the mail.
TEST(PrepareSend, AttachmentFiles) {
  testing::TempFolder folder;
  const std::string present = folder.File("present.txt");
  testing::WriteFile(present, "x");
  testing::WriteFile(folder.File("plain-file"), "x");
  // A socket file exists but cannot be opened (ENXIO): a failure other than a missing file.
  const std::string socket_path = folder.File("socket");
  const int socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(socket_fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a fixed array. The strict comparison leaves room for the closing NUL, which the
  // copy below includes through size() + 1.
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  // Binding is what creates the socket file in the folder. The descriptor stays open until the
  // cases have run.
  ASSERT_EQ(::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // A missing folder, a plain file used as a folder and a name of 5000 bytes, beyond what file
  // systems accept, fail with different errors, yet all three answer 2 like a missing file.
  struct Case {
    const char* name;
    std::string path;
    int32_t want;
  } cases[] = {
      {"file present", present, 0},
      {"file missing", folder.File("missing.txt"), 2},
      {"folder missing", folder.File("no-folder/a.txt"), 2},
      {"a file used as a folder", folder.File("plain-file/a.txt"), 2},
      {"name too long", folder.File(std::string(5000, 'n')), 2},
      {"a folder opens for reading too", folder.Path(), 0},
      {"an existing file that cannot be opened is passed over", socket_path, 0},
  };
  for (const Case& c : cases) {
    Mail engine;
    // A good file stands first, so the check has to go on to the second entry to find the one
    // under test.
    engine.Attachments.push_back({present, "present.txt", ""});
    engine.Attachments.push_back({c.path, "a.txt", ""});
    EXPECT_EQ(Prepare(engine, {}), c.want) << c.name;
  }
  ::close(socket_fd);
}

// Both calls use the same Mail. The envelope is built anew for the second one, so first@example
// must not still be in the list.
TEST(PrepareSend, ASecondMailGoesOnlyToItsOwnRecipients) {
  Mail engine;
  ASSERT_EQ(Prepare(engine, {.RecipientAddress = "first@example"}), 0);
  ASSERT_EQ(Prepare(engine, {.RecipientAddress = "second@example"}), 0);
  EXPECT_EQ(engine.RecipientList, Strings{"second@example"});
}

TEST(PrepareSend, AMalformedAddressAnswers14BeforeAnythingElse) {
  struct Case {
    const char* name;
    // A pointer to member lets one table aim at different fields. To is an argument of the call
    // and the other lists sit on the Mail, hence the three branches in the loop.
    std::string Mail::*list;  // null: the sender
    // The row with a NUL gives its length, 10 bytes, because a string built from the bare literal
    // would end at the NUL after "a".
    std::string value;
  } cases[] = {
      {"NUL in the sender", nullptr, std::string("a\0@example", 10)},
      {"blank in the sender", nullptr, "a b@example"},
      {"angle bracket in To", &Mail::RecipientAddress, "x@example, <Name a@x>"},
      {"line break in CC", &Mail::CC, "c@x\r\nRCPT TO:<victim@x>"},
      {"quote in bCC", &Mail::bCC, "\"a\"@x"},
      {"TAB in the reply address", &Mail::ReplyAddress, "r@x;bad\t@x"},
      {"8-bit in To", &Mail::RecipientAddress, "j\xc3\xbcrgen@example"},
      {"DEL in CC", &Mail::CC, "c\x7f@x"},
      {"too long for an SMTP path", &Mail::RecipientAddress, std::string(251, 'a') + "@xyz"},
  };
  for (const Case& c : cases) {
    Mail engine;
    Arguments a;
    if (c.list == nullptr) {
      a.FromAddress = c.value;
    } else if (c.list == &Mail::RecipientAddress) {
      a.RecipientAddress = c.value;
    } else {
      engine.*c.list = c.value;
    }
    // This file is missing and would give 2 by itself, so an answer of 14 proves that the
    // addresses are checked before the attachments.
    engine.Attachments.push_back({"/nonexistent-folder/a.txt", "a.txt", "txt"});
    EXPECT_EQ(Prepare(engine, a), 14) << c.name;
  }
  Mail international;
  international.International = true;
  // The literal is split before "cher" because a hex escape takes as many hex digits as follow,
  // and the "c" would be read as part of \xbc.
  EXPECT_EQ(Prepare(international, {.RecipientAddress = "j\xc3\xbcrgen@b\xc3\xbc" "cher.example"}), 0)
      << "the extended dialogue decides on 8-bit addresses once it knows about SMTPUTF8";
  // International mode lets 8-bit bytes through and nothing more: the blank inside the address is
  // still refused.
  EXPECT_EQ(Prepare(international, {.RecipientAddress = "j\xc3\xbcrgen @x"}), 14);
  Mail engine;
  engine.ReplyAddress = " r@x , ;s@x ";
  // 250 + 4 makes 254 bytes, the longest that passes, while the 251 + 4 = 255 of the table above
  // is refused. The reply list also shows that empty entries are skipped.
  EXPECT_EQ(Prepare(engine, {.RecipientAddress = std::string(250, 'a') + "@xyz"}), 0)
      << "254 bytes and blanks around entries are fine";
}

TEST(AddRecipients, SplitsToThenCcThenBcc) {
  struct Case {
    const char* name;
    std::string to, cc, bcc;
    Strings want;
    // The recipient's name is kept while To and CC yield at most one address each. "a@x," keeps it
    // because the entry after the comma is empty, and "a@x; b@x" empties it.
    bool name_kept;
    // Semicolons in To and CC are stored as commas, with the blanks around them left alone: "a@x;
    // b@x" becomes "a@x, b@x".
    std::string to_after, cc_after;
  } cases[] = {
      {"one address", "a@x", "", "", {"a@x"}, true, "a@x", ""},
      {"semicolon and blank", "a@x; b@x", "", "", {"a@x", "b@x"}, false, "a@x, b@x", ""},
      {"comma in CC empties the name", "a@x", "c@x,d@x", "", {"a@x", "c@x", "d@x"}, false, "a@x",
       "c@x,d@x"},
      {"CC semicolons become commas", "a@x", "c@x;d@x", "", {"a@x", "c@x", "d@x"}, false, "a@x",
       "c@x,d@x"},
      {"order To, CC, bCC", "a@x", "c@x", "e@x", {"a@x", "c@x", "e@x"}, true, "a@x", "c@x"},
      // Empty entries never become "RCPT TO:<>".
      {"empty To with a CC", "", "c@x", "", {"c@x"}, true, "", "c@x"},
      {"trailing comma", "a@x,", "", "", {"a@x"}, true, "a@x,", ""},
      {"two commas in a row", "a@x,,b@x", "", "", {"a@x", "b@x"}, false, "a@x,,b@x", ""},
      {"nothing but the forbidden bytes examined", "a@b@c", "", "", {"a@b@c"}, true, "a@b@c",
       ""},
  };
  for (const Case& c : cases) {
    Mail engine;
    engine.CC = c.cc;
    engine.bCC = c.bcc;
    ASSERT_EQ(Prepare(engine, {.RecipientAddress = c.to}), 0) << c.name;
    EXPECT_EQ(engine.RecipientList, c.want) << c.name;
    EXPECT_EQ(engine.RecipientName, c.name_kept ? "To Name" : "") << c.name;
    EXPECT_EQ(engine.RecipientAddress, c.to_after) << c.name;
    EXPECT_EQ(engine.CC, c.cc_after) << c.name;
  }
}

}  // namespace
}  // namespace letterdove::mail
