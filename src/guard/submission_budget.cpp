#include "guard/submission_budget.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <sstream>

#include "platform/clock.h"
#include "platform/locked_file.h"

namespace letterdove::guard {
namespace {

constexpr std::string_view kHeader = "letterdove-budget 1\n";
// Bounds on the state: what a flood of distinct clients can make the file hold. Past the limit
// the clients seen least recently are forgotten (the node's budget still holds for them).
constexpr size_t kMostClients = 20000;
constexpr size_t kMostStateBytes = 8 << 20;
// A count or a window beyond these is no budget a page means.
constexpr int64_t kMostCount = 100000;
constexpr int64_t kMostSeconds = 366LL * 24 * 3600;

std::optional<int64_t> Number(std::string_view text) {
  int64_t value = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// "N/W": both whole numbers within bounds; nothing otherwise.
std::optional<Window> ParseWindow(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto count = Number(text.substr(0, slash));
  const auto seconds = Number(text.substr(slash + 1));
  if (!count || !seconds || *count < 1 || *count > kMostCount || *seconds < 1 ||
      *seconds > kMostSeconds) {
    return std::nullopt;
  }
  return Window{*count, *seconds};
}

// The times within the window that ends at `now_ms`, the newest `keep` of them. A time after
// `now_ms` stays: another process's clock may run a little ahead, and its post counts.
void Prune(std::vector<int64_t>& times, const Window& window, int64_t now_ms) {
  const int64_t start = now_ms - window.seconds * 1000;
  std::erase_if(times, [&](int64_t t) { return t <= start; });
  if (times.size() > static_cast<size_t>(window.count)) {
    times.erase(times.begin(), times.end() - window.count);
  }
}

bool Over(const std::vector<int64_t>& times, const Window& window) {
  return window.count > 0 && times.size() >= static_cast<size_t>(window.count);
}

void AppendTimes(std::string& text, const std::vector<int64_t>& times) {
  for (const int64_t t : times) {
    text += ' ';
    text += std::to_string(t);
  }
  text += '\n';
}

}  // namespace

std::optional<RateLimit> ParseRateLimit(std::string_view text) {
  std::string compact;
  for (const char c : text) {
    if (c != ' ' && c != '\t') compact += c;
  }
  if (compact.empty()) return RateLimit{};
  const size_t comma = compact.find(',');
  const std::string_view whole(compact);
  const std::string_view first = whole.substr(0, comma);
  const std::string_view second =
      comma == std::string_view::npos ? std::string_view() : whole.substr(comma + 1);
  if (second.find(',') != std::string_view::npos) return std::nullopt;
  RateLimit limit;
  if (!first.empty()) {
    const auto window = ParseWindow(first);
    if (!window) return std::nullopt;
    limit.per_address = *window;
  }
  if (!second.empty()) {
    const auto window = ParseWindow(second);
    if (!window) return std::nullopt;
    limit.per_node = *window;
  }
  if (limit.Off()) return std::nullopt;  // "," alone
  return limit;
}

BudgetAnswer CountSubmission(BudgetState& state, const RateLimit& limit,
                             const std::string& client, int64_t now_ms, bool counts_for_node) {
  Prune(state.node, limit.per_node, now_ms);
  for (BudgetState::Client& entry : state.clients) Prune(entry.times, limit.per_address, now_ms);
  std::erase_if(state.clients, [](const BudgetState::Client& c) { return c.times.empty(); });

  BudgetAnswer answer = BudgetAnswer::kAllowed;
  if (limit.per_address.count > 0) {
    auto found = std::find_if(state.clients.begin(), state.clients.end(),
                              [&](const BudgetState::Client& c) { return c.key == client; });
    if (found == state.clients.end()) {
      state.clients.push_back({client, {}});
      found = state.clients.end() - 1;
    }
    if (Over(found->times, limit.per_address)) answer = BudgetAnswer::kOverAddress;
    found->times.push_back(now_ms);
    Prune(found->times, limit.per_address, now_ms);
    // The client just seen goes last: the first ones are those seen least recently.
    std::rotate(found, found + 1, state.clients.end());
    if (state.clients.size() > kMostClients) {
      state.clients.erase(state.clients.begin(),
                          state.clients.end() - static_cast<std::ptrdiff_t>(kMostClients));
    }
  }
  if (answer == BudgetAnswer::kAllowed && Over(state.node, limit.per_node)) {
    answer = BudgetAnswer::kOverNode;
  }
  if (answer == BudgetAnswer::kAllowed && counts_for_node && limit.per_node.count > 0) {
    state.node.push_back(now_ms);
  }
  return answer;
}

std::string WriteBudgetState(const BudgetState& state) {
  std::string text(kHeader);
  text += 'N';
  AppendTimes(text, state.node);
  for (const BudgetState::Client& client : state.clients) {
    text += "A " + client.key;
    AppendTimes(text, client.times);
  }
  return text;
}

BudgetState ReadBudgetState(std::string_view text) {
  BudgetState state;
  if (!text.starts_with(kHeader)) return state;
  text.remove_prefix(kHeader.size());
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // A last line without its line end was never written whole: it is passed over.
    if (end == std::string_view::npos) break;
    std::istringstream words{std::string(text.substr(0, end))};
    text.remove_prefix(end + 1);
    std::string kind;
    words >> kind;
    std::vector<int64_t>* times = nullptr;
    if (kind == "N") {
      times = &state.node;
    } else if (kind == "A") {
      std::string key;
      if (!(words >> key)) continue;
      state.clients.push_back({key, {}});
      times = &state.clients.back().times;
    } else {
      continue;
    }
    int64_t t = 0;
    while (words >> t) times->push_back(t);
  }
  return state;
}

BudgetOutcome CountInFile(const std::string& path, const RateLimit& limit,
                          const std::string& client, const platform::Clock& windows,
                          bool counts_for_node, int lock_wait_seconds) {
  // The lock's wait is real time, whatever clock the windows are read from.
  const platform::SystemClock clock;
  std::optional<platform::LockedFile> file = platform::LockedFile::Open(
      path, clock, clock.Now() + std::chrono::seconds(lock_wait_seconds));
  if (!file) return BudgetOutcome::kUnavailable;
  const std::optional<std::string> text = file->Read(kMostStateBytes);
  if (!text) return BudgetOutcome::kUnavailable;
  BudgetState state = ReadBudgetState(*text);
  // The time is read under the lock: a time read before it would be older than the times of
  // the processes served while this one waited, and the windows would be misplaced.
  const BudgetAnswer answer =
      CountSubmission(state, limit, client, windows.WallMilliseconds(), counts_for_node);
  if (!file->Replace(WriteBudgetState(state))) return BudgetOutcome::kUnavailable;
  switch (answer) {
    case BudgetAnswer::kAllowed: return BudgetOutcome::kAllowed;
    case BudgetAnswer::kOverAddress: return BudgetOutcome::kOverAddress;
    case BudgetAnswer::kOverNode: return BudgetOutcome::kOverNode;
  }
  return BudgetOutcome::kUnavailable;
}

}  // namespace letterdove::guard
