// Plain forms (application/x-www-form-urlencoded) and the query string: the parser's rules, the
// intake through the component, and GetQueryValue.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "component/mail_engine.h"
#include "support/engine_access.h"
#include "upload/upload_page.h"
#include "upload/urlencoded_parser.h"

namespace letterdove {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Checks form decoding on two levels: the parser alone, and whole requests sent through the
// component. Parse runs the parser and turns its entries, which are positions in the decoded text,
// into pairs of strings: the name is NameLength bytes from HeaderStart, the value runs from
// ContentStart() to NextDelimiter. A max_pairs of 0 sets no limit. For whole requests PlainPage
// builds a scripted context, lets the test adjust the request and starts the page; values can then
// be asked for until OnEndPage.
Pairs Parse(std::string_view body, size_t max_pairs = 0, upload::ParseEnd* end = nullptr) {
  std::string decoded;
  FormEntries entries;
  const upload::ParseEnd got = upload::ParseUrlEncodedBody(body, decoded, entries, max_pairs);
  if (end != nullptr) *end = got;
  Pairs pairs;
  for (const FormEntry& e : entries) {
    pairs.emplace_back(decoded.substr(e.HeaderStart, e.NameLength),
                       decoded.substr(e.ContentStart(), e.NextDelimiter - e.ContentStart()));
  }
  return pairs;
}

// Splitting comes before decoding, so an escaped delimiter is plain data, and a plus turns into a
// blank before escapes are resolved, so %2B stays a plus. In the byte case two escaped bytes, two
// raw ones, %FF, %00 and z make 7, the length given to the expected string because it holds a zero
// byte.
TEST(UrlEncodedParser, FollowsTheFormRules) {
  struct Case {
    const char* title;
    std::string body;
    Pairs want;
  } cases[] = {
      {"two pairs", "a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a plus is a blank, an escaped plus a plus", "q=a+b%2Bc", {{"q", "a b+c"}}},
      {"escapes in either letter case", "%41%62=%4a%4B", {{"Ab", "JK"}}},
      {"a percent sign without two hex digits stays", "p=100%&q=%zz&r=%4&s=%", 
       {{"p", "100%"}, {"q", "%zz"}, {"r", "%4"}, {"s", "%"}}},
      {"a pair without = is a name with an empty value", "flag&x=1", {{"flag", ""}, {"x", "1"}}},
      {"empty pairs are skipped", "&&a=1&&&b=&", {{"a", "1"}, {"b", ""}}},
      {"the first = splits, later ones are value", "eq=a=b==", {{"eq", "a=b=="}}},
      {"an empty name", "=v", {{"", "v"}}},
      {"a semicolon separates nothing", "a=1;b=2", {{"a", "1;b=2"}}},
      {"bytes are kept, escaped or not", "n=%C3%A9\xc3\xa9%FF%00z",
       {{"n", std::string("\xc3\xa9\xc3\xa9\xff\0z", 7)}}},
      {"line breaks are data", "t=line%0D%0A", {{"t", "line\r\n"}}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.body), c.want) << c.title;
}

// Reaching the limit is no error; a further pair that is not empty is. With a limit of 2, c=3
// stops the first body, while the second ends in an empty pair and is complete.
TEST(UrlEncodedParser, StopsAtMaxPairsKeepingThoseBefore) {
  upload::ParseEnd end;
  EXPECT_EQ(Parse("a=1&&b=2&c=3", 2, &end), (Pairs{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(end, upload::ParseEnd::kTooManyParts);
  EXPECT_EQ(Parse("a=1&&b=2&", 2, &end).size(), 2u) << "empty pairs do not count";
  EXPECT_EQ(end, upload::ParseEnd::kComplete);
}

// Only the text before the semicolon counts, with outer blanks dropped, and it must match as a
// whole: one extra letter at the end makes it another type.
TEST(UrlEncodedParser, MediaTypeIgnoresParametersAndLetterCase) {
  EXPECT_TRUE(upload::IsUrlEncodedForm("application/x-www-form-urlencoded"));
  EXPECT_TRUE(upload::IsUrlEncodedForm(" Application/X-WWW-Form-URLEncoded ; charset=UTF-8"));
  EXPECT_FALSE(upload::IsUrlEncodedForm("application/x-www-form-urlencodedx"));
  EXPECT_FALSE(upload::IsUrlEncodedForm("text/plain"));
}

// PostForm fills the context member of this struct and not the one in the base class, so tests
// must inspect context rather than call Context().
struct PlainPage : testing::UploadPage {
  int32_t PostForm(std::string body, std::string type = "application/x-www-form-urlencoded",
                   std::map<std::string, std::string> extra = {}) {
    // emplace leaves an existing key alone, so a method or content type passed in extra wins over
    // these defaults.
    extra.emplace("REQUEST_METHOD", "POST");
    extra.emplace("CONTENT_TYPE", std::move(type));
    context = std::make_unique<testing::ScriptedContext>(std::move(extra), std::move(body));
    // Has to run before OnStartPage, which reads the request.
    configure(context->RequestObject());
    return ld.OnStartPage(context.get());
  }
  // Does nothing by default, so PostForm can call it unconditionally; an empty std::function would
  // throw.
  std::function<void(testing::ScriptedRequest&)> configure = [](testing::ScriptedRequest&) {};
  std::unique_ptr<testing::ScriptedContext> context;
};

TEST(PlainForm, FieldsAnswerAsMultipartFieldsDo) {
  PlainPage page;
  ASSERT_EQ(page.PostForm("Email=a%40b.example&email=second&_charset_=UTF-8&msg=Hi%0D%0A"
                          "&name=J%C3%B6rg+M&up=x.txt&empty=",
                          "Application/X-WWW-Form-Urlencoded; charset=UTF-8"),
            status::kOk);
  EXPECT_EQ(page.ld.get_UploadStatus(), 0);
  EXPECT_EQ(page.ld.GetValue("  EMAIL "), "a@b.example") << "blanks and case ignored, first wins";
  EXPECT_EQ(page.ld.GetValue("_charset_"), "UTF-8");
  EXPECT_EQ(page.ld.GetValue("msg"), "Hi\r\n") << "a value's own line break stays";
  EXPECT_EQ(page.ld.GetValue("name"), "J\xc3\xb6rg M");
  EXPECT_EQ(page.ld.GetValue("empty"), "");
  EXPECT_EQ(page.ld.GetValue("absent"), "");
  // A plain form holds no files, so up=x.txt is only text: no file name, size -1, count 0, and
  // AttachFile answers 4 as for a plain multipart field.
  EXPECT_EQ(page.ld.GetFileName("up"), "");
  EXPECT_EQ(page.ld.GetFileSize("up"), -1);
  EXPECT_EQ(page.ld.GetFileCount("up"), 0);
  EXPECT_EQ(page.ld.AttachFile("up", page.target.Path()), 4);
  EXPECT_TRUE(page.SpoolFiles().empty());
  EXPECT_EQ(page.ld.OnEndPage(), status::kOk);
  EXPECT_EQ(page.ld.GetValue("email"), "");
}

// The short body is 11 bytes long, so a limit of 11 lets it through and 10 gives status 3 with no
// values kept. Too many pairs give status 4 but keep those before the limit: with 2 allowed, a
// answers and c does not. A limit of 0 means none.
TEST(PlainForm, StatusAndLimits) {
  struct Case {
    const char* title;
    std::string type;
    std::string body;
    int32_t max_bytes;
    int32_t max_parts;
    bool unknown_length;
    int16_t want;
    const char* first;  // GetValue("a")
    const char* third;  // GetValue("c")
  } cases[] = {
      {"parsed", "application/x-www-form-urlencoded", "a=1&b=2&c=3", 0, 0, false, 0, "1", "3"},
      {"text/plain is not read", "text/plain", "a=1&b=2&c=3", 0, 0, false, 1, "", ""},
      {"MaxParts counts pairs", "application/x-www-form-urlencoded", "a=1&b=2&c=3", 0, 2, false,
       4, "1", ""},
      {"MaxRequestBytes", "application/x-www-form-urlencoded", "a=1&b=2&c=3", 10, 0, false, 3,
       "", ""},
      {"unknown length, read to its end", "application/x-www-form-urlencoded",
       "a=1&b=2&c=" + std::string(300000, 'z'), 0, 0, true, 0, "1", nullptr},
      {"unknown length within MaxRequestBytes", "application/x-www-form-urlencoded",
       "a=1&b=2&c=3", 11, 0, true, 0, "1", "3"},
      {"unknown length past MaxRequestBytes", "application/x-www-form-urlencoded",
       "a=1&b=2&c=3", 10, 0, true, 3, "", ""},
  };
  for (const Case& c : cases) {
    PlainPage page;
    // The limits must be set before the form is posted, because the body is taken in while the
    // page starts.
    page.ld.put_MaxRequestBytes(c.max_bytes);
    page.ld.put_MaxParts(c.max_parts);
    if (c.unknown_length) page.configure = [](auto& r) { r.ReportUnknownLength(); };
    // A refused body does not fail the page start; only the upload status tells of it.
    ASSERT_EQ(page.PostForm(c.body, c.type), status::kOk) << c.title;
    EXPECT_EQ(page.ld.get_UploadStatus(), c.want) << c.title;
    EXPECT_EQ(page.ld.GetValue("a"), c.first) << c.title;
    // Null skips the check where the value is 300000 letters long.
    if (c.third != nullptr) {
      EXPECT_EQ(page.ld.GetValue("c"), c.third) << c.title;
    }
    EXPECT_TRUE(page.SpoolFiles().empty()) << c.title;
  }
}

TEST(PlainForm, AnUnknownLengthPastTheLimitStopsReadingSoonAfterIt) {
  PlainPage page;
  page.ld.put_MaxRequestBytes(1000);
  page.configure = [](auto& r) { r.ReportUnknownLength(); };
  ASSERT_EQ(page.PostForm("a=" + std::string(10000000, 'x')), status::kOk);
  EXPECT_EQ(page.ld.get_UploadStatus(), 3);
  int64_t asked = 0;
  for (const int64_t count : page.context->RequestObject().ReadsAsked()) asked += count;
  // The limit of 1000 plus the one byte that proves the body is longer. The sum covers bytes asked
  // for, so one oversized read request would fail here even if it returned little.
  EXPECT_EQ(asked, 1001);
  EXPECT_NE(page.Log().find("Upload status 3: a body of unknown length"), std::string::npos);
}

TEST(QueryString, GetQueryValueForAnyMethodAndGetValueForTheFormOnly) {
  const std::string query = "id=42&Next=%2Fthanks%3Fa%3D1&q=a+b&flag&id=43";
  for (const char* method : {"GET", "POST"}) {
    PlainPage page;
    // The method in the map replaces the default POST, so the GET round sends the same body, which
    // must then be ignored.
    ASSERT_EQ(page.PostForm("id=form", "application/x-www-form-urlencoded",
                            {{"REQUEST_METHOD", method}, {"QUERY_STRING", query}}),
              status::kOk);
    EXPECT_EQ(page.ld.GetQueryValue(" ID "), "42") << method;
    // The escaped question mark and equals sign belong to the value, as the pair was split at its
    // first bare equals sign.
    EXPECT_EQ(page.ld.GetQueryValue("next"), "/thanks?a=1") << method;
    EXPECT_EQ(page.ld.GetQueryValue("q"), "a b") << method;
    EXPECT_EQ(page.ld.GetQueryValue("flag"), "") << method;
    EXPECT_EQ(page.ld.GetQueryValue("absent"), "") << method;
    EXPECT_EQ(page.ld.GetValue("id"), std::string(method) == "POST" ? "form" : "") << method;
    EXPECT_EQ(page.ld.GetValue("next"), "") << method << ": the query is not the form";
    EXPECT_EQ(page.ld.OnEndPage(), status::kOk);
    EXPECT_EQ(page.ld.GetQueryValue("id"), "") << method << ": gone with the page";
  }
  // A component that was never given a page must answer with an empty string too.
  CLetterdove unbound;
  EXPECT_EQ(unbound.GetQueryValue("id"), "");
}

}  // namespace
}  // namespace letterdove
