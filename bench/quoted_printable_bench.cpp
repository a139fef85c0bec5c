// Measures quoted-printable encoding of a large 8-bit text: QuotedPrintableSink beside Perl's
// MIME::QuotedPrint (its XS encoder) and a plain copy of the same bytes (the floor), rounds
// interleaved, best of each. Two texts: German prose (a few bytes above 127) and Russian prose
// (most letters two bytes above 127), both UTF-8.
//
// Usage: letterdove_qp_bench [MiB]   (default 64)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "compose/quoted_printable.h"

namespace {

constexpr int kRounds = 7;

// Counts the encoded bytes without storing them, so the encoder's time includes no output buffer.
class CountingSink final : public letterdove::compose::ByteSink {
 public:
  bool Write(std::string_view bytes) override {
    count_ += bytes.size();
    return true;
  }
  size_t count_ = 0;
};

// Repeats the paragraph and cuts the result to exactly `size` bytes; the cut may fall inside a
// character. The paragraph must not be empty, or the loop would never end. The extra room reserved
// covers the last paragraph's overshoot, so the text is not reallocated.
std::string Text(std::string_view paragraph, size_t size) {
  std::string text;
  text.reserve(size + paragraph.size());
  while (text.size() < size) text.append(paragraph);
  text.resize(size);
  return text;
}

double Seconds(auto&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Perl's encoder on the file, timed inside perl so that start-up and reading are left out.
double PerlSeconds(const std::string& path) {
  // Undefining $/ makes perl read the file in one piece, and CRLF is passed as the line ending.
  // Perl's errors are dropped, so a missing module shows only as output without a number.
  const std::string command =
      "perl -MMIME::QuotedPrint -MTime::HiRes=time -e 'local $/; open my $f, \"<:raw\", $ARGV[0] "
      "or die; my $t = <$f>; my $s = time; my $q = encode_qp($t, \"\\r\\n\"); "
      "printf \"%.6f\\n\", time - $s' '" + path + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  double seconds = -1;
  // No number means that perl or the module is missing; -1 tells main to skip the result.
  if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
  ::pclose(pipe);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const size_t size = mib << 20;
  // Both texts are built before any timing. Their literals are split after \x9f because the letter
  // e that follows is a hexadecimal digit and would be read as part of the escape.
  struct Sample {
    const char* name;
    std::string text;
  } samples[] = {
      {"German", Text("Sehr geehrte Frau M\xc3\xbcller, vielen Dank f\xc3\xbcr Ihre Bestellung. "
                      "Die Lieferung erfolgt in K\xc3\xbcrze; Gr\xc3\xb6\xc3\x9f" "e und "
                      "Ma\xc3\x9f" "e stehen in der Anlage.\r\n", size)},
      {"Russian", Text("\xd0\x97\xd0\xb4\xd1\x80\xd0\xb0\xd0\xb2\xd1\x81\xd1\x82\xd0\xb2\xd1\x83"
                       "\xd0\xb9\xd1\x82\xd0\xb5, \xd0\xb2\xd0\xb0\xd1\x88 \xd0\xb7\xd0\xb0"
                       "\xd0\xba\xd0\xb0\xd0\xb7 1234 \xd0\xbe\xd1\x82\xd0\xbf\xd1\x80\xd0\xb0"
                       "\xd0\xb2\xd0\xbb\xd0\xb5\xd0\xbd \xd1\x81\xd0\xb5\xd0\xb3\xd0\xbe"
                       "\xd0\xb4\xd0\xbd\xd1\x8f.\r\n", size)},
  };
  std::printf("quoted-printable of %zu MiB of UTF-8 text, best of %d interleaved rounds, one core\n",
              mib, kRounds);
  for (Sample& sample : samples) {
    size_t eight_bit = 0;
    // The cast is needed where char is signed: there a byte such as 0xC3 is negative and would
    // never exceed 127.
    for (const char c : sample.text) eight_bit += static_cast<unsigned char>(c) > 127;
    const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                             "/letterdove-qp-bench.txt";
    // Only perl reads this file; the other two measurements work on the text in memory.
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(sample.text.data(), 1, size, out) != size || std::fclose(out)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    // The vector fills itself with zeros here, so its pages are already mapped when memcpy is
    // timed.
    std::vector<char> copy(size);
    double ours = 1e9, perl = 1e9, floor = 1e9;
    size_t encoded = 0;
    // Taking turns within a round spreads a slow spell of the machine over all three instead of
    // one.
    for (int round = 0; round < kRounds; ++round) {
      ours = std::min(ours, Seconds([&] {
        CountingSink sink;
        letterdove::compose::QuotedPrintableSink encoder(sink);
        if (!encoder.Write(sample.text) || !encoder.Finish()) std::exit(1);
        // The text is the same in each round, so the last count stands for all of them.
        encoded = sink.count_;
      }));
      const double p = PerlSeconds(path);
      // Leaves out -1 as well as a time that printed as zero, which would make the rate infinite.
      if (p > 0) perl = std::min(perl, p);
      floor = std::min(floor, Seconds([&] {
        std::memcpy(copy.data(), sample.text.data(), size);
        // Tells the compiler that the copy's memory may be read here, so it cannot drop a memcpy
        // whose result is otherwise unused.
        asm volatile("" : : "r"(copy.data()) : "memory");
      }));
    }
    std::remove(path.c_str());
    const double gb = static_cast<double>(size) / 1e9;
    std::printf("%-8s (%4.1f%% bytes above 127, encoded %.1f MiB)\n", sample.name,
                100.0 * static_cast<double>(eight_bit) / static_cast<double>(size),
                static_cast<double>(encoded) / (1 << 20));
    std::printf("  QuotedPrintableSink     %7.3f s  %5.2f GB/s\n", ours, gb / ours);
    // Still 1e9 when perl gave no usable time in any round.
    if (perl < 1e9) {
      std::printf("  Perl encode_qp (XS)     %7.3f s  %5.2f GB/s\n", perl, gb / perl);
    } else {
      std::printf("  Perl encode_qp          not available\n");
    }
    std::printf("  memcpy (floor)          %7.3f s  %5.2f GB/s\n", floor, gb / floor);
  }
  return 0;
}
