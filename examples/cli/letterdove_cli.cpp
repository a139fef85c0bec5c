// The command-line tool for shell scripts and cron jobs:
//   letterdove send --host HOST --from ADDRESS --to ADDRESS [options] [FILE...]
// sends one mail with SendMail, the FILEs attached, prints ServerResponse and exits with
// SendMail's result code (0 sent; see the README's table); a failure prints what the code means,
// LastError (why, and the setting that mends it) and the server's last reply on standard error.
// A bad command line exits with 64; --help 0.
//   letterdove send-batch --host HOST [connection options] FILE
// sends one mail for each line of FILE ("-": standard input), a JSON object of send's options
// (see the README), all over one kept connection; prints a summary and exits 0 when every
// mail was sent, 1 when one failed.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <string.h>
#include <unistd.h>

#include "json_line.h"
#include "letterdove/letterdove.h"
#include "letterdove/results.h"

namespace {

constexpr int kUsageError = 64;  // EX_USAGE of sysexits.h
// A person waits at the terminal: a host that does not answer is given up after half a minute,
// not after the component's three minutes.
constexpr int16_t kDefaultTimeout = 30;

const char kUsage[] =
    "usage: letterdove send --host HOST --from ADDRESS --to ADDRESS [options] [FILE...]\n"
    "  --host HOST[,HOST...]  SMTP hosts, tried in order     --port N       (default 25)\n"
    "  --to ADDRESS[,...]     recipients                     --to-name NAME\n"
    "  --from ADDRESS         sender                         --from-name NAME\n"
    "  --cc ADDRESSES  --bcc ADDRESSES  --subject TEXT  --text TEXT  --text-file PATH\n"
    "  --signature TEXT  --notice TEXT  --priority 1..5  --reply-to ADDRESS\n"
    "  --expiry DATE  --read-receipt  --sensitivity TEXT  --charset NAME\n"
    "  --timeout SECONDS (default 30)  --log 1|2  --header 'Name: value' (repeatable)\n"
    "  --security none|starttls|tls  --user NAME  --password-file PATH (else the environment's\n"
    "  LETTERDOVE_PASSWORD; never on the command line)  --auth PLAIN|LOGIN|XOAUTH2\n"
    "  --ca-file PATH  --helo NAME  --no-verify (unsafe: the server is not checked)\n"
    "  --oauth-token-url URL  --oauth-client-id ID  --oauth-scope SCOPE: XOAUTH2 with a token\n"
    "  fetched from URL; the secret from --oauth-secret-file PATH (else LETTERDOVE_OAUTH_SECRET),\n"
    "  a refresh token from --oauth-refresh-token-file PATH (else client credentials)\n"
    "  --transport smtp|sendmail|file:DIR  (sendmail and file:DIR need no --host)\n"
    "  --sendmail-path PATH (default /usr/sbin/sendmail)  --event-log PATH|syslog\n"
    "  --dsn-notify NEVER|SUCCESS,FAILURE,DELAY  --dsn-return FULL|HDRS\n"
    "  --dkim-domain DOMAIN  --dkim-selector NAME[,NAME]  --dkim-key FILE[,FILE]  sign with\n"
    "                         DKIM (PEM keys, RSA or Ed25519; one selector per key)\n"
    "  FILE...                files to attach\n"
    "usage: letterdove send-batch --host HOST [--port N] [--security ...] [--user NAME] ... FILE\n"
    "  FILE                   one mail a line, a JSON object of the options above without\n"
    "                         their dashes (\"to\", \"subject\", \"text\", ...) and \"files\", a list\n";

// The sorted command line, still unchecked text. Keys in values are option names without the
// leading dashes; headers are kept apart because that option may repeat, and their order is
// preserved.
struct Command {
  std::map<std::string, std::string> values;
  std::vector<std::string> headers;
  std::vector<std::string> files;
  bool read_receipt = false;
  bool no_verify = false;
};

// Accepts text only when strtol consumes all of it, so "25x" fails because end stops at the x.
// Empty text needs its own test, since strtol then returns 0 with end at the terminator. An
// overflowing number is clamped to the limits of long and so falls outside the callers' ranges.
// The number is written even when the result is false.
bool ParseNumber(const std::string& text, long low, long high, long& number) {
  char* end = nullptr;
  number = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && number >= low && number <= high;
}

// Fills `command`; false with a message on standard error for a bad command line.
bool Parse(int argc, char** argv, Command& command) {
  static const char* const kValued[] = {
      "host", "port", "to", "to-name", "from", "from-name", "cc", "bcc", "subject", "text",
      "text-file", "signature", "notice", "priority", "reply-to", "expiry", "sensitivity",
      "charset", "timeout", "log", "header", "security", "user", "password-file", "auth",
      "ca-file", "helo", "oauth-token-url", "oauth-client-id", "oauth-scope",
      "oauth-secret-file", "oauth-refresh-token-file", "transport", "sendmail-path",
      "dsn-notify", "dsn-return", "event-log", "dkim-domain", "dkim-selector", "dkim-key"};
  for (int i = 2; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument.rfind("--", 0) != 0) {
      command.files.push_back(argument);
      continue;
    }
    std::string name = argument.substr(2);
    if (name == "read-receipt") {
      command.read_receipt = true;
      continue;
    }
    if (name == "no-verify") {
      command.no_verify = true;
      continue;
    }
    if (name.rfind("password", 0) == 0 && name.rfind("password-file", 0) != 0) {
      // A command line is visible to every user of the machine (ps, /proc).
      std::cerr << "letterdove: a password is never taken from the command line; use "
                   "--password-file or LETTERDOVE_PASSWORD\n";
      return false;
    }
    if ((name.rfind("oauth-secret", 0) == 0 && name.rfind("oauth-secret-file", 0) != 0) ||
        (name.rfind("oauth-refresh-token", 0) == 0 &&
         name.rfind("oauth-refresh-token-file", 0) != 0)) {
      std::cerr << "letterdove: OAuth2 secrets are never taken from the command line; use "
                   "--oauth-secret-file (or LETTERDOVE_OAUTH_SECRET) and "
                   "--oauth-refresh-token-file\n";
      return false;
    }
    std::string value;
    const auto equals = name.find('=');
    bool known = false;
    for (const char* valued : kValued) known = known || name.substr(0, equals) == valued;
    if (!known) {
      std::cerr << "letterdove: unknown option " << argument << "\n" << kUsage;
      return false;
    }
    if (equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      std::cerr << "letterdove: " << argument << " needs a value\n";
      return false;
    }
    if (name == "header") {
      command.headers.push_back(value);
    } else {
      command.values[name] = value;
    }
  }
  return true;
}

