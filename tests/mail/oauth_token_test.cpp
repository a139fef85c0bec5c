// The token source against a fake endpoint and a wall clock the test moves: one request for
// many senders, a new token 5 minutes before expiry, a replacement for a refused one, the
// request's form, every failure told in the status and no secret anywhere but the endpoint.
#include "mail/oauth_token.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mail/fixed_clock.h"
#include "mail/token_cache.h"
#include "support/temp_folder.h"

namespace letterdove::mail {
namespace {

// Two distinctive texts, so that a search of the cache file or a comparison of a status shows at
// once if either has leaked into it.
constexpr std::string_view kSecret = "client-secret-5e7a";
constexpr std::string_view kRefresh = "refresh-token-91b2";

// Only WallSeconds can be moved; the calendar times stay those of the fixed clock. Tests age a
// token by adding to wall instead of waiting.
class WallClock final : public platform::Clock {
 public:
  platform::CalendarTime Utc() const override { return testing::FixedClock().Utc(); }
  platform::CalendarTime Local() const override { return Utc(); }
  int64_t WallSeconds() const override { return wall.load(); }
  // Atomic because the racing senders read it from several threads.
  std::atomic<int64_t> wall{1800000000};
};

// An endpoint that hands out "token-1", "token-2", ... valid for `lifetime` seconds, or answers
// what the test sets.
struct FakeEndpoint {
  // Counts the calls and also numbers the tokens, so "token-2" proves that a second request was
  // made.
  std::atomic<int> requests{0};
  int64_t lifetime = 3600;
  // How long each request is held open, so that other senders can arrive while it is under way.
  std::chrono::milliseconds delay{0};
  std::optional<HttpsExchange> answer;  // instead of a token
  std::vector<std::string> forms;
  std::mutex mutex;

  // The returned function captures this, so the endpoint has to outlive every source that was
  // given it.
  TokenTransport Transport() {
    return [this](const HttpsUrl& url, const platform::SecretText& form, platform::Deadline) {
      EXPECT_EQ(url.host, "login.example.test");
      // Takes the number once, in the same atomic step as the count, so that simultaneous requests
      // could not hand out the same token.
      const int n = ++requests;
      {
        // Covers the list of forms only and is released before the delay; otherwise the endpoint
        // itself would line the requests up and hide a source that lets them overlap.
        std::lock_guard<std::mutex> lock(mutex);
        forms.emplace_back(form.View());
      }
      std::this_thread::sleep_for(delay);
      // A set answer is given to every request, and the request is still counted.
      if (answer) return *answer;
      HttpsExchange exchange;
      exchange.outcome = HttpsExchange::Outcome::kAnswered;
      exchange.status = 200;
      exchange.body.Assign("{\"token_type\":\"Bearer\",\"expires_in\":" +
                           std::to_string(lifetime) + ",\"access_token\":\"token-" +
                           std::to_string(n) + "\"}");
      return exchange;
    };
  }
};

// The folder is declared before the settings because their default CacheFolder takes its path, and
// members are initialised in the order of declaration.
struct Fixture {
  testing::TempFolder folder;
  WallClock clock;
  FakeEndpoint endpoint;
  OAuthSettings settings{.TokenUrl = "https://login.example.test/tenant/oauth2/v2.0/token",
                         .ClientId = "client-id",
                         .ClientSecret = kSecret,
                         .RefreshToken = kRefresh,
                         .Scope = "offline_access https://outlook.office.com/SMTP.Send",
                         .CacheFolder = folder.Path()};

