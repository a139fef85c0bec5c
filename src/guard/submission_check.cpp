/*
 * Turns the facts of one post into a verdict by parsing the limit, deriving the client's key and
 * counting the post in the state file. Without a limit the trap alone decides.
 */
#include "guard/submission_check.h"

#include "guard/client_address.h"
#include "guard/submission_budget.h"

namespace letterdove::guard {

bool IsRateLimit(std::string_view text) { return ParseRateLimit(text).has_value(); }

SubmissionCheck CheckSubmission(const SubmissionFacts& facts, const platform::Clock& clock) {
  const std::optional<RateLimit> limit = ParseRateLimit(facts.rate_limit);
  if (!limit || limit->Off()) {
    return facts.trapped ? SubmissionCheck::kTrapped : SubmissionCheck::kAllowed;
  }
  const std::string client = ClientKey(facts.remote_addr, facts.forwarded_for,
                                       ParseTrustedProxies(facts.trusted_proxies));
  const BudgetOutcome outcome =
      facts.state_path.empty()
          ? BudgetOutcome::kUnavailable
          : CountInFile(facts.state_path, *limit, client, clock, !facts.trapped,
                        facts.lock_wait_seconds);
  // Answered only after the count, so a trapped post still uses up its client's budget, while
  // `!facts.trapped` above keeps it out of the node's.
  if (facts.trapped) return SubmissionCheck::kTrapped;
  switch (outcome) {
    case BudgetOutcome::kAllowed: return SubmissionCheck::kAllowed;
    case BudgetOutcome::kOverAddress: return SubmissionCheck::kOverAddress;
    case BudgetOutcome::kOverNode:
    case BudgetOutcome::kUnavailable: break;
  }
  return SubmissionCheck::kOverNode;
}

}  // namespace letterdove::guard
