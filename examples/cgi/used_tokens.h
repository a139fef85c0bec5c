// Each form token answers one post: the first post with a token claims it and keeps the answer
// it gave; a second post with the same token (a double click, a reload) gets that answer again
// and mails nothing. The records lie in a folder of the component's private folder, named by
// the token's SHA-256, and go once their token has expired:
//   <folder>/<sha256>.claim   made with O_EXCL by the post that claims the token
//   <folder>/<sha256>.response  its whole answer, written once it is known
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace example {

class UsedTokens {
 public:
  UsedTokens(std::string folder, int64_t lifetime_seconds)
      : folder_(std::move(folder)), lifetime_(lifetime_seconds) {}

  // True for the first post with `token`; false when another post claimed it (or the claim
  // could not be made: the token is then not used a second time either).
  bool Claim(const std::string& token, int64_t now);
  // Keeps the claiming post's whole answer for the posts after it.
  void Keep(const std::string& token, const std::string& answer);
  // The answer the claiming post kept, waited for up to `wait_seconds` while it still sends.
  std::optional<std::string> Answer(const std::string& token, int wait_seconds);

 private:
  std::string Path(const std::string& token, const char* suffix) const;
  void ForgetExpired(int64_t now);

  std::string folder_;
  int64_t lifetime_;
};

}  // namespace example