// An absent option and one given as "--port=" both come back empty, which callers treat as not
// given.
std::string Value(const Command& command, const std::string& name) {
  const auto found = command.values.find(name);
  return found == command.values.end() ? std::string() : found->second;
}

// A secret from the file the option `file_option` names (its first line), else from the
// environment variable `environment` (when given); put into the component with `put` and
// wiped here.
bool PutSecret(const Command& command, const std::string& file_option, const char* environment,
               const std::function<void(const std::string&)>& put) {
  std::string secret;
  const std::string path = Value(command, file_option);
  if (!path.empty()) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      std::cerr << "letterdove: cannot read the --" << file_option << " " << path << "\n";
      return false;
    }
    std::getline(file, secret);
    if (!secret.empty() && secret.back() == '\r') secret.pop_back();
  } else if (const char* from_environment =
                 environment != nullptr ? std::getenv(environment) : nullptr) {
    secret = from_environment;
  }
  put(secret);
  secret.resize(secret.capacity());
  ::explicit_bzero(secret.data(), secret.size());
  return true;
}

bool ConfigurePassword(const Command& command, letterdove::CLetterdove& mail) {
  return PutSecret(command, "password-file", "LETTERDOVE_PASSWORD",
                   [&](const std::string& secret) { mail.put_Password(secret); });
}

// XOAUTH2 with a token of the component's own fetching.
bool ConfigureOAuth(const Command& command, letterdove::CLetterdove& mail) {
  if (Value(command, "oauth-token-url").empty()) return true;
  mail.put_OAuthTokenUrl(Value(command, "oauth-token-url"));
  mail.put_OAuthClientId(Value(command, "oauth-client-id"));
  mail.put_OAuthScope(Value(command, "oauth-scope"));
  return PutSecret(command, "oauth-secret-file", "LETTERDOVE_OAUTH_SECRET",
                   [&](const std::string& secret) { mail.put_OAuthClientSecret(secret); }) &&
         PutSecret(command, "oauth-refresh-token-file", nullptr,
                   [&](const std::string& secret) { mail.put_OAuthRefreshToken(secret); });
}

