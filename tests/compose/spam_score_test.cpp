// A typical composed message, scored by SpamAssassin's local rules: it must not look like spam.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "compose/composed_message.h"
#include "compose/header_block.h"
#include "compose/message_composer.h"
#include "compose/string_sink.h"
#include "platform/clock.h"

namespace letterdove::compose {
namespace {

// A one-page PDF with a correct cross-reference table, so no rule sees a broken document.
std::string SmallPdf() {
  // The position in this array fixes the object number: the first entry becomes object 1, and
  // references such as "4 0 R" rely on it. /Length 44 is the 43 characters of the drawing commands
  // plus the line end before endstream, so it must change with the text.
  const char* objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length 44 >>\nstream\nBT /F1 24 Tf 72 720 Td (Invoice 1234) Tj ET\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string pdf = "%PDF-1.4\n";
  // The table counts six entries: the free entry 0 written here and one for each of the five
  // objects. /Size in the trailer repeats that number, so a new object means changing both.
  std::string xref = "xref\n0 6\n0000000000 65535 f \n";
  int number = 1;
  for (const char* object : objects) {
    char entry[32];
    // The offset is taken before the object is appended, so it points at the object's first byte;
    // object 1 gets 0000000009, the length of the header line. Each entry must be exactly 20
    // bytes, which is why a blank stands before the line feed.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", pdf.size());
    xref += entry;
    pdf += std::to_string(number++) + " 0 obj\n" + object + "\nendobj\n";
  }
  // Taken before the table is appended, because startxref must name the byte where "xref" begins.
  const size_t xref_at = pdf.size();
  pdf += xref + "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref_at) +
         "\n%%EOF\n";
  return pdf;
}

// The report of `spamassassin -t -L` (local rules only, no network tests) on the file.
std::string SpamAssassinReport(const std::string& path) {
  const std::string command = "spamassassin -t -L < '" + path + "' 2>/dev/null";
  std::string report;
  FILE* pipe = ::popen(command.c_str(), "r");
  // An empty report matches no score, so a failed start shows up as a failed assertion in the
  // test.
  if (pipe == nullptr) return report;
  char buffer[4096];
  while (const size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) report.append(buffer, got);
  ::pclose(pipe);
  return report;
}

// Composes the typical message with a PDF attached, once with a sender name and once without, and
// holds each score below 2.0. It needs the spamassassin program and is skipped on machines that
// lack it.
TEST(ComposedMessage, ScoresBelowTwoWithSpamAssassin) {
  if (std::system("command -v spamassassin > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "spamassassin is not installed (Debian package spamassassin)";
  }
  for (const char* from_name : {"Web Shop", ""}) {
    SCOPED_TRACE(std::string("sender name \"") + from_name + "\"");
    MessageFields fields = testing::TypicalFields();
    fields.FromName = from_name;
    fields.Signature = "Web Shop, 1 Market Street, Springfield";
    testing::AttachmentFiles files;
    files.Add("invoice-1234.pdf", SmallPdf());
    files.FillIn(fields);

    const platform::SystemClock clock;
    testing::StringSink sink;
    ComposeBuffers buffers;
    ASSERT_EQ(WriteMessage(fields, StampMessage(clock, fields.FromAddress), sink, buffers),
              BodyResult::kWritten);
    // The message is stored in the attachments' own folder, so the files object has to stay in
    // scope until the report has been read.
    const std::string path = files.Folder().File("message.eml");
    testing::WriteFile(path, sink.Bytes());

    const std::string report = SpamAssassinReport(path);
    std::smatch score;
    // The pattern takes Yes or No as the verdict, since the number alone decides. Scores may be
    // negative, hence the optional minus.
    ASSERT_TRUE(
        std::regex_search(report, score, std::regex(R"(X-Spam-Status: \w+, score=(-?[0-9.]+))")))
        << report;
    // Each round records under its own key, because a second value under the same key would
    // replace the first.
    RecordProperty(*from_name == '\0' ? "spam_score_without_name" : "spam_score",
                   score[1].str());
    const size_t details = report.find("Content analysis");
    EXPECT_LT(std::stod(score[1].str()), 2.0)
        << (details == std::string::npos ? report : report.substr(details));
  }
}

}  // namespace
}  // namespace letterdove::compose
