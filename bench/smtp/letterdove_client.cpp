// Sends COUNT messages with one attachment through CLetterdove, one after another, and prints
// the seconds the sends took.
//
//   letterdove_smtp_client PORT COUNT ATTACHMENT_PATH [SECURITY CA_FILE [KEEP [USER]]]
//
// SECURITY 1 asks for STARTTLS, 2 for implicit TLS, the server verified against CA_FILE. KEEP 1
// sends every message over one kept connection (KeepConnection), else each on a new one; USER
// authenticates with the password in LETTERDOVE_PASSWORD. An ATTACHMENT_PATH "text:PATH" sends
// the file at PATH as the message text instead of attaching it.
// Prints one line "seconds=S sent=N failed=F last=RESULT resumed=R" (R: sessions whose TLS
// resumed an earlier one); exits non-zero when any send failed.
// LETTERDOVE_DKIM_DOMAIN, _SELECTOR and _KEY_FILE in the environment sign every message.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "letterdove/letterdove.h"

int main(int argc, char** argv) {
  if (argc != 4 && (argc < 6 || argc > 8)) {
    std::fprintf(stderr, "usage: %s PORT COUNT ATTACHMENT_PATH [SECURITY CA_FILE [KEEP [USER]]]\n",
                 argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int count = std::atoi(argv[2]);
  std::string path = argv[3];
  std::string text = "A benchmark message with one attachment.";
  const bool as_text = path.rfind("text:", 0) == 0;
  if (as_text) {
    std::ifstream file(path.substr(5), std::ios::binary | std::ios::ate);
    text.resize(file ? static_cast<size_t>(file.tellg()) : 0);
    file.seekg(0);
    if (!file || !file.read(text.data(), static_cast<std::streamsize>(text.size()))) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str() + 5);
      return 2;
    }
  }
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

  letterdove::CLetterdove mailer;
  mailer.put_Port(static_cast<int16_t>(port));  // the low 16 bits are the TCP port
  mailer.put_TimeOutSpan(30);
  mailer.put_ForwardAttachment(1);
  if (argc >= 6) {
    mailer.put_Security(static_cast<int16_t>(std::atoi(argv[4])));
    mailer.put_TlsCAFile(argv[5]);
  }
  const char* dkim[3] = {std::getenv("LETTERDOVE_DKIM_DOMAIN"),
                         std::getenv("LETTERDOVE_DKIM_SELECTOR"),
                         std::getenv("LETTERDOVE_DKIM_KEY_FILE")};
  if (dkim[0] != nullptr && dkim[1] != nullptr && dkim[2] != nullptr) {
    mailer.put_DkimDomain(dkim[0]);
    mailer.put_DkimSelector(dkim[1]);
    mailer.put_DkimKeyFile(dkim[2]);
  }
  if (argc >= 7) mailer.put_KeepConnection(static_cast<int16_t>(std::atoi(argv[6])));
  if (argc >= 8) {
    mailer.put_UserName(argv[7]);
    const char* password = std::getenv("LETTERDOVE_PASSWORD");
    mailer.put_Password(password != nullptr ? password : "");
  }
  if (!as_text && mailer.AttachFile(name, folder) != 0) {
    std::fprintf(stderr, "cannot queue %s\n", path.c_str());
    return 2;
  }
  int failed = 0;
  int resumed = 0;
  int32_t last = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    last = mailer.SendMail("127.0.0.1", "rcpt@letterdove.test", "Rcpt", "sender@letterdove.test",
                           "Sender", "Benchmark " + std::to_string(i), text, "Letterdove", "");
    if (last != 0) ++failed;
    if (mailer.get_TlsStatus().ends_with(", resumed")) ++resumed;
  }
  (void)mailer.CloseConnection();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("seconds=%.6f sent=%d failed=%d last=%d resumed=%d\n", took.count(), count - failed,
              failed, static_cast<int>(last), resumed);
  if (failed != 0) std::fprintf(stderr, "%s\n", mailer.get_ServerResponse().c_str());
  return failed == 0 ? 0 : 1;
}
