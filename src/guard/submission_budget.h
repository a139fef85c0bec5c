// The abuse budget a node's pages share: at most N submissions per client in any W seconds
// and at most M per node in any V seconds, on sliding windows. The state lies in one small
// file that every process of the node reads and replaces under its lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace letterdove::guard {

struct Window {
  int64_t count = 0;    // 0: no limit
  int64_t seconds = 0;
};

struct RateLimit {
  Window per_address;
  Window per_node;
  bool Off() const { return per_address.count == 0 && per_node.count == 0; }
};

// "3/300,30/60", "3/300" or ",30/60" (blanks ignored); nothing for another text. Counts and
// seconds are whole numbers from 1.
std::optional<RateLimit> ParseRateLimit(std::string_view text);

enum class BudgetAnswer { kAllowed, kOverAddress, kOverNode };

// The times of the submissions that count, newest last; per address only the newest
// `per_address.count` are kept (they alone decide whether the next is over), per node the
// newest `per_node.count`.
struct BudgetState {
  std::vector<int64_t> node;  // milliseconds of the wall clock
  struct Client {
    std::string key;
    std::vector<int64_t> times;
  };
  std::vector<Client> clients;
};

// Counts one submission of `client` at `now_ms` and answers whether it is within the budget.
// Every submission counts toward its client's budget whatever the answer (also one refused for
// another reason, `counts_for_node` false); only an allowed one with `counts_for_node` counts
// toward the node's. Times that left every window are dropped.
BudgetAnswer CountSubmission(BudgetState& state, const RateLimit& limit,
                             const std::string& client, int64_t now_ms, bool counts_for_node);

// The state file's text and back; a text that is not one (empty, damaged, another version)
// reads as an empty state.
std::string WriteBudgetState(const BudgetState& state);
BudgetState ReadBudgetState(std::string_view text);

// The name of the state file in the component's folder.
inline constexpr const char* kBudgetFileName = "LDSubmissions.state";

enum class BudgetOutcome { kAllowed, kOverAddress, kOverNode, kUnavailable };

// CountSubmission on the node's state file at `path`, under its lock (waited for at most
// `lock_wait_seconds`), at the time `windows` tells once the lock is held. kUnavailable when
// the file cannot be locked, read or replaced.
BudgetOutcome CountInFile(const std::string& path, const RateLimit& limit,
                          const std::string& client, const platform::Clock& windows,
                          bool counts_for_node, int lock_wait_seconds);

}  // namespace letterdove::guard
