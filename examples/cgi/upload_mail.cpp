// A CGI page that receives a form with a file, saves the file and mails it on: the typical
// request of the component, run by a web server such as lighttpd (mod_cgi).
//
// The form (examples/upload_form.html) posts the fields to, to_name, from, from_name, cc,
// subject, message, priority and the file input upload, which may carry several files (it is
// marked multiple): every one of them is saved and mailed. The page's own settings come from the
// environment the web server gives it, never from the form, so no visitor can point the page at
// another mail server or folder:
//   LETTERDOVE_SMTP_HOST   the SMTP host (default 127.0.0.1)
//   LETTERDOVE_SMTP_PORT   its port (default 25)
//   LETTERDOVE_UPLOAD_DIR  the folder uploads are saved into (default the temporary folder)
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "letterdove/cgi_context.h"
#include "letterdove/letterdove.h"
#include "letterdove/results.h"

namespace {

std::string Setting(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::string HtmlEscaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// What a member's result means, in the library's own words.
std::string Meaning(const char* member, int32_t result) {
  const std::string_view text = letterdove::DescribeResult(member, result);
  return text.empty() ? "an unknown result" : std::string(text);
}

void Row(const std::string& label, const std::string& id, const std::string& value) {
  std::cout << "<tr><th>" << label << "</th><td id=\"" << id << "\">" << HtmlEscaped(value)
            << "</td></tr>\n";
}

}  // namespace

int main() {
  letterdove::CLetterdove mail;
  letterdove::CgiContext context;
  const int32_t started = mail.OnStartPage(&context);

  const std::string to = mail.GetValue("to");
  const std::string to_name = mail.GetValue("to_name");
  const std::string from = mail.GetValue("from");
  const std::string from_name = mail.GetValue("from_name");
  const std::string subject = mail.GetValue("subject");
  const std::string message = mail.GetValue("message");
  const std::string cc = mail.GetValue("cc");
  const std::string priority = mail.GetValue("priority");
  const std::string file_name = mail.GetFileName("upload");
  const int32_t file_size = mail.GetFileSize("upload");

  // Every file of the field, by index; without any, AttachFile says why (4: none uploaded).
  // The result shown is 0 when all were saved, else the first failure.
  const std::string folder = Setting("LETTERDOVE_UPLOAD_DIR", "");
  const int32_t files = mail.GetFileCount("upload");
  int32_t attached = files == 0 ? mail.AttachFile("upload", folder) : 0;
  for (int32_t index = 0; index < files; ++index) {
    const int32_t result = mail.AttachFileAt("upload", index, folder);
    if (attached == 0) attached = result;
  }

  mail.put_CC(cc);
  if (priority.size() == 1 && priority[0] >= '1' && priority[0] <= '5') {
    mail.put_Priority(static_cast<int16_t>(priority[0] - '0'));
  }
  // Port is a 16-bit property whose low 16 bits are the TCP port.
  mail.put_Port(static_cast<int16_t>(std::atoi(Setting("LETTERDOVE_SMTP_PORT", "25").c_str())));
  const int32_t sent = mail.SendMail(Setting("LETTERDOVE_SMTP_HOST", "127.0.0.1"), to, to_name,
                                     from, from_name, subject, message, "",
                                     "Sent by the Letterdove CGI example.");

  std::cout << "Content-Type: text/html; charset=utf-8\r\n\r\n"
            << "<!doctype html>\n<meta charset=\"utf-8\">\n<title>Upload and mail: result "
            << sent << "</title>\n<h1>Upload and mail</h1>\n";
  if (started != letterdove::status::kOk) {
    std::cout << "<p>OnStartPage failed with status " << started << ".</p>\n";
  }
  std::cout << "<table>\n";
  Row("From", "from", from_name.empty() ? from : from_name + " <" + from + ">");
  Row("To", "to", to_name.empty() ? to : to_name + " <" + to + ">");
  Row("CC", "cc", cc);
  Row("Subject", "subject", subject);
  Row("Priority", "priority", std::to_string(mail.get_Priority()));
  Row("Uploaded file", "file-name", file_name);
  Row("Its size in bytes", "file-size", std::to_string(file_size));
  Row("Files uploaded", "file-count", std::to_string(files));
  Row("UploadStatus", "upload-status", std::to_string(mail.get_UploadStatus()));
  std::cout << "</table>\n"
            << "<p>AttachFile: <span id=\"attach-result\">" << attached << "</span> ("
            << Meaning("AttachFile", attached) << ")</p>\n"
            << "<p>SendMail: <span id=\"send-result\">" << sent << "</span> ("
            << Meaning("SendMail", sent) << ")</p>\n"
            << "<p>ServerResponse: <code id=\"server-response\">"
            << HtmlEscaped(mail.get_ServerResponse()) << "</code></p>\n"
            << "<p>ShowAttachments: <code id=\"attachments\">"
            << HtmlEscaped(mail.get_ShowAttachments()) << "</code></p>\n"
            << "<p><a href=\"upload_form.html\">Another upload</a></p>\n";
  mail.OnEndPage();
  return 0;
}
