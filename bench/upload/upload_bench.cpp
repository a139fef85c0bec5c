// The upload benchmark: a 256 MiB body with three fields and one file, taken in through the
// component and an in-memory page context, beside the I/O floor of the same machine (the
// body written to a spool file and read back), the parse alone, the peak memory the intake
// adds, and the same body parsed by busboy and by python3-multipart.
// Usage: upload_bench [MiB]   (default 256)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "component/mail_engine.h"
#include "letterdove/letterdove.h"
#include "letterdove/memory_context.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "upload/multipart_parser.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 3;
const std::string kBoundary = "----LetterdoveBench7MA4YWxkTrZu0gWq3s9";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Body(size_t total) {
  std::string head;
  for (const char* name : {"name", "email", "comment"}) {
    head += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name +
            "\"\r\n\r\nsome text for " + name + "\r\n";
  }
  head += "--" + kBoundary +
          "\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"big.bin\"\r\n"
          "Content-Type: application/octet-stream\r\n\r\n";
  const std::string tail = "\r\n--" + kBoundary + "--\r\n";
  std::string body(total, '\0');
  std::copy(head.begin(), head.end(), body.begin());
  uint64_t state = 0x9E3779B97F4A7C15u;
  for (size_t at = head.size(); at + 8 <= total - tail.size(); at += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::copy_n(reinterpret_cast<const char*>(&state), 8, body.begin() + at);
  }
  std::copy(tail.begin(), tail.end(), body.end() - tail.size());
  return body;
}

long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::atol(line.c_str() + std::string(field).size());
  }
  return -1;
}

// The floor the intake cannot beat: the body through a spool file in the component's folder.
double IoFloor(const std::string& body) {
  const std::string path = letterdove::platform::JoinPath(
      letterdove::platform::ComponentFolder(), "upload-bench-floor.tmp");
  const auto started = Clock::now();
  {
    letterdove::platform::File file = letterdove::platform::File::CreateExclusive(path).file;
    for (size_t at = 0; at < body.size(); at += 100000) {
      if (!file.WriteAll(body.data() + at, std::min<size_t>(100000, body.size() - at)))
        std::abort();
    }
    if (!file.Rewind()) std::abort();
    auto back = std::make_unique_for_overwrite<char[]>(body.size());
    if (file.ReadFull(back.get(), body.size()) != static_cast<long long>(body.size())) std::abort();
  }
  (void)letterdove::platform::DeleteFile(path);
  return Seconds(Clock::now() - started);
}

struct Intake {
  double seconds;
  long added_kib;
};

Intake TakeIn(const std::string& body) {
  letterdove::MemoryContext context(
      {{"REQUEST_METHOD", "POST"},
       {"CONTENT_TYPE", "multipart/form-data; boundary=" + kBoundary}},
      body);
  letterdove::CLetterdove ld;
  std::ofstream("/proc/self/clear_refs") << "5";  // start the peak afresh
  const long before = StatusKiB("VmRSS:");
  const auto started = Clock::now();
  if (ld.OnStartPage(&context) != letterdove::status::kOk) std::abort();
  const double seconds = Seconds(Clock::now() - started);
  const long peak = StatusKiB("VmHWM:");
  if (ld.GetValue("email") != "some text for email" || ld.GetFileSize("upload") <= 0) {
    std::fprintf(stderr, "the intake lost the upload\n");
    std::exit(1);
  }
  ld.OnEndPage();
  return {seconds, peak - before};
}

double ParseAlone(const std::string& body) {
  std::vector<letterdove::FormEntry> entries;
  const auto started = Clock::now();
  letterdove::upload::ParseMultipartBody(body, "--" + kBoundary, entries);
  const double seconds = Seconds(Clock::now() - started);
  if (entries.size() != 4) std::abort();
  return seconds;
}

// A peer's parse time in seconds, or a negative value when it cannot run here.
double Peer(const std::string& command) {
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return -1;
  double seconds = -1;
  unsigned long long bytes = 0;
  if (std::fscanf(out, "%lf %llu", &seconds, &bytes) != 2) seconds = -1;
  return ::pclose(out) == 0 ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const std::string body = Body(mib << 20);
  const double gb = static_cast<double>(body.size()) / 1e9;

  double floor = 1e9, intake = 1e9, parse = 1e9;
  long added = 0;
  for (int round = 0; round < kRounds; ++round) {
    floor = std::min(floor, IoFloor(body));
    const Intake taken = TakeIn(body);
    intake = std::min(intake, taken.seconds);
    added = std::max(added, taken.added_kib);
    parse = std::min(parse, ParseAlone(body));
  }

  const std::string body_file =
      letterdove::platform::JoinPath(letterdove::platform::TemporaryFolder(),
                                     "letterdove-bench-body-" + std::to_string(::getpid()));
  std::ofstream(body_file, std::ios::binary)
      .write(body.data(), static_cast<std::streamsize>(body.size()));
  const std::string here = LETTERDOVE_BENCH_DIR;
  const double busboy = Peer("node '" + here + "/busboy_parse.js' '" + body_file +
                             "' 'multipart/form-data; boundary=" + kBoundary + "'");
  const double python = Peer("/usr/bin/python3 '" + here + "/python_multipart_parse.py' '" +
                             body_file + "' '" + kBoundary + "'");
  std::remove(body_file.c_str());

  std::printf("body                  %zu bytes (%zu MiB), three fields and one file\n", body.size(),
              mib);
  std::printf("I/O floor             %.3f s (spool file written and read back)\n", floor);
  std::printf("intake (OnStartPage)  %.3f s = %.2f x the I/O floor (target <= 1.3)\n", intake,
              intake / floor);
  std::printf("parse alone           %.4f s = %.2f GB/s (target >= 2)\n", parse, gb / parse);
  std::printf("peak memory added     %.1f MiB = body + %.1f MiB (target <= body + 16 MiB)\n",
              added / 1024.0, added / 1024.0 - static_cast<double>(body.size()) / (1 << 20));
  if (busboy > 0) {
    std::printf("busboy parse          %.3f s = %.1f x our parse\n", busboy, busboy / parse);
  } else {
    std::printf("busboy parse          not run (npm ci in bench/upload)\n");
  }
  if (python > 0) {
    std::printf("python3-multipart     %.3f s = %.1f x our parse\n", python, python / parse);
  } else {
    std::printf("python3-multipart     not run (apt-get install python3-multipart)\n");
  }
  return 0;
}
