// The member table: the interface's rows in order, with their identifiers and signatures.
#include "component/member_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace letterdove::component {
namespace {

// Order matters as much as content, because rows are also addressed by position:
// ParametersOfKeyRows below does so, and so does the C ABI's ld_member. A row inserted in the
// middle would shift every later index, so this list spells the whole table out instead of looking
// names up.
TEST(MemberTable, RowsInInterfaceOrder) {
  struct Row {
    const char* name;
    MemberKind kind;
    int32_t dispid;
  };
  using K = MemberKind;
  // A property has one row per direction, get before put, and both share one identifier. A missing
  // row is part of the contract: Password, OAuthClientSecret and OAuthRefreshToken have no get, so
  // they cannot be read back, while ServerResponse, MessageID and LastError, among others, have no
  // put. After the two page hooks the identifiers never decrease, so a new member belongs at the
  // end with the next number.
  const Row want[] = {
      {"OnStartPage", K::kMethod, 0x60020000}, {"OnEndPage", K::kMethod, 0x60020001},
      {"SendMail", K::kMethod, 1},             {"AttachFile", K::kMethod, 2},
      {"GetValue", K::kMethod, 3},             {"GetFileSize", K::kMethod, 4},
      {"GetFileName", K::kMethod, 5},          {"CC", K::kGet, 6},
      {"CC", K::kPut, 6},                      {"bCC", K::kGet, 7},
      {"bCC", K::kPut, 7},                     {"Priority", K::kGet, 8},
      {"Priority", K::kPut, 8},                {"Port", K::kGet, 9},
      {"Port", K::kPut, 9},                    {"TimeOutSpan", K::kGet, 10},
      {"TimeOutSpan", K::kPut, 10},            {"ReplyAddress", K::kGet, 11},
      {"ReplyAddress", K::kPut, 11},           {"ExpiryDateTime", K::kGet, 12},
      {"ExpiryDateTime", K::kPut, 12},         {"RequestReadReceipt", K::kGet, 13},
      {"RequestReadReceipt", K::kPut, 13},     {"Sensitivity", K::kGet, 14},
      {"Sensitivity", K::kPut, 14},            {"DeleteAttachedFile", K::kMethod, 15},
      {"ShowAttachments", K::kGet, 16},        {"CharSet", K::kGet, 17},
      {"CharSet", K::kPut, 17},                {"GenerateLog", K::kGet, 18},
      {"GenerateLog", K::kPut, 18},            {"ServerResponse", K::kGet, 19},
      {"AddHeader", K::kMethod, 20},           {"DelHeader", K::kMethod, 21},
      {"ForwardAttachment", K::kGet, 24},      {"ForwardAttachment", K::kPut, 24},
      {"ClearAttachments", K::kGet, 25},       {"ClearAttachments", K::kPut, 25},
      {"MessageID", K::kGet, 26},              {"HTMLBody", K::kGet, 27},
      {"HTMLBody", K::kPut, 27},
      {"Security", K::kGet, 28},               {"Security", K::kPut, 28},
      {"TlsVerify", K::kGet, 29},              {"TlsVerify", K::kPut, 29},
      {"TlsCAFile", K::kGet, 30},              {"TlsCAFile", K::kPut, 30},
      {"UserName", K::kGet, 31},               {"UserName", K::kPut, 31},
      {"Password", K::kPut, 32},               {"AuthMethod", K::kGet, 33},
      {"AuthMethod", K::kPut, 33},             {"TlsStatus", K::kGet, 34},
      {"HeloName", K::kGet, 35},               {"HeloName", K::kPut, 35},
      {"UploadStatus", K::kGet, 36},           {"MaxRequestBytes", K::kGet, 37},
      {"MaxRequestBytes", K::kPut, 37},        {"MaxParts", K::kGet, 38},
      {"MaxParts", K::kPut, 38},               {"GetFileCount", K::kMethod, 39},
      {"GetFileNameAt", K::kMethod, 40},       {"GetFileSizeAt", K::kMethod, 41},
      {"AttachFileAt", K::kMethod, 42},        {"GetContentTypeAt", K::kMethod, 43},
      {"GetQueryValue", K::kMethod, 44},       {"MaxFileBytes", K::kGet, 45},
      {"MaxFileBytes", K::kPut, 45},           {"MaxFiles", K::kGet, 46},
      {"MaxFiles", K::kPut, 46},
      {"AllowedFileTypes", K::kGet, 47},       {"AllowedFileTypes", K::kPut, 47},
      {"GetDetectedTypeAt", K::kMethod, 48},   {"VirusScanner", K::kGet, 49},
      {"VirusScanner", K::kPut, 49},           {"ScanRequired", K::kGet, 50},
      {"ScanRequired", K::kPut, 50},           {"RateLimit", K::kGet, 51},
      {"RateLimit", K::kPut, 51},              {"CheckSubmission", K::kMethod, 52},
      {"HoneypotField", K::kGet, 53},          {"HoneypotField", K::kPut, 53},
      {"TrustedProxies", K::kGet, 54},         {"TrustedProxies", K::kPut, 54},
      {"OAuthTokenUrl", K::kGet, 55},          {"OAuthTokenUrl", K::kPut, 55},
      {"OAuthClientId", K::kGet, 56},          {"OAuthClientId", K::kPut, 56},
      {"OAuthClientSecret", K::kPut, 57},      {"OAuthRefreshToken", K::kPut, 58},
      {"OAuthScope", K::kGet, 59},             {"OAuthScope", K::kPut, 59},
      {"OAuthStatus", K::kGet, 60},
      {"DkimDomain", K::kGet, 61},             {"DkimDomain", K::kPut, 61},
      {"DkimSelector", K::kGet, 62},           {"DkimSelector", K::kPut, 62},
      {"DkimKeyFile", K::kGet, 63},            {"DkimKeyFile", K::kPut, 63},
      {"Transport", K::kGet, 64},              {"Transport", K::kPut, 64},
      {"SendmailPath", K::kGet, 65},           {"SendmailPath", K::kPut, 65},
      {"SaveMessage", K::kMethod, 66},         {"DsnNotify", K::kGet, 67},
      {"DsnNotify", K::kPut, 67},              {"DsnReturn", K::kGet, 68},
      {"DsnReturn", K::kPut, 68},              {"KeepConnection", K::kGet, 69},
      {"KeepConnection", K::kPut, 69},         {"CloseConnection", K::kMethod, 70},
      {"EventLog", K::kGet, 71},               {"EventLog", K::kPut, 71},
      {"LastError", K::kGet, 72},
  };
  // ASSERT, not EXPECT: the loop runs over the table's size and indexes `want` with it, so a
  // longer table would read past the end of `want`.
  ASSERT_EQ(std::size(want), kMembers.size());
  for (size_t i = 0; i < kMembers.size(); ++i) {
    const Member& got = kMembers[i];
    // The messages count rows from 1, while `i` and the indexes in ParametersOfKeyRows count from
    // 0.
    EXPECT_STREQ(got.name, want[i].name) << "row " << i + 1;
    EXPECT_EQ(got.kind, want[i].kind) << "row " << i + 1 << " " << want[i].name;
    EXPECT_EQ(got.dispid, want[i].dispid) << "row " << i + 1 << " " << want[i].name;
  }
}

TEST(MemberTable, HelpStringsAndUnusedIdentifiers) {
  // A set, because the get and put rows of a property repeat the same identifier and must count
  // once.
  std::set<int32_t> dispids;
  for (const Member& m : kMembers) {
    dispids.insert(m.dispid);
    const std::string name = m.name;
    // The page hooks carry no help text at all. They are left before the comparison below, which
    // would build or compare a string from a null pointer.
    if (name == "OnStartPage" || name == "OnEndPage") {
      EXPECT_EQ(m.help, nullptr) << name;
      continue;
    }
    ASSERT_NE(m.help, nullptr) << name;
    // Get and put rows get the same text, so both rows of CC read "property CC" and SendMail reads
    // "method SendMail".
    const std::string prefix = m.kind == MemberKind::kMethod ? "method " : "property ";
    EXPECT_EQ(m.help, prefix + name);
  }
  // 22 and 23 are a gap in the numbering that must stay empty: a new member may not fill it.
  EXPECT_EQ(dispids.count(22), 0u);
  EXPECT_EQ(dispids.count(23), 0u);
  // 2 hooks, 21 identifiers from 1 to 21 and 49 from 24 to 72 make 72. Adding a member with a new
  // identifier raises this number, and the rows above have to follow.
  EXPECT_EQ(dispids.size(), 72u)
      << "2 page hooks and the identifiers 1..21, 24..72";
}

// Compares whole signatures as text, so a wrong order, type, direction or parameter name shows up
// in a single readable difference. Only chosen rows are covered; the first test checks names,
// kinds and identifiers of the others, but not their parameters.
TEST(MemberTable, ParametersOfKeyRows) {
  struct Want {
    // Counted from 0 in the table's order: 2 is SendMail, 11 and 12 are Priority's get and put, 33
    // is DelHeader and 62 is GetFileSizeAt. A row inserted before one of these makes its case
    // compare the wrong member.
    size_t row;
    std::string signature;  // "direction type name" per parameter
  } cases[] = {
      {0, "in interface piUnk"},
      {1, ""},
      {2, "in text RemoteHost, in text RecipientAddress, in text RecipientName, "
          "in text FromAddress, in text FromName, in text Subject, in text MailData, "
          "in text Signature, in text CopyRight, out-retval int RetVal"},
      {3, "in text Name, in text UploadPath, out-retval int SaveFileIn"},
      {5, "in text Name, out-retval long FileSize"},
      {11, "out-retval short pVal"},
      {12, "in short newVal"},
      {62, "in text Name, in long Index, out-retval long FileSize"},
      {63, "in text Name, in long Index, in text UploadPath, out-retval int SaveFileIn"},
      {21, "out-retval long pVal"},
      {25, "in text FileName, in text FilePath, out-retval int DelRetVal"},
      {26, "out-retval text pVal"},
      {33, "in text Header, out-retval int RetVal"},
  };
  for (const Want& w : cases) {
    // Stays empty for a row without parameters, which is why OnEndPage's expected signature is "".
    std::string got;
    for (const Param& p : kMembers[w.row].params) {
      // The separator goes before every parameter but the first, so nothing trails after the last
      // one.
      if (!got.empty()) got += ", ";
      // Whatever is not kIn is written as "out-retval". Priority's get row, with one such
      // parameter of type short named pVal, becomes "out-retval short pVal".
      got += p.direction == ParamDirection::kIn ? "in " : "out-retval ";
      got += std::string(TypeName(p.type)) + " " + p.name;
    }
    EXPECT_EQ(got, w.signature) << "row " << w.row + 1 << " " << kMembers[w.row].name;
  }
}

// These strings are visible to programs that use the component, so they are compared letter by
// letter. The "1.0" in the library's help text and the component version "1.2" are separate values
// and need not agree. The C ABI hands out the class help and the component version as well,
// through ld_library.
TEST(MemberTable, Identity) {
  EXPECT_STREQ(kIdentity.library_name, "ZENTROVALELETTERDOVELib");
  EXPECT_STREQ(kIdentity.library_help, "ZentrovaleLetterdove 1.0 Type Library");
  EXPECT_STREQ(kIdentity.class_help, "Letterdove Class");
  EXPECT_STREQ(kIdentity.interface_help, "ILetterdove Interface");
  EXPECT_STREQ(kIdentity.component_version, "1.2");
}

}  // namespace
}  // namespace letterdove::component