bool ConfigureSecurity(const Command& command, letterdove::CLetterdove& mail) {
  const std::string security = Value(command, "security");
  if (security == "starttls") {
    mail.put_Security(1);
  } else if (security == "tls") {
    mail.put_Security(2);
  } else if (!security.empty() && security != "none") {
    std::cerr << "letterdove: --security must be none, starttls or tls\n";
    return false;
  }
  if (!Value(command, "auth").empty()) {
    mail.put_AuthMethod(Value(command, "auth"));
    if (mail.get_AuthMethod().empty()) {
      std::cerr << "letterdove: --auth must be PLAIN, LOGIN or XOAUTH2\n";
      return false;
    }
  }
  mail.put_TlsCAFile(Value(command, "ca-file"));
  if (command.no_verify) mail.put_TlsVerify(0);
  if (!Value(command, "helo").empty()) {
    mail.put_HeloName(Value(command, "helo"));
    if (mail.get_HeloName() != Value(command, "helo")) {
      std::cerr << "letterdove: --helo must be one name without blanks\n";
      return false;
    }
  }
  mail.put_UserName(Value(command, "user"));
  if (!ConfigureOAuth(command, mail)) return false;
  // With a token endpoint the token stands in for the password.
  return Value(command, "user").empty() || !Value(command, "oauth-token-url").empty() ||
         ConfigurePassword(command, mail);
}

// The three DKIM options go together; the key files are read when the mail is sent (20 when
// one cannot be used).
bool ConfigureDkim(const Command& command, letterdove::CLetterdove& mail) {
  const std::string domain = Value(command, "dkim-domain");
  const std::string selector = Value(command, "dkim-selector");
  const std::string key = Value(command, "dkim-key");
  const int given = !domain.empty() + !selector.empty() + !key.empty();
  if (given != 0 && given != 3) {
    std::cerr << "letterdove: --dkim-domain, --dkim-selector and --dkim-key go together\n";
    return false;
  }
  mail.put_DkimDomain(domain);
  mail.put_DkimSelector(selector);
  mail.put_DkimKeyFile(key);
  return true;
}

// A text property the component takes only in a form it knows (empty until set).
bool PutChecked(letterdove::CLetterdove& mail, const std::string& value,
                void (letterdove::CLetterdove::*put)(const std::string&),
                std::string (letterdove::CLetterdove::*get)() const, const char* complaint) {
  if (value.empty()) return true;
  (mail.*put)(value);
  // The component stores DSN values in upper case; only a refusal leaves the property empty.
  if ((mail.*get)().empty()) {
    std::cerr << "letterdove: " << complaint << "\n";
    return false;
  }
  return true;
}

// How the message leaves, delivery notifications and the event log.
bool ConfigureDelivery(const Command& command, letterdove::CLetterdove& mail) {
  const std::string transport = Value(command, "transport");
  if (!transport.empty()) {
    mail.put_Transport(transport);
    if (mail.get_Transport() != transport) {
      std::cerr << "letterdove: --transport must be smtp, sendmail or file:DIR\n";
      return false;
    }
  }
  if (!Value(command, "sendmail-path").empty()) {
    mail.put_SendmailPath(Value(command, "sendmail-path"));
  }
  if (!PutChecked(mail, Value(command, "dsn-notify"), &letterdove::CLetterdove::put_DsnNotify,
                  &letterdove::CLetterdove::get_DsnNotify,
                  "--dsn-notify must be NEVER or a list of SUCCESS, FAILURE and DELAY") ||
      !PutChecked(mail, Value(command, "dsn-return"), &letterdove::CLetterdove::put_DsnReturn,
                  &letterdove::CLetterdove::get_DsnReturn, "--dsn-return must be FULL or HDRS")) {
    return false;
  }
  mail.put_EventLog(Value(command, "event-log"));
  return true;
}

