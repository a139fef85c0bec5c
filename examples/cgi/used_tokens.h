// Each form token answers one post: the first post with a token claims it and keeps the response
// it answered; a second post with the same token (a double click, a reload, the back button)
// gets that response again and mails nothing. The records lie in a folder of their own inside
// the component's private folder and go once their token has expired:
//   <folder>/<sha256 of the token>.claim     made (O_EXCL) by the post that claims the token
//   <folder>/<sha256 of the token>.response  its answer: the whole CGI response
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace example {

class UsedTokens {
 public:
  enum class Claim { kClaimed, kTaken, kFailed };

  UsedTokens(std::string folder, int64_t lifetime_seconds)
      : folder_(std::move(folder)), lifetime_seconds_(lifetime_seconds) {}

  const std::string& folder() const { return folder_; }

  // kClaimed for the first post with `token`, kTaken when another post claimed it; kFailed
  // when no record can be made (`problem` says why). Records older than a token's life go first.
  Claim Take(const std::string& token, int64_t now, std::string& problem) const;

  // Keeps the claiming post's response for the posts after it; false (with `problem`) when it
  // cannot be written.
  bool Keep(const std::string& token, const std::string& response, std::string& problem) const;

  // The response the claiming post kept, waited for up to `wait_seconds` while it still sends;
  // nothing when it has not answered by then.
  std::optional<std::string> Answer(const std::string& token, int64_t wait_seconds) const;

 private:
  std::string PathOf(const std::string& token, const char* suffix) const;
  void ForgetExpired(int64_t now) const;

  std::string folder_;
  int64_t lifetime_seconds_;
};

}  // namespace example