  // A sender of its own, as each CGI process has.
  std::optional<AccessToken> Get(std::string& status) {
    // The source lives for this one call, so nothing in its members reaches the next. The calls
    // have the settings, the endpoint, the clock and the cache folder in common. The 5 is the time
    // limit in seconds that the "stalled" status repeats.
    OAuthTokenSource source(settings, endpoint.Transport(), clock, 5);
    return source.Get(status);
  }
  std::string CacheFile() const {
    // The name follows from the token URL, client, scope and refresh token as they are now, so a
    // test that changes one of these looks at another file. The client secret is not part of the
    // key.
    return folder.File(TokenCacheFileName(
        TokenKey(settings.TokenUrl, settings.ClientId, settings.Scope, settings.RefreshToken)));
  }
};

// Walks one token through its life: fetched, served from the cache, still served one second before
// the 5-minute margin, and replaced on reaching it.
TEST(OAuthToken, OneRequestThenTheCacheUntilFiveMinutesBeforeExpiry) {
  Fixture f;
  std::string status;
  std::optional<AccessToken> token = f.Get(status);
  ASSERT_TRUE(token) << status;
  EXPECT_EQ(token->value.View(), "token-1");
  EXPECT_FALSE(token->from_cache);
  EXPECT_EQ(status, "token fetched from login.example.test (refresh token), valid for 3600 s");
  for (int i = 0; i < 100; ++i) {
    token = f.Get(status);
    ASSERT_TRUE(token && token->from_cache && token->value.View() == "token-1") << status;
  }
  // The status gives the time left, which is still the full 3600 s because the test clock has not
  // moved.
  EXPECT_EQ(status, "token from the cache, valid for 3600 s");
  // Moves the clock by 3299 s and so leaves 301 s, one second more than the margin: the cached
  // token must still be used.
  f.clock.wall += 3600 - 300 - 1;
  EXPECT_EQ(f.Get(status)->value.View(), "token-1");
  EXPECT_EQ(f.endpoint.requests, 1);
  // Leaves exactly 300 s, so the margin itself already counts as due.
  f.clock.wall += 1;  // now due: refreshed once
  EXPECT_EQ(f.Get(status)->value.View(), "token-2");
  EXPECT_EQ(f.Get(status)->value.View(), "token-2");
  EXPECT_EQ(f.endpoint.requests, 2);

  struct stat st{};
  ASSERT_EQ(::stat(f.CacheFile().c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone,
  // since the file holds a usable token.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string cached = testing::ReadFile(f.CacheFile());
  EXPECT_NE(cached.find("token-2"), std::string::npos);
  EXPECT_EQ(cached.find(kSecret), std::string::npos);
  EXPECT_EQ(cached.find(kRefresh), std::string::npos);
}

// Sixteen threads, each with a source of its own, ask at once while the cache is empty. One must
// fetch, and the other fifteen must wait for its token instead of asking too.
TEST(OAuthToken, RacingSendersMakeOneRequest) {
  Fixture f;
  // Holds the first request open long enough for the others to find the cache still empty.
  f.endpoint.delay = std::chrono::milliseconds(200);
  std::atomic<int> fetched{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < 16; ++i) {
    // Captures by reference, which holds because all threads are joined before the fixture and the
    // counters go out of scope.
    senders.emplace_back([&] {
      std::string status;
      const std::optional<AccessToken> token = f.Get(status);
      if (!token || token->value.View() != "token-1") ++failed;
      if (token && !token->from_cache) ++fetched;
    });
  }
  for (std::thread& sender : senders) sender.join();
  EXPECT_EQ(failed, 0);
  // Exactly one sender may report a fetched token; the rest must say theirs came from the cache.
  EXPECT_EQ(fetched, 1);
  EXPECT_EQ(f.endpoint.requests, 1);
}

TEST(OAuthToken, ARefusedTokenIsReplacedUnlessAnotherSenderAlreadyDidIt) {
  Fixture f;
  std::string status;
  const std::optional<AccessToken> first = f.Get(status);
  OAuthTokenSource source(f.settings, f.endpoint.Transport(), f.clock, 5);
  // By the clock token-1 has 3600 s left, so its age would not cause a new request. Renew is told
  // which token was refused and must not give that one back.
  std::optional<AccessToken> renewed = source.Renew(*first, status);
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->value.View(), "token-2");
  EXPECT_EQ(f.endpoint.requests, 2);
  // A second sender that was refused token-1 finds token-2 already in the cache.
  renewed = source.Renew(*first, status);
  EXPECT_EQ(renewed->value.View(), "token-2");
  EXPECT_TRUE(renewed->from_cache);
  EXPECT_EQ(f.endpoint.requests, 2);
}

// Both grants build their form from the same settings: a refresh token selects the refresh_token
// grant, and without one client_credentials is used.
TEST(OAuthToken, SendsTheGrantsFormPercentEncoded) {
  OAuthSettings settings{.TokenUrl = "https://t.test/token",
                         .ClientId = "id 1",
                         .ClientSecret = "s&=+/%~",
                         .Scope = "https://mail.google.com/"};
  // A blank becomes %20 and not "+", and a real plus sign becomes %2B, so the two cannot be
  // confused. The "~" stays as it is.
  EXPECT_EQ(TokenRequestForm(settings).View(),
            "grant_type=client_credentials&client_id=id%201&client_secret=s%26%3D%2B%2F%25~"
            "&scope=https%3A%2F%2Fmail.google.com%2F");
  // With a refresh token set, the empty secret and scope are left out of the form altogether
  // instead of being sent as empty fields.
  settings.RefreshToken = "1//0g-r";
  settings.ClientSecret = "";
  settings.Scope = "";
  EXPECT_EQ(TokenRequestForm(settings).View(),
            "grant_type=refresh_token&refresh_token=1%2F%2F0g-r&client_id=id%201");
}

TEST(OAuthToken, ACorruptOrForeignCacheFileIsNotReadAsAToken) {
  Fixture f;
  std::string status;
  (void)f.Get(status);
  std::string cached = testing::ReadFile(f.CacheFile());
  // Loses its last 4 bytes, so the file is still there under the right name but must count as no
  // token; "token-2" shows that a new request was made.
  testing::WriteFile(f.CacheFile(), cached.substr(0, cached.size() - 4));  // cut short
  EXPECT_EQ(f.Get(status)->value.View(), "token-2");
  // A link planted at the cache file's name is not followed: the token is fetched each time,
  // and the link's target is never written.
  ASSERT_EQ(::unlink(f.CacheFile().c_str()), 0);
  testing::WriteFile(f.folder.File("target"), "kept");
  ASSERT_EQ(::symlink(f.folder.File("target").c_str(), f.CacheFile().c_str()), 0);
  EXPECT_EQ(f.Get(status)->value.View(), "token-3");
  // The send still succeeds; that the cache is unusable is only told in the status.
  EXPECT_NE(status.find("the cache file cannot be used"), std::string::npos) << status;
  EXPECT_EQ(testing::ReadFile(f.folder.File("target")), "kept");
  // Without a component folder every send asks.
  f.settings.CacheFolder.clear();
  // The number goes up once more, which shows that the token came from the endpoint and not from
  // an earlier file.
  EXPECT_EQ(f.Get(status)->value.View(), "token-4");
}

TEST(OAuthToken, EveryFailureIsToldAndNoSecretShown) {
  using Outcome = HttpsExchange::Outcome;
  // Builds an exchange in which the endpoint did answer, with whatever status and body the case
  // needs.
  const auto answered = [](int code, std::string body) {
    HttpsExchange exchange;
    exchange.outcome = Outcome::kAnswered;
    exchange.status = code;
    exchange.body.Assign(body);
    return exchange;
  };
  // Builds an exchange that brought no answer; the outcome selects the wording and the detail may
  // be quoted in it.
  const auto failed = [](Outcome outcome, std::string detail) {
    HttpsExchange exchange;
    exchange.outcome = outcome;
    exchange.detail = detail;
    return exchange;
  };
  // The statuses are compared whole. An escape byte in the error becomes "?", giving "x?[31m". A
  // description that contains the client secret is replaced as a whole by "(withheld)", while the
  // error code beside it is kept.
  const struct {
    const char* name;
    HttpsExchange answer;
    std::string status;
  } cases[] = {
      {"revoked", answered(400, "{\"error\":\"invalid_grant\",\"error_description\":"
                                "\"Token has been expired or revoked.\"}"),
       "the token endpoint refused the request: HTTP 400, error invalid_grant: Token has been "
       "expired or revoked."},
      {"no JSON", answered(503, "<html>busy</html>"),
       "the token endpoint refused the request: HTTP 503"},
      {"a description echoing the secret",
       answered(401, "{\"error\":\"invalid_client\",\"error_description\":\"bad " +
                         std::string(kSecret) + "\"}"),
       "the token endpoint refused the request: HTTP 401, error invalid_client: (withheld)"},
      {"control bytes in the error", answered(400, "{\"error\":\"x\\u001b[31m\"}"),
       "the token endpoint refused the request: HTTP 400, error x?[31m"},
      {"no token", answered(200, "{\"token_type\":\"Bearer\"}"),
       "the token endpoint answered no token"},
      {"a token with a line break", answered(200, "{\"access_token\":\"a\\r\\nb\"}"),
       "the token endpoint answered no token"},
      {"not a bearer token", answered(200, "{\"access_token\":\"a\",\"token_type\":\"mac\"}"),
       "the token endpoint answered no token (token_type mac, not Bearer)"},
      {"not JSON", answered(200, "access_token=a"),
       "the token endpoint answered no token (its answer is not a JSON object)"},
      {"unreachable", failed(Outcome::kUnreachable, "no connection to login.example.test"),
       "the token endpoint could not be reached: no connection to login.example.test"},
      {"wrong certificate", failed(Outcome::kTlsFailed, "the server's certificate was not accepted"),
       "the token endpoint could not be reached: TLS failed: the server's certificate was not "
       "accepted (nothing was sent)"},
      {"stalled", failed(Outcome::kTimedOut, "no complete answer in time"),
       "the token endpoint did not answer within 5 s"},
  };
  for (const auto& c : cases) {
    // A new fixture per case brings an empty cache folder, so no earlier token can stand in for
    // the failing request.
    Fixture f;
    f.endpoint.answer = c.answer;
    std::string status;
    EXPECT_FALSE(f.Get(status)) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
  }
}

// Each row lacks one thing the request cannot do without, and the status must name the setting at
// fault.
TEST(OAuthToken, SettingsThatCannotWorkAskNothing) {
  const struct {
    const char* name;
    OAuthSettings settings;
    std::string status;
  } cases[] = {
      {"http", {.TokenUrl = "http://login.example.test/token", .ClientId = "c",
                .ClientSecret = kSecret},
       "OAuthTokenUrl is not an https URL"},
      {"no client", {.TokenUrl = "https://login.example.test/token", .ClientSecret = kSecret},
       "OAuthClientId is empty"},
      {"no secret, no refresh token",
       {.TokenUrl = "https://login.example.test/token", .ClientId = "c"},
       "the client credentials grant needs OAuthClientSecret (or set OAuthRefreshToken)"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.settings = c.settings;
    // Has to follow the assignment above, which replaced all settings and so cleared the folder as
    // well.
    f.settings.CacheFolder = f.folder.Path();
    std::string status;
    EXPECT_FALSE(f.Get(status)) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    // The settings are checked before the transport is used, so the endpoint must not have been
    // called.
    EXPECT_EQ(f.endpoint.requests, 0) << c.name;
  }
}

}  // namespace
}  // namespace letterdove::mail
