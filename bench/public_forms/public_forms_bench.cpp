// The component's side of the public-forms benchmark (bench/public_forms/run.py runs it):
//   public_forms_bench policy ROUNDS FILE...   the type check of each file (libmagic and the
//                                              policy), median microseconds over ROUNDS
//   public_forms_bench scan SCANNER FILE        one zINSTREAM scan of FILE, its seconds
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_mapping.h"
#include "platform/files.h"
#include "platform/media_type_database.h"
#include "platform/tcp_client.h"
#include "upload/file_policy.h"
#include "upload/virus_scan.h"

namespace {

using Clock = std::chrono::steady_clock;

// Opens and sizes the file, then maps it. A file that does not open gets size -1 and the result is
// false without a call to Map; an empty file still reaches Map with size 0. The caller owns both
// objects and keeps them alive while it uses the bytes.
bool MapFile(const char* path, letterdove::platform::File& file,
             letterdove::platform::FileMapping& mapping) {
  file = letterdove::platform::File::OpenForReading(path);
  const long long size = file.IsOpen() ? file.Size() : -1;
  return size >= 0 && mapping.Map(file, static_cast<size_t>(size));
}

// Takes what follows the last dot, without the dot: "a.tar.gz" gives "gz", and a path with no dot
// gives an empty string.
std::string Extension(const std::string& path) {
  const size_t dot = path.rfind('.');
  return dot == std::string::npos ? "" : path.substr(dot + 1);
}

int Policy(int rounds, int count, char** paths) {
  using namespace letterdove;
  // The first check loads the magic database: once per process, reported on its own.
  const auto load_start = Clock::now();
  (void)platform::DetectFileType("warm-up");
  (void)platform::SystemMediaTypes();
  const double load_ms =
      std::chrono::duration<double, std::milli>(Clock::now() - load_start).count();
  std::printf("{\"load_ms\": %.3f, \"files\": [", load_ms);
  for (int i = 0; i < count; ++i) {
    platform::File file;
    platform::FileMapping mapping;
    if (!MapFile(paths[i], file, mapping)) return 1;
    const std::string path = paths[i];
    // The list holds just the file's own extension, so each file is judged against the type its
    // name claims.
    const std::vector<std::string> allowed = {Extension(path)};
    std::vector<double> micros;
    upload::PolicyVerdict verdict;
    for (int round = 0; round < rounds; ++round) {
      const auto start = Clock::now();
      // The mapping was made before the clock started, so a round times the judgement and the
      // SystemMediaTypes call, not the opening of the file. The verdict of the last round is the
      // one printed.
      verdict = upload::JudgeFile(path, mapping.Bytes(), allowed, platform::SystemMediaTypes());
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    // Sorting puts the median at index size / 2 and the maximum at the back: 5 rounds read index
    // 2, and 4 rounds also read index 2, the upper of the two middle values.
    std::sort(micros.begin(), micros.end());
    std::printf("%s{\"file\": \"%s\", \"bytes\": %zu, \"type\": \"%s\", \"allowed\": %s, "
                "\"median_us\": %.1f, \"max_us\": %.1f}",
                i == 0 ? "" : ", ", path.c_str(), mapping.Bytes().size(), verdict.detected.c_str(),
                verdict.allowed ? "true" : "false", micros[micros.size() / 2], micros.back());
  }
  std::printf("]}\n");
  return 0;
}

int Scan(const char* scanner, const char* path) {
  using namespace letterdove;
  platform::File file;
  platform::FileMapping mapping;
  if (!MapFile(path, file, mapping)) return 1;
  const auto sockets = platform::PosixSocketLayer();
  // The link gets a plain pointer to the socket layer, which `sockets` still owns, so `sockets`
  // has to outlive the scan.
  const upload::ScannerLink link{sockets.get(), std::make_shared<platform::SystemClock>(), 600};
  const auto start = Clock::now();
  const upload::ScanReport report = upload::ScanBytes(scanner, mapping.Bytes(), link);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("{\"seconds\": %.4f, \"verdict\": %d, \"detail\": \"%s\"}\n", seconds,
              static_cast<int>(report.verdict), report.detail.c_str());
  // Exit code 2 means no scan verdict was reached and 1 that the file could not be mapped. Every
  // other verdict exits 0, so the caller must read the printed verdict to learn the result.
  return report.verdict == upload::ScanVerdict::kUnscanned ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  // "policy 5 a b" has argc 5: two files, starting at argv + 3.
  if (mode == "policy" && argc > 3) return Policy(std::atoi(argv[2]), argc - 3, argv + 3);
  if (mode == "scan" && argc == 4) return Scan(argv[2], argv[3]);
  std::fprintf(stderr, "usage: %s policy ROUNDS FILE... | scan SCANNER FILE\n", argv[0]);
  // Differs from the 1 and 2 of the modes, so a wrong command line can be told from a failed run.
  return 64;
}
