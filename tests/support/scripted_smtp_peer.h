// A scripted SMTP server for protocol tests: it listens on 127.0.0.1 on an ephemeral port,
// accepts one client on a thread of its own and plays a script of steps, each waiting for
// something from the client (nothing, a command line, the end-of-data marker) and answering
// with chunks of bytes (whole, in pieces with pauses, delayed), optionally closing afterwards.
// When the script ends the peer stays silent and keeps recording until the client closes.
// Every byte received is recorded. All waits are bounded: the peer gives up after kLifetime.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace letterdove::testing {

struct PeerStep {
  enum class Await { kNothing, kLine, kEndOfData };
  Await await = Await::kNothing;
  std::vector<std::string> chunks;        // sent in order, `pause` apart
  std::chrono::milliseconds delay{0};     // before the first chunk
  std::chrono::milliseconds pause{0};     // between two chunks
  bool close = false;                     // close the connection after the chunks
  std::function<void()> action;           // run once the awaited input arrived

  // Modifiers, chainable: Say("220 x\r\n").After(500ms).ThenClose().
  PeerStep& After(std::chrono::milliseconds wait);
  PeerStep& InPieces(std::vector<std::string> pieces, std::chrono::milliseconds between);
  PeerStep& ThenClose();
  PeerStep& Doing(std::function<void()> work);
};

PeerStep Say(std::string reply);          // at once (a greeting)
PeerStep OnLine(std::string reply);       // after the client's next line (CR LF)
PeerStep OnEndOfData(std::string reply);  // after the client's "\r\n.\r\n"
PeerStep CloseConnection();               // close at once

// The replies of a server that accepts everything: greeting, HELO, MAIL FROM, `recipients`
// RCPT TO, DATA, end of data. The client's QUIT is recorded but not answered.
std::vector<PeerStep> AcceptingScript(int recipients = 1);

class ScriptedSmtpPeer {
 public:
  static constexpr std::chrono::seconds kLifetime{20};

  // On 127.0.0.1, or on ::1 with `ipv6` (throws where there is no IPv6 loopback).
  explicit ScriptedSmtpPeer(std::vector<PeerStep> script, bool ipv6 = false);
  ~ScriptedSmtpPeer();
  ScriptedSmtpPeer(const ScriptedSmtpPeer&) = delete;
  ScriptedSmtpPeer& operator=(const ScriptedSmtpPeer&) = delete;

  uint16_t Port() const { return port_; }
  // Waits until the conversation is over (the client closed, the peer closed, or kLifetime
  // passed) and answers every byte received.
  std::string Received();
  // Whether a client connected within `within`.
  bool Accepted(std::chrono::milliseconds within);

 private:
  void Serve();
  bool AwaitInput(PeerStep::Await await);
  bool ReceiveMore();
  bool SendChunk(const std::string& chunk);
  bool Sleep(std::chrono::milliseconds wait);
  bool Stopping();
  void Finish();

  std::vector<PeerStep> script_;
  int listener_ = -1;
  int client_ = -1;
  uint16_t port_ = 0;
  std::chrono::steady_clock::time_point end_of_life_;
  size_t consumed_ = 0;  // bytes of received_ the script has already matched

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string received_;
  bool accepted_ = false;
  bool done_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// A port on 127.0.0.1 that is held bound but never listens, for as long as the object lives: a
// connection attempt is refused at once, and no other test running meanwhile can take it.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  uint16_t Port() const { return port_; }

 private:
  uint16_t port_ = 0;
  int fd_ = -1;
};

}  // namespace letterdove::testing
