// Measures the composer on a large attachment: EncodeFileBase64 beside coreutils'
// "base64 -w 76" on the same file, and a whole message with that file as its attachment,
// composed and stuffed into a sink that discards it. Each measurement runs in a child process
// so that its peak resident memory is its own.
//
// Usage: letterdove_compose_bench [MiB] [folder]   (defaults: 64, $TMPDIR or /tmp)
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "compose/base64.h"
#include "compose/dot_stuffing.h"
#include "compose/header_block.h"
#include "compose/message_composer.h"
#include "platform/clock.h"

namespace {

using letterdove::compose::ByteSink;

// The best round is reported because other load on the machine can only make a round slower.
constexpr int kRounds = 5;

// Accepts everything at almost no cost, so the time measured is that of the composer and the
// stuffer.
class DiscardingSink final : public ByteSink {
 public:
  bool Write(std::string_view) override { return true; }
};

// The steady clock never goes back, so a change of the system time cannot distort a round.
double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct ChildFigures {
  double best_seconds = 0;
  long peak_rss_kib = 0;
};

// Runs `work` kRounds times in a child; the child prints its best time through a pipe.
ChildFigures InChild(const std::function<double()>& work) {
  // Carries one raw double from the child; both ends are the same program, so no text form is
  // needed.
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  // The child starts with the parent's resident pages, and they count towards its peak; the idle
  // child in main shows how much that is.
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    double best = 1e9;
    for (int i = 0; i < kRounds; ++i) {
      const double s = work();
      if (s < best) best = s;
    }
    if (write(fds[1], &best, sizeof best) != sizeof best) _exit(1);
    // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent.
    _exit(0);
  }
  // Must come before the read: while the parent holds a write end, a child that dies without
  // writing would leave the read waiting forever.
  close(fds[1]);
  ChildFigures figures;
  if (read(fds[0], &figures.best_seconds, sizeof figures.best_seconds) !=
      sizeof figures.best_seconds) {
    // The child ended without a result, as when `work` calls exit.
    figures.best_seconds = -1;
  }
  close(fds[0]);
  int status = 0;
  struct rusage usage {};
  // wait4 reports the usage of this child alone, where RUSAGE_CHILDREN would give the largest peak
  // of all children so far. Linux counts ru_maxrss in KiB.
  wait4(pid, &status, 0, &usage);
  figures.peak_rss_kib = usage.ru_maxrss;
  return figures;
}

double CoreutilsBase64(const std::string& path) {
  // The time covers fork, exec and the start of the program as well as the encoding.
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0) _exit(127);
    execlp("base64", "base64", "-w", "76", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A missing program ends the child with 127 and so gives -1, which main leaves out of the best
  // time.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = argc > 2 ? argv[2] : (tmp != nullptr ? tmp : "/tmp");
  std::string templ = folder + "/letterdove-bench-XXXXXX";
  // mkdtemp replaces the X's in place, so `templ` is the folder's real name from here on.
  if (mkdtemp(templ.data()) == nullptr) {
    std::fprintf(stderr, "cannot make a folder in %s\n", folder.c_str());
    return 1;
  }
  const std::string path = templ + "/attachment.bin";
  const size_t size = mib << 20;
  {
    // The block frees this buffer before the first fork; otherwise each child would begin with the
    // whole file in its resident memory.
    std::vector<unsigned char> bytes(size);
    // A fixed seed gives the same file on every run.
    std::mt19937_64 random(42);
    // The size is a whole number of MiB, so steps of 8 leave no tail.
    for (size_t i = 0; i + 8 <= size; i += 8) {
      const uint64_t v = random();
      for (int b = 0; b < 8; ++b) bytes[i + b] = static_cast<unsigned char>(v >> (8 * b));
    }
    FILE* out = std::fopen(path.c_str(), "wb");
    // fclose is checked too, since the last buffered bytes may fail only there.
    if (out == nullptr || std::fwrite(bytes.data(), 1, size, out) != size || std::fclose(out)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  // Decimal units for the GB/s column: 64 MiB is 67108864 bytes, or about 0.067.
  const double gib = static_cast<double>(size) / 1e9;

  // The composed message first, before this process has touched large memory of its own.
  const std::vector<letterdove::platform::Attachment> attachments{{path, "attachment.bin", "bin"}};
  const ChildFigures compose = InChild([&] {
    letterdove::compose::MessageFields fields;
    fields.FromName = "Bench";
    fields.FromAddress = "bench@example.org";
    fields.RecipientAddress = "to@example.org";
    fields.Subject = "A large attachment";
    fields.PriorityText = "Normal";
    fields.Sensitivity = "Normal";
    fields.CharSet = "us-ascii";
    fields.MailData = "The file is attached.";
    fields.Attachments = attachments;
    const letterdove::platform::SystemClock clock;
    // The fields are filled in before the clock starts; the stamp, the stuffer and new buffers
    // belong to each timed round.
    return Seconds([&] {
      DiscardingSink socket;
      letterdove::compose::DotStuffingSink stuffer(socket);
      letterdove::compose::ComposeBuffers buffers;
      if (letterdove::compose::WriteMessage(
              fields, letterdove::compose::StampMessage(clock, fields.FromAddress), stuffer,
              buffers) != letterdove::compose::BodyResult::kWritten ||
          !stuffer.Flush()) {
        std::exit(1);
      }
    });
  });
  // Does no work, so its peak is the baseline to compare the other children with.
  const ChildFigures idle = InChild([] { return 0.0; });
  const ChildFigures encode = InChild([&] {
    return Seconds([&] {
      std::string text;
      if (letterdove::compose::EncodeFileBase64(path, text) !=
          letterdove::compose::FileEncodeResult::kDone) {
        std::exit(1);
      }
    });
  });
  // Stays at 1e9 when no run succeeds, which the report below takes as not available.
  double coreutils = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    const double s = CoreutilsBase64(path);
    if (s >= 0 && s < coreutils) coreutils = s;
  }
  // Printed beside the composer's peak: a peak well under it means the encoded attachment was not
  // held in memory whole.
  const double encoded_mib =
      static_cast<double>(letterdove::compose::Base64LinesLength(size)) / (1 << 20);

  std::printf("file: %zu MiB of random bytes, best of %d runs, one core\n", mib, kRounds);
  std::printf("EncodeFileBase64      %7.3f s  %5.2f GB/s  peak RSS %6.1f MiB\n",
              encode.best_seconds, gib / encode.best_seconds, encode.peak_rss_kib / 1024.0);
  if (coreutils < 1e9) {
    std::printf("base64 -w 76          %7.3f s  %5.2f GB/s\n", coreutils, gib / coreutils);
  } else {
    std::printf("base64 -w 76          not available\n");
  }
  std::printf("compose + stuff       %7.3f s  %5.2f GB/s  peak RSS %6.1f MiB "
              "(idle child %.1f MiB; encoded attachment %.1f MiB)\n",
              compose.best_seconds, gib / compose.best_seconds, compose.peak_rss_kib / 1024.0,
              idle.peak_rss_kib / 1024.0, encoded_mib);
  // The file goes first, because rmdir removes only an empty folder.
  unlink(path.c_str());
  rmdir(templ.c_str());
  return 0;
}
