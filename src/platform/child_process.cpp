/*
 * Runs a program with its input fed from the caller and its error output collected, under time
 * limits. Start sets up the descriptors and spawns the child, Write feeds it as often as needed,
 * and Finish closes the input and collects the exit status; it is to be called once, after the
 * last Write. Write and Finish both drain the error output while they wait, so a full pipe does
 * not hold up the child. `reaped_` records that the process id must no longer be signalled, and
 * the destructor kills and reaps a child that Finish has not dealt with.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace letterdove::platform {
namespace {

// Only the end of what the child writes to its standard error is kept: its last line is what
// callers show, and a chatty child must not grow the caller's memory.
constexpr size_t kErrorTailBytes = 8 * 1024;
// Without a process descriptor the end of the child is looked for this often.
constexpr std::chrono::milliseconds kExitPollStep{5};

// Setting the descriptor to -1 makes a second call harmless and marks it as closed for the tests
// elsewhere.
void CloseQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int MillisecondsUntil(std::chrono::steady_clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      until - std::chrono::steady_clock::now());
  // Never negative, since poll would take that as waiting without end. A rest below one
  // millisecond becomes 0, which the callers treat as time run out. The upper bound keeps a long
  // limit within an int.
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

// Returns -1 when the kernel or the headers lack process descriptors; Finish then looks for the
// end of the child at short intervals.
int OpenProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    static_cast<void>(::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC));
    return static_cast<int>(fd);
  }
#endif
  return -1;
}

// The last non-empty line of `text`, its control bytes left out.
std::string LastLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  // The line ends at the back are gone by now, so this finds the break before the last line:
  // "warn\nfatal: x\r\n" gives "fatal: x".
  const size_t start = text.find_last_of("\r\n");
  if (start != std::string_view::npos) text.remove_prefix(start + 1);
  std::string line;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) line += c;
  }
  return line;
}

// The file actions and attributes of a spawn, released on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  // The destroy calls may only be made on objects whose init succeeded, which these two flags
  // record.
  bool actions_made = false;
  bool attributes_made = false;
  ~SpawnSetup() {
    if (actions_made) posix_spawn_file_actions_destroy(&actions);
    if (attributes_made) posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program,
                                                  const std::vector<std::string>& arguments,
                                                  std::string& why) {
  if (program.empty() || program.find('\0') != std::string::npos || arguments.empty()) {
    why = "no program to start";
    return nullptr;
  }
  for (const std::string& argument : arguments) {
    // The child receives C strings, so a NUL would silently cut the argument short.
    if (argument.find('\0') != std::string::npos) {
      why = "an argument holds a NUL byte";
      return nullptr;
    }
  }
  // The object is made before the descriptors, so that once it holds them each early return closes
  // them through its destructor.
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  int input[2] = {-1, -1};
  int errors[2] = {-1, -1};
  // A stream socket rather than a pipe for the input: a child that ends early makes the send
  // fail with EPIPE (MSG_NOSIGNAL), never raise SIGPIPE in the caller's process.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0 ||
      ::pipe2(errors, O_CLOEXEC) != 0) {
    // The text is built before the descriptors are closed, because closing may change errno.
    why = std::string("no descriptors for the program: ") + std::strerror(errno);
    for (int* fd : {&input[0], &input[1], &errors[0], &errors[1]}) CloseQuietly(*fd);
    return nullptr;
  }
  child->input_ = input[0];
  child->errors_ = errors[0];
  SpawnSetup setup;
  // `failed` keeps the first error number; each later step runs only while it is 0, so the spawn
  // is reached only with a complete setup.
  int failed = posix_spawn_file_actions_init(&setup.actions);
  setup.actions_made = failed == 0;
  if (failed == 0) failed = posix_spawnattr_init(&setup.attributes);
  setup.attributes_made = setup.actions_made && failed == 0;
  // The socket and pipe ends are close-on-exec, but their duplicates at 0 and 2 are not, so only
  // these stay open in the program.
  if (failed == 0) failed = posix_spawn_file_actions_adddup2(&setup.actions, input[1], 0);
  if (failed == 0) {
    failed = posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (failed == 0) failed = posix_spawn_file_actions_adddup2(&setup.actions, errors[1], 2);
  // Whatever the caller holds open without close-on-exec (a listening socket, a log) stays
  // with the caller.
  if (failed == 0) failed = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  sigset_t none;
  sigset_t every;
  sigemptyset(&none);
  sigfillset(&every);
  // The dispositions of SIGKILL and SIGSTOP cannot be changed, so they are left out of the set to
  // be reset.
  sigdelset(&every, SIGKILL);
  sigdelset(&every, SIGSTOP);
  if (failed == 0) failed = posix_spawnattr_setsigmask(&setup.attributes, &none);
  if (failed == 0) failed = posix_spawnattr_setsigdefault(&setup.attributes, &every);
  // Group 0 means a new group with the child's own process id as its number; KillAndReap relies on
  // this when it signals -pid_.
  if (failed == 0) failed = posix_spawnattr_setpgroup(&setup.attributes, 0);
  if (failed == 0) {
    failed = posix_spawnattr_setflags(
        &setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  // The pointers lead into the strings of `arguments`, which must stay unchanged until the spawn
  // returns. posix_spawn does not write through them, despite the type.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (failed == 0) {
    failed = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                         environ);
  }
  // The child has its own copies. If the caller kept these ends open, the error pipe would never
  // report its end, and writing to a child that has ended would not fail.
  CloseQuietly(input[1]);
  CloseQuietly(errors[1]);
  if (failed != 0) {
    why = "the program " + program + " could not be started: " + std::strerror(failed);
    return nullptr;  // the destructor closes our ends; there is no child to reap
  }
  child->pid_ = pid;
  // Opened while the child is not yet reaped, so its process id cannot have passed to another
  // process.
  child->pidfd_ = OpenProcessDescriptor(pid);
  // DrainErrors reads until nothing is left, which would block on an ordinary descriptor while the
  // child runs.
  static_cast<void>(::fcntl(child->errors_, F_SETFL, O_NONBLOCK));
  return child;
}

ChildProcess::~ChildProcess() {
  // Once reaped, the process id may belong to another process, so it must not be signalled again.
  if (pid_ > 0 && !reaped_) KillAndReap();
  CloseQuietly(input_);
  CloseQuietly(errors_);
  CloseQuietly(pidfd_);
}

void ChildProcess::DrainErrors() {
  char buffer[4096];
  while (errors_ >= 0) {
    const ssize_t got = ::read(errors_, buffer, sizeof buffer);
    if (got > 0) {
      error_tail_.append(buffer, static_cast<size_t>(got));
      // With 8192 bytes kept and 4096 more read, the oldest 4096 are dropped.
      if (error_tail_.size() > kErrorTailBytes) {
        error_tail_.erase(0, error_tail_.size() - kErrorTailBytes);
      }
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 means that no writer is left. Closing then sets `errors_` to -1, which takes it
    // out of the later polls; "nothing there yet" keeps it open.
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) CloseQuietly(errors_);
    return;
  }
}

bool ChildProcess::Write(std::string_view bytes, std::chrono::milliseconds stall) {
  if (input_ < 0) return false;
  auto until = std::chrono::steady_clock::now() + stall;
  while (!bytes.empty()) {
    const ssize_t sent = ::send(input_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<size_t>(sent));
      // Each piece taken starts the time anew, so `stall` limits the silence between two pieces
      // and not the whole write. With 30 seconds, a child that takes something every 20 is never
      // given up.
      until = std::chrono::steady_clock::now() + stall;
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd waits[2] = {{input_, POLLOUT, 0}, {errors_, POLLIN, 0}};
    const int count = errors_ >= 0 ? 2 : 1;
    const int timeout = MillisecondsUntil(until);
    if (timeout == 0) return false;
    const int ready = ::poll(waits, count, timeout);
    if (ready < 0 && errno != EINTR) return false;
    // Any event counts, a hang-up included: DrainErrors then closes the descriptor, which would
    // otherwise wake each following poll at once.
    if (count == 2 && waits[1].revents != 0) DrainErrors();
  }
  return true;
}

ChildOutcome ChildProcess::Finish(std::chrono::milliseconds limit) {
  ChildOutcome outcome;
  // A program that reads up to the end of its input would not end before this.
  CloseQuietly(input_);
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    // Asked before the time is checked, so a child that has already ended is collected even when
    // the limit is 0.
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) break;
    if (ended < 0 && errno != EINTR) {
      reaped_ = true;  // nothing to reap: SIGCHLD is ignored and the system took it
      outcome.kind = ChildOutcome::Kind::kLost;
      DrainErrors();
      outcome.last_error_line = LastLine(error_tail_);
      return outcome;
    }
    const int timeout = MillisecondsUntil(until);
    if (timeout == 0) {
      KillAndReap();
      DrainErrors();
      outcome.kind = ChildOutcome::Kind::kTimedOut;
      outcome.last_error_line = LastLine(error_tail_);
      return outcome;
    }
    pollfd waits[2];
    int count = 0;
    // The error pipe goes first, so while it is open it is waits[0], which the test after the poll
    // relies on.
    if (errors_ >= 0) waits[count++] = {errors_, POLLIN, 0};
    if (pidfd_ >= 0) waits[count++] = {pidfd_, POLLIN, 0};
    // A process descriptor wakes the poll when the child ends, so the whole remaining time can be
    // waited at once. Without one, the wait is cut into steps of at most 5 milliseconds.
    const int step = pidfd_ >= 0 ? timeout
                                 : std::min(timeout, static_cast<int>(kExitPollStep.count()));
    if (count == 0) {
      ::usleep(static_cast<useconds_t>(step) * 1000);
    } else if (::poll(waits, count, step) > 0 && errors_ >= 0 && waits[0].revents != 0) {
      DrainErrors();
    }
  }
  reaped_ = true;
  // Collects what the child wrote just before its end. A helper that still holds the pipe open
  // cannot block this, since the read does not wait.
  DrainErrors();
  outcome.last_error_line = LastLine(error_tail_);
  if (WIFEXITED(status)) {
    outcome.kind = ChildOutcome::Kind::kExited;
    outcome.exit_status = WEXITSTATUS(status);
  } else {
    outcome.kind = ChildOutcome::Kind::kSignalled;
    outcome.exit_status = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return outcome;
}

void ChildProcess::KillAndReap() {
  // The whole group: a mail program that forked a helper (Postfix's postdrop) ends with it.
  static_cast<void>(::kill(-pid_, SIGKILL));
  // Reaches the child even if it has moved itself to another group.
  static_cast<void>(::kill(pid_, SIGKILL));
  int status = 0;
  // Waits without a time limit, as SIGKILL can be neither caught nor ignored; only an interrupted
  // wait is repeated.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

}  // namespace letterdove::platform