// Applies the options to the component; false with a message for a value it cannot take.
bool Configure(const Command& command, letterdove::CLetterdove& mail) {
  long number = 0;
  mail.put_TimeOutSpan(kDefaultTimeout);
  if (!Value(command, "port").empty()) {
    if (!ParseNumber(Value(command, "port"), 1, 65535, number)) {
      std::cerr << "letterdove: --port must be 1 to 65535\n";
      return false;
    }
    mail.put_Port(static_cast<int16_t>(number));  // the low 16 bits are the TCP port
  }
  number = 3;  // the default again, for the next mail of a batch
  if (!Value(command, "priority").empty() &&
      !ParseNumber(Value(command, "priority"), 1, 5, number)) {
    std::cerr << "letterdove: --priority must be 1 to 5\n";
    return false;
  }
  mail.put_Priority(static_cast<int16_t>(number));
  if (!Value(command, "timeout").empty()) {
    if (!ParseNumber(Value(command, "timeout"), 1, 32767, number)) {
      std::cerr << "letterdove: --timeout must be 1 to 32767 seconds\n";
      return false;
    }
    mail.put_TimeOutSpan(static_cast<int16_t>(number));
  }
  if (!Value(command, "log").empty()) {
    if (!ParseNumber(Value(command, "log"), 1, 2, number)) {
      std::cerr << "letterdove: --log must be 1 or 2\n";
      return false;
    }
    mail.put_GenerateLog(static_cast<int16_t>(number));
  }
  mail.put_CC(Value(command, "cc"));
  mail.put_bCC(Value(command, "bcc"));
  mail.put_ReplyAddress(Value(command, "reply-to"));
  mail.put_ExpiryDateTime(Value(command, "expiry"));
  mail.put_Sensitivity(Value(command, "sensitivity"));
  mail.put_CharSet(Value(command, "charset").empty() ? "us-ascii" : Value(command, "charset"));
  mail.put_RequestReadReceipt(command.read_receipt ? 1 : 0);
  if (!ConfigureSecurity(command, mail) || !ConfigureDelivery(command, mail)) return false;
  if (!ConfigureDkim(command, mail)) return false;
  for (const std::string& header : command.headers) {
    const auto colon = header.find(':');
    std::string value = colon == std::string::npos ? std::string() : header.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' ') == std::string::npos
                       ? value.size() : value.find_first_not_of(' '));
    const int32_t added = mail.AddHeader(header.substr(0, colon), value);
    if (added != 0) {
      std::cerr << "letterdove: the header " << header << " was not added ("
                << letterdove::DescribeResult("AddHeader", added) << ")\n";
      return false;
    }
  }
  // Files already on disk are queued as they are: the component's forwarding mode.
  mail.put_ForwardAttachment(1);
  for (const std::string& file : command.files) {
    const auto slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    const int32_t attached = mail.AttachFile(name, folder);
    if (attached != letterdove::Code(letterdove::AttachFileResult::kSaved)) {
      std::cerr << "letterdove: cannot attach " << file << " ("
                << letterdove::DescribeResult("AttachFile", attached) << ")\n";
      return false;
    }
  }
  return true;
}

