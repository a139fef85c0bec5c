// A token endpoint's answer over arbitrary bytes: the HTTP framing (read after every piece, as
// the client does while it receives), the JSON reader over the body, and the cache file reader
// over the same bytes. None may crash or read outside its input; a complete answer's body is
// never longer than what arrived, and a JSON object read is read the same twice.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "mail/https_post.h"
#include "mail/json_reader.h"
#include "mail/token_cache.h"

namespace {

using fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  using letterdove::mail::HttpAnswer;
  // The answer as it arrives in pieces of 7 bytes, then closed.
  for (size_t arrived = 0;; arrived = std::min(size, arrived + 7)) {
    const bool closed = arrived == size;
    const HttpAnswer answer = letterdove::mail::ReadHttpAnswer(bytes.substr(0, arrived), closed);
    if (answer.state == HttpAnswer::State::kComplete) {
      Check(answer.body.View().size() <= arrived);
      Check(answer.status >= 200 && answer.status <= 999);
    }
    if (closed) break;
  }
  const auto object = letterdove::mail::ReadJsonObject(bytes);
  if (object) {
    const auto again = letterdove::mail::ReadJsonObject(bytes);
    Check(again && again->size() == object->size());
  }
  const std::string key(64, 'a');
  const auto cached = letterdove::mail::ReadCachedToken(bytes, key);
  if (cached) Check(letterdove::mail::IsUsableToken(cached->token.View()));
  return 0;
}
