// A program started without a shell (posix_spawn): its standard input fed by the caller, its
// standard error collected, its end awaited within a time limit. Nothing of the caller's but
// the environment reaches it: descriptors from 3 on are closed in the child, its signal mask
// and dispositions are the defaults, and it leads a process group of its own so that a child
// that runs over can be ended together with whatever it started.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace letterdove::platform {

// How a program ended.
struct ChildOutcome {
  enum class Kind {
    kExited,      // exit_status holds its exit status
    kSignalled,   // ended by a signal (exit_status the signal's number)
    kTimedOut,    // ran over its time and was killed
    kNotStarted,  // could not be started (no such program, no resources)
    kLost,        // its status could not be collected (the caller's process ignores SIGCHLD)
  };
  Kind kind = Kind::kNotStarted;
  int exit_status = 0;
  std::string last_error_line;  // the last non-empty line of its standard error, controls left out
};

class ChildProcess {
 public:
  // Starts `program` with the argument vector `arguments` (arguments[0] is the name it sees),
  // each passed as one word. Null when it could not be started; `why` then says why.
  [[nodiscard]] static std::unique_ptr<ChildProcess> Start(const std::string& program,
                                                           const std::vector<std::string>& arguments,
                                                           std::string& why);
  // A child still running when the object goes is killed and reaped: none is left behind.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Writes `bytes` to its standard input; false when the child stopped reading (it ended) or
  // took nothing for `stall`. Its standard error is drained meanwhile, so a child that writes
  // much there cannot block both sides.
  [[nodiscard]] bool Write(std::string_view bytes, std::chrono::milliseconds stall);
  // Closes its standard input and waits at most `limit` for it to end; a child that runs
  // over is killed with its process group.
  [[nodiscard]] ChildOutcome Finish(std::chrono::milliseconds limit);

 private:
  ChildProcess() = default;
  void DrainErrors();
  void KillAndReap();

  int pid_ = -1;
  int input_ = -1;   // our end of its standard input (a stream socket: no SIGPIPE)
  int errors_ = -1;  // our end of its standard error
  int pidfd_ = -1;   // a descriptor that becomes readable when it ends, when the kernel has them
  bool reaped_ = false;
  std::string error_tail_;
};

}  // namespace letterdove::platform
