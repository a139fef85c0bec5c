// CheckSubmission: whether a form's post may go on to be mailed: the honeypot first, then the
// client's and the node's budget, kept in the component's folder.
#pragma once

#include <string>
#include <string_view>

#include "letterdove/results.h"
#include "platform/clock.h"

namespace letterdove::guard {

struct SubmissionFacts {
  bool trapped = false;             // the honeypot field holds a value
  std::string_view remote_addr;     // REMOTE_ADDR
  std::string_view forwarded_for;   // X-Forwarded-For (HTTP_X_FORWARDED_FOR)
  std::string_view trusted_proxies; // TrustedProxies
  std::string_view rate_limit;      // RateLimit (already checked by IsRateLimit)
  std::string state_path;           // the budget's state file; empty: the folder is unusable
  int lock_wait_seconds = 180;      // TimeOutSpan
};

// Whether `text` is a RateLimit a page may set ("" turns the budget off).
bool IsRateLimit(std::string_view text);

// Counts the post and answers kTrapped, kOverAddress, kOverNode or kAllowed, in that order of
// precedence. With no budget nothing is counted. A budget whose state file cannot be used
// answers kOverNode: a page that asked for a budget never mails past one it cannot keep.
SubmissionCheck CheckSubmission(const SubmissionFacts& facts, const platform::Clock& clock);

}  // namespace letterdove::guard