// The text of the mail: --text, or the file --text-file names. False when that cannot be read.
bool MailText(const Command& command, std::string& text) {
  text = Value(command, "text");
  if (Value(command, "text-file").empty()) return true;
  std::ifstream file(Value(command, "text-file"), std::ios::binary);
  if (!file) {
    std::cerr << "letterdove: cannot read " << Value(command, "text-file") << "\n";
    return false;
  }
  text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

// The options a batch line may carry: those of one mail. The connection and its security are
// the command line's, the same for every mail of the batch.
bool IsMessageOption(const std::string& name) {
  static const char* const kMessage[] = {
      "to", "to-name", "from", "from-name", "cc", "bcc", "subject", "text", "text-file",
      "signature", "notice", "priority", "reply-to", "expiry", "sensitivity", "charset",
      "header", "read-receipt", "files"};
  for (const char* option : kMessage) {
    if (name == option) return true;
  }
  return false;
}

// The command for one line of a batch: the command line's options and the line's.
bool LineCommand(const std::string& line, const Command& base, Command& command,
                 std::string& error) {
  std::map<std::string, letterdove::cli::JsonValue> members;
  if (!letterdove::cli::ParseJsonLine(line, members, error)) return false;
  command = base;
  command.files.clear();
  using Kind = letterdove::cli::JsonValue::Kind;
  for (const auto& [name, value] : members) {
    if (!IsMessageOption(name)) {
      error = "\"" + name + "\" is " +
              (name.rfind("password", 0) == 0 || name.rfind("oauth", 0) == 0 ||
                       name == "host" || name == "port" ||
                       name == "security" || name == "user" || name == "auth" ||
                       name == "ca-file" || name == "helo" || name == "timeout" ||
                       name == "log" || name == "no-verify"
                   ? "not taken from a batch line: give it on the command line"
                   : "no option of send");
      return false;
    }
    if (value.kind == Kind::kNull) continue;
    if (name == "read-receipt") {
      if (value.kind != Kind::kTrue && value.kind != Kind::kFalse) {
        error = "\"read-receipt\" must be true or false";
        return false;
      }
      command.read_receipt = value.kind == Kind::kTrue;
    } else if (name == "files" || name == "header") {
      std::vector<std::string>& list = name == "files" ? command.files : command.headers;
      if (value.kind == Kind::kStringList) {
        list.insert(list.end(), value.list.begin(), value.list.end());
      } else if (value.kind == Kind::kString) {
        list.push_back(value.text);
      } else {
        error = "\"" + name + "\" must be a list of strings";
        return false;
      }
    } else if (value.kind == Kind::kString || value.kind == Kind::kNumber) {
      command.values[name] = value.text;
    } else {
      error = "\"" + name + "\" must be a string";
      return false;
    }
  }
  return true;
}

// send-batch: every line of the file a mail, all over one kept connection.
int SendBatch(const Command& base) {
  if (base.files.size() != 1) {
    std::cerr << "letterdove: send-batch takes one FILE\n" << kUsage;
    return kUsageError;
  }
  const std::string& path = base.files.front();
  std::ifstream file;
  if (path != "-") {
    file.open(path, std::ios::binary);
    if (!file) {
      std::cerr << "letterdove: cannot read " << path << "\n";
      return kUsageError;
    }
  }
  std::istream& lines = path == "-" ? std::cin : file;
  letterdove::CLetterdove mail;
  mail.put_KeepConnection(1);
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  int sent = 0;
  int failed = 0;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> added_headers;
  std::string line;
  for (long number = 1; std::getline(lines, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;  // no mail
    // The last mail's header lines and attachments are not this one's.
    for (const std::string& name : added_headers) (void)mail.DelHeader(name);
    added_headers.clear();
    mail.ForgetAttachments();
    Command command;
    std::string error;
    std::string text;
    bool ready = LineCommand(line, base, command, error);
    if (!ready) std::cerr << "letterdove: line " << number << ": " << error << "\n";
    ready = ready && MailText(command, text) && Configure(command, mail);
    for (const std::string& header : command.headers) {
      added_headers.push_back(header.substr(0, header.find(':')));
    }
    const int32_t result =
        ready ? mail.SendMail(Value(command, "host"), Value(command, "to"),
                              Value(command, "to-name"), Value(command, "from"),
                              Value(command, "from-name"), Value(command, "subject"), text,
                              Value(command, "signature"), Value(command, "notice"))
              : -1;
    if (result == letterdove::Code(letterdove::SendMailResult::kSent)) {
      ++sent;
    } else {
      ++failed;
      if (result >= 0) {
        std::cerr << "letterdove: line " << number << ": SendMail answered " << result << ": "
                  << letterdove::DescribeResult("SendMail", result) << "\n";
      }
    }
    if (terminal) std::cerr << "\rsent " << sent << ", failed " << failed << std::flush;
  }
  (void)mail.CloseConnection();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (terminal) std::cerr << "\n";
  std::cout << "sent " << sent << ", failed " << failed << ", " << took.count() << " seconds\n";
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc < 2 ? std::string() : argv[1];
  if (verb == "--help" || verb == "-h" || verb == "help" ||
      (verb == "send" && argc == 3 &&
       (std::string(argv[2]) == "--help" || std::string(argv[2]) == "-h"))) {
    std::cout << kUsage;
    return 0;
  }
  if (verb != "send" && verb != "send-batch") {
    std::cerr << kUsage;
    return kUsageError;
  }
  Command command;
  if (!Parse(argc, argv, command)) return kUsageError;
  if (verb == "send-batch") return SendBatch(command);
  std::string text;
  if (!MailText(command, text)) return kUsageError;
  letterdove::CLetterdove mail;
  if (!Configure(command, mail)) return kUsageError;
  const int32_t result = mail.SendMail(
      Value(command, "host"), Value(command, "to"), Value(command, "to-name"),
      Value(command, "from"), Value(command, "from-name"), Value(command, "subject"), text,
      Value(command, "signature"), Value(command, "notice"));
  if (result == letterdove::Code(letterdove::SendMailResult::kSent)) {
    std::cout << mail.get_ServerResponse() << "\n";
  } else {
    // What went wrong in words, then the server's last reply when there was one.
    std::cerr << "letterdove: SendMail answered " << result << ": "
              << letterdove::DescribeResult("SendMail", result) << "\n";
    if (!mail.get_LastError().empty()) std::cerr << "error: " << mail.get_LastError() << "\n";
    if (!mail.get_ServerResponse().empty()) {
      std::cerr << "server response: " << mail.get_ServerResponse() << "\n";
    }
  }
  if (!mail.get_TlsStatus().empty()) std::cerr << "TLS: " << mail.get_TlsStatus() << "\n";
  if (!mail.get_OAuthStatus().empty()) std::cerr << "OAuth2: " << mail.get_OAuthStatus() << "\n";
  return result;
}
