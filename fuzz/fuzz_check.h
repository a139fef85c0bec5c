// What the fuzz targets share: a check that ends the run where a property fails, and the
// scratch folder a target works in.
#pragma once

#include <cstdlib>
#include <string>

namespace fuzz {

// Aborts, which the fuzzer reports with the input, when `condition` does not hold.
inline void Check(bool condition) {
  if (!condition) std::abort();
}

// A new folder "<prefix>-XXXXXX" under $TMPDIR when set, else /tmp: the fuzzer ends by exit()
// or a crash, with no chance to clean up after itself, so the caller removes what a run leaves
// there.
inline std::string ScratchFolder(const char* prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  Check(::mkdtemp(pattern.data()) != nullptr);
  return pattern;
}

}  // namespace fuzz
