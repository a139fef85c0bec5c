// The component's side of the upload benchmark (bench/upload/run.py drives it): a CGI program
// that takes the request from its environment and standard input, as a page under a web server
// does, and prints one line of JSON with what it measured.
//   upload_bench save FOLDER     OnStartPage, then AttachFile("upload", FOLDER)
//   upload_bench fields COUNT    OnStartPage, then GetValue of the fields p0 .. pCOUNT-1
//   upload_bench form COUNT      OnStartPage, then GetValue of p0 .. pCOUNT-1, their bytes added
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "letterdove/cgi_context.h"
#include "letterdove/letterdove.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// A field of /proc/self/status in KiB (RssAnon: the anonymous memory now; the mapped spool is
// file memory and does not count).
long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: upload_bench save FOLDER | fields COUNT | form COUNT\n");
    return 64;
  }
  const std::string mode = argv[1];
  letterdove::CLetterdove ld;
  letterdove::CgiContext context;
  if (const char* parts = std::getenv("BENCH_MAX_PARTS")) ld.put_MaxParts(std::atoi(parts));
  const long anon_before = StatusKiB("RssAnon:");
  const auto started = Clock::now();
  const int32_t started_page = ld.OnStartPage(&context);
  const double intake = Seconds(started);
  const long anon_taken = StatusKiB("RssAnon:");
  const int status = started_page == 0 ? ld.get_UploadStatus() : -1;

  if (mode == "save") {
    const auto saving = Clock::now();
    const int attached = ld.AttachFile("upload", argv[2]);
    const double save = Seconds(saving);
    std::printf("{\"status\": %d, \"attach\": %d, \"intake_s\": %.4f, \"save_s\": %.4f, "
                "\"anon_before_kib\": %ld, \"anon_after_kib\": %ld, \"file_size\": %d}\n",
                status, attached, intake, save, anon_before, StatusKiB("RssAnon:"),
                ld.GetFileSize("upload"));
    ld.OnEndPage();
    return attached == 0 ? 0 : 1;
  }
  const long count = std::atol(argv[2]);
  if (mode == "form") {
    const auto reading = Clock::now();
    size_t bytes = 0;
    for (long i = 0; i < count; ++i) bytes += ld.GetValue("p" + std::to_string(i)).size();
    const double read = Seconds(reading);
    std::printf("{\"status\": %d, \"intake_s\": %.4f, \"read_all_s\": %.4f, "
                "\"value_bytes\": %zu}\n",
                status, intake, read, bytes);
    ld.OnEndPage();
    return 0;
  }
  long found = 0;
  const auto reading = Clock::now();
  for (long i = 0; i < count; ++i) {
    found += ld.GetValue("p" + std::to_string(i)) == "v" + std::to_string(i) ? 1 : 0;
  }
  const double read = Seconds(reading);
  std::printf("{\"status\": %d, \"intake_s\": %.4f, \"read_all_s\": %.4f, \"found\": %ld, "
              "\"anon_before_kib\": %ld, \"anon_taken_kib\": %ld}\n",
              status, intake, read, found, anon_before, anon_taken);
  ld.OnEndPage();
  return 0;
}
