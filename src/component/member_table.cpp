/*
 * Describes the component's callable surface as constant data and turns a call on a row into a
 * typed call on a CLetterdove object. A row joins a name, a kind, a dispatch identifier and a
 * parameter list to a lambda, which reads its arguments by position from an array of Values and
 * wraps the member's answer back into a Value. The parameter arrays come first, then the templates
 * and macros that build the rows, then the table, then checks that walk the finished table at
 * compile time. The rows hold no state, so whatever a call changes lies in the object handed to
 * the handler. Callers must pass the arguments in the order of the row's parameter list.
 */
#include "component/member_table.h"

#include <type_traits>

namespace letterdove::component {
namespace {

using K = MemberKind;
using T = ParamType;
constexpr ParamDirection kIn = ParamDirection::kIn;
constexpr ParamDirection kRet = ParamDirection::kOutRetval;

// The one row with an interface parameter: its handler reads the Value's context instead of text
// or integer. It lists no retval, although the handler still answers a status.
constexpr Param kOnStartPageParams[] = {{"piUnk", T::kInterface, kIn}};
constexpr Param kSendMailParams[] = {
    {"RemoteHost", T::kText, kIn}, {"RecipientAddress", T::kText, kIn},
    {"RecipientName", T::kText, kIn}, {"FromAddress", T::kText, kIn},
    {"FromName", T::kText, kIn}, {"Subject", T::kText, kIn},
    {"MailData", T::kText, kIn}, {"Signature", T::kText, kIn},
    {"CopyRight", T::kText, kIn}, {"RetVal", T::kInt, kRet}};
constexpr Param kAttachFileParams[] = {
    {"Name", T::kText, kIn}, {"UploadPath", T::kText, kIn}, {"SaveFileIn", T::kInt, kRet}};
constexpr Param kGetValueParams[] = {{"Name", T::kText, kIn}, {"Value", T::kText, kRet}};
// The size is declared kLong where SendMail's result is kInt. Both stand for int32_t in C++, so
// the difference shows only in the declared type and in what TypeName answers.
constexpr Param kGetFileSizeParams[] = {{"Name", T::kText, kIn}, {"FileSize", T::kLong, kRet}};
constexpr Param kGetFileNameParams[] = {{"Name", T::kText, kIn}, {"FileName", T::kText, kRet}};
constexpr Param kDeleteAttachedFileParams[] = {
    {"FileName", T::kText, kIn}, {"FilePath", T::kText, kIn}, {"DelRetVal", T::kInt, kRet}};
constexpr Param kAddHeaderParams[] = {
    {"Header", T::kText, kIn}, {"Value", T::kText, kIn}, {"RetVal", T::kInt, kRet}};
constexpr Param kDelHeaderParams[] = {{"Header", T::kText, kIn}, {"RetVal", T::kInt, kRet}};
constexpr Param kGetFileCountParams[] = {{"Name", T::kText, kIn}, {"FileCount", T::kLong, kRet}};
constexpr Param kGetFileNameAtParams[] = {
    {"Name", T::kText, kIn}, {"Index", T::kLong, kIn}, {"FileName", T::kText, kRet}};
constexpr Param kGetFileSizeAtParams[] = {
    {"Name", T::kText, kIn}, {"Index", T::kLong, kIn}, {"FileSize", T::kLong, kRet}};
// The integer sits between two texts, so the handler must read in[1].integer and in[2].text;
// UploadPath is in[1] in AttachFile and moves up by one here.
constexpr Param kAttachFileAtParams[] = {{"Name", T::kText, kIn}, {"Index", T::kLong, kIn},
                                         {"UploadPath", T::kText, kIn},
                                         {"SaveFileIn", T::kInt, kRet}};
constexpr Param kCloseConnectionParams[] = {{"RetVal", T::kInt, kRet}};
constexpr Param kSaveMessageParams[] = {
    {"Path", T::kText, kIn}, {"RecipientAddress", T::kText, kIn},
    {"RecipientName", T::kText, kIn}, {"FromAddress", T::kText, kIn},
    {"FromName", T::kText, kIn}, {"Subject", T::kText, kIn},
    {"MailData", T::kText, kIn}, {"Signature", T::kText, kIn},
    {"CopyRight", T::kText, kIn}, {"RetVal", T::kShort, kRet}};
constexpr Param kGetContentTypeAtParams[] = {
    {"Name", T::kText, kIn}, {"Index", T::kLong, kIn}, {"ContentType", T::kText, kRet}};
constexpr Param kGetQueryValueParams[] = {{"Name", T::kText, kIn}, {"Value", T::kText, kRet}};
constexpr Param kGetDetectedTypeAtParams[] = {
    {"Name", T::kText, kIn}, {"Index", T::kLong, kIn}, {"DetectedType", T::kText, kRet}};
constexpr Param kCheckSubmissionParams[] = {{"Verdict", T::kShort, kRet}};

// Property accessors: the get answers `pVal`, the put takes `newVal`.
constexpr Param kTextGet[] = {{"pVal", T::kText, kRet}};
// The accessor macros build these array names from their Kind argument: Text gives kTextGet and
// kTextPut. Renaming an array, or adding a Kind without its pair of arrays, breaks the macros.
constexpr Param kTextPut[] = {{"newVal", T::kText, kIn}};
constexpr Param kShortGet[] = {{"pVal", T::kShort, kRet}};
constexpr Param kShortPut[] = {{"newVal", T::kShort, kIn}};
constexpr Param kLongGet[] = {{"pVal", T::kLong, kRet}};
constexpr Param kLongPut[] = {{"newVal", T::kLong, kIn}};

// What a put handler returns, since a put row has no retval: a default-made Value.
Value Nothing() { return {}; }

// The C++ type a parameter type stands for in CLetterdove's members.
template <ParamType> struct CppTypeOf;
// The general template is declared but never defined, so a parameter type without a line here,
// such as kInterface, fails to compile as soon as Answer is used with it.
template <> struct CppTypeOf<ParamType::kText> { using type = std::string; };
template <> struct CppTypeOf<ParamType::kInt> { using type = int32_t; };
// The same C++ type as kInt, so the type checks below cannot tell a kInt row from a kLong one;
// choosing the right one is up to whoever writes the row.
template <> struct CppTypeOf<ParamType::kLong> { using type = int32_t; };
template <> struct CppTypeOf<ParamType::kShort> { using type = int16_t; };
template <ParamType type> using CppType = typename CppTypeOf<type>::type;

// A handler's answer as a value of the retval's type; a member whose C++ answer is of another
// type does not compile.
template <ParamType type, typename Answered>
Value Answer(Answered answered) {
  // The test is for the exact type, with no widening: a member answering int16_t in a kLong row is
  // refused, though the value would fit. Answered is deduced from a by-value parameter, so a
  // getter that returns a const reference to a string still counts as std::string.
  static_assert(std::is_same_v<Answered, CppType<type>>, "the member answers another type");
  // With if constexpr the branches not chosen are dropped for each type, so a string is never
  // offered to Value::Long, nor a number to Value::Text.
  if constexpr (type == ParamType::kText) {
    return Value::Text(std::move(answered));
  } else if constexpr (type == ParamType::kShort) {
    return Value::Short(answered);
  } else {
    // Both kInt and kLong arrive here.
    return Value::Long(answered);
  }
}

// The parameter type of a put accessor.
template <typename Taken>
Taken PutArgument(void (CLetterdove::*)(Taken));

}  // namespace

// The accessor's C++ types must be those of the row's parameter: the Kind names both.
#define LETTERDOVE_GET(Name, id, Kind, Make)                                              \
  Member {                                                                                \
    #Name, K::kGet, id, k##Kind##Get, "property " #Name,                                  \
        [](CLetterdove& o, const Value*) { return Answer<T::k##Kind>(o.get_##Name()); }   \
  }
// PutArgument has no body and is used only inside decltype: it draws the parameter type out of the
// put member's signature, and remove_cvref_t turns const std::string& into std::string before the
// comparison. The put must not be overloaded, or that deduction is ambiguous. The check matters
// because the cast would otherwise hide a mismatch between the row and the member.
#define LETTERDOVE_PUT(Name, id, Kind, Cast, field)                                       \
  Member {                                                                                \
    #Name, K::kPut, id, k##Kind##Put, "property " #Name,                                  \
        [](CLetterdove& o, const Value* in) {                                             \
          static_assert(std::is_same_v<std::remove_cvref_t<decltype(PutArgument(         \
                                           &CLetterdove::put_##Name))>,                   \
                                       CppType<T::k##Kind>>,                              \
                        "put_" #Name " takes another type");                              \
          o.put_##Name(static_cast<Cast>(in[0].field));                                   \
          return Nothing();                                                               \
        }                                                                                 \
  }
// Expands to two rows, a get and then a put under the same dispatch identifier, so one line in the
// table takes up two of the kMemberCount entries.
#define LETTERDOVE_TEXT_PROPERTY(Name, id) \
  LETTERDOVE_GET(Name, id, Text, Text), LETTERDOVE_PUT(Name, id, Text, const std::string&, text)
// The put narrows the integer to 16 bits, keeping the low ones: 40000 reaches the member as
// -25536, which is 40000 - 65536. A member that needs the unsigned value, as a port above 32767
// does, has to mask it back.
#define LETTERDOVE_SHORT_PROPERTY(Name, id) \
  LETTERDOVE_GET(Name, id, Short, Short), LETTERDOVE_PUT(Name, id, Short, int16_t, integer)
#define LETTERDOVE_LONG_PROPERTY(Name, id) \
  LETTERDOVE_GET(Name, id, Long, Long), LETTERDOVE_PUT(Name, id, Long, int32_t, integer)

// The page hooks answer their status; every other method its result code or query answer.
constexpr std::array<Member, kMemberCount> kMembers = {{
    {"OnStartPage", K::kMethod, 0x60020000, kOnStartPageParams, nullptr,
     [](CLetterdove& o, const Value* in) { return Value::Long(o.OnStartPage(in[0].context)); }},
    {"OnEndPage", K::kMethod, 0x60020001, {}, nullptr,
     [](CLetterdove& o, const Value*) { return Value::Long(o.OnEndPage()); }},
    {"SendMail", K::kMethod, 1, kSendMailParams, "method SendMail",
     [](CLetterdove& o, const Value* in) {
       // The indexes follow kSendMailParams; a parameter added or moved there must be added or
       // moved here too, since no check compares the two.
       return Answer<T::kInt>(o.SendMail(in[0].text, in[1].text, in[2].text, in[3].text,
                                         in[4].text, in[5].text, in[6].text, in[7].text,
                                         in[8].text));
     }},
    {"AttachFile", K::kMethod, 2, kAttachFileParams, "method AttachFile",
     [](CLetterdove& o, const Value* in) {
       return Answer<T::kInt>(o.AttachFile(in[0].text, in[1].text));
     }},
    {"GetValue", K::kMethod, 3, kGetValueParams, "method GetValue",
     [](CLetterdove& o, const Value* in) { return Answer<T::kText>(o.GetValue(in[0].text)); }},
    {"GetFileSize", K::kMethod, 4, kGetFileSizeParams, "method GetFileSize",
     [](CLetterdove& o, const Value* in) {
       return Answer<T::kLong>(o.GetFileSize(in[0].text));
     }},
    {"GetFileName", K::kMethod, 5, kGetFileNameParams, "method GetFileName",
     [](CLetterdove& o, const Value* in) {
       return Answer<T::kText>(o.GetFileName(in[0].text));
     }},
    LETTERDOVE_TEXT_PROPERTY(CC, 6),
    LETTERDOVE_TEXT_PROPERTY(bCC, 7),
    LETTERDOVE_SHORT_PROPERTY(Priority, 8),
    LETTERDOVE_SHORT_PROPERTY(Port, 9),
    LETTERDOVE_SHORT_PROPERTY(TimeOutSpan, 10),
    LETTERDOVE_TEXT_PROPERTY(ReplyAddress, 11),
    LETTERDOVE_TEXT_PROPERTY(ExpiryDateTime, 12),
    LETTERDOVE_LONG_PROPERTY(RequestReadReceipt, 13),
    LETTERDOVE_TEXT_PROPERTY(Sensitivity, 14),
    {"DeleteAttachedFile", K::kMethod, 15, kDeleteAttachedFileParams, "method DeleteAttachedFile",
     [](CLetterdove& o, const Value* in) {
       return Answer<T::kInt>(o.DeleteAttachedFile(in[0].text, in[1].text));
     }},
    LETTERDOVE_GET(ShowAttachments, 16, Text, Text),
    LETTERDOVE_TEXT_PROPERTY(CharSet, 17),
    LETTERDOVE_SHORT_PROPERTY(GenerateLog, 18),
    LETTERDOVE_GET(ServerResponse, 19, Text, Text),
    {"AddHeader", K::kMethod, 20, kAddHeaderParams, "method AddHeader",
     [](CLetterdove& o, const Value* in) {
       return Answer<T::kInt>(o.AddHeader(in[0].text, in[1].text));
     }},
    {"DelHeader", K::kMethod, 21, kDelHeaderParams, "method DelHeader",
     [](CLetterdove& o, const Value* in) { return Answer<T::kInt>(o.DelHeader(in[0].text)); }},
    LETTERDOVE_LONG_PROPERTY(ForwardAttachment, 24),
    LETTERDOVE_LONG_PROPERTY(ClearAttachments, 25),
    LETTERDOVE_GET(MessageID, 26, Text, Text),
    LETTERDOVE_TEXT_PROPERTY(HTMLBody, 27),
    LETTERDOVE_SHORT_PROPERTY(Security, 28),
    LETTERDOVE_LONG_PROPERTY(TlsVerify, 29),
    LETTERDOVE_TEXT_PROPERTY(TlsCAFile, 30),
    LETTERDOVE_TEXT_PROPERTY(UserName, 31),
    LETTERDOVE_PUT(Password, 32, Text, const std::string&, text),
    LETTERDOVE_TEXT_PROPERTY(AuthMethod, 33),
    LETTERDOVE_GET(TlsStatus, 34, Text, Text),
    LETTERDOVE_TEXT_PROPERTY(HeloName, 35),
    LETTERDOVE_GET(UploadStatus, 36, Short, Short),
    LETTERDOVE_LONG_PROPERTY(MaxRequestBytes, 37),
    LETTERDOVE_LONG_PROPERTY(MaxParts, 38),
    {"GetFileCount", K::kMethod, 39, kGetFileCountParams, "method GetFileCount",
     [](CLetterdove& o, const Value* in) { return Answer<T::kLong>(o.GetFileCount(in[0].text)); }},
    {"GetFileNameAt", K::kMethod, 40, kGetFileNameAtParams, "method GetFileNameAt",
     [](CLetterdove& o, const Value* in) {
       // The text and the number come from different fields of their Values, so the field read
       // must match the type declared for that position in kGetFileNameAtParams.
       return Answer<T::kText>(o.GetFileNameAt(in[0].text, in[1].integer));
     }},
    {"GetFileSizeAt", K::kMethod, 41, kGetFileSizeAtParams, "method GetFileSizeAt",
     [](CLetterdove& o, const Value* in) {
       return Answer<T::kLong>(o.GetFileSizeAt(in[0].text, in[1].integer));
     }},
    {"AttachFileAt", K::kMethod, 42, kAttachFileAtParams, "method AttachFileAt",
     [](CLetterdove& o, const Value* in) {
       return Answer<T::kInt>(o.AttachFileAt(in[0].text, in[1].integer, in[2].text));
     }},
    {"GetContentTypeAt", K::kMethod, 43, kGetContentTypeAtParams, "method GetContentTypeAt",
     [](CLetterdove& o, const Value* in) {
       return Answer<T::kText>(o.GetContentTypeAt(in[0].text, in[1].integer));
     }},
    {"GetQueryValue", K::kMethod, 44, kGetQueryValueParams, "method GetQueryValue",
     [](CLetterdove& o, const Value* in) {
       return Answer<T::kText>(o.GetQueryValue(in[0].text));
     }},
    LETTERDOVE_LONG_PROPERTY(MaxFileBytes, 45),
    LETTERDOVE_LONG_PROPERTY(MaxFiles, 46),
    LETTERDOVE_TEXT_PROPERTY(AllowedFileTypes, 47),
    {"GetDetectedTypeAt", K::kMethod, 48, kGetDetectedTypeAtParams, "method GetDetectedTypeAt",
     [](CLetterdove& o, const Value* in) {
       return Answer<T::kText>(o.GetDetectedTypeAt(in[0].text, in[1].integer));
     }},
    LETTERDOVE_TEXT_PROPERTY(VirusScanner, 49),
    LETTERDOVE_SHORT_PROPERTY(ScanRequired, 50),
    LETTERDOVE_TEXT_PROPERTY(RateLimit, 51),
    {"CheckSubmission", K::kMethod, 52, kCheckSubmissionParams, "method CheckSubmission",
     [](CLetterdove& o, const Value*) { return Answer<T::kShort>(o.CheckSubmission()); }},
    LETTERDOVE_TEXT_PROPERTY(HoneypotField, 53),
    LETTERDOVE_TEXT_PROPERTY(TrustedProxies, 54),
    LETTERDOVE_TEXT_PROPERTY(OAuthTokenUrl, 55),
    LETTERDOVE_TEXT_PROPERTY(OAuthClientId, 56),
    LETTERDOVE_PUT(OAuthClientSecret, 57, Text, const std::string&, text),
    LETTERDOVE_PUT(OAuthRefreshToken, 58, Text, const std::string&, text),
    LETTERDOVE_TEXT_PROPERTY(OAuthScope, 59),
    LETTERDOVE_GET(OAuthStatus, 60, Text, Text),
    // DKIM signing.
    LETTERDOVE_TEXT_PROPERTY(DkimDomain, 61),
    LETTERDOVE_TEXT_PROPERTY(DkimSelector, 62),
    LETTERDOVE_TEXT_PROPERTY(DkimKeyFile, 63),
    // How a message leaves, delivery notifications, event records.
    LETTERDOVE_TEXT_PROPERTY(Transport, 64),
    LETTERDOVE_TEXT_PROPERTY(SendmailPath, 65),
    {"SaveMessage", K::kMethod, 66, kSaveMessageParams, "method SaveMessage",
     [](CLetterdove& o, const Value* in) {
       // Answer<T::kShort> requires SaveMessage itself to return int16_t, matching the kShort
       // retval of its row.
       return Answer<T::kShort>(o.SaveMessage(in[0].text, in[1].text, in[2].text, in[3].text,
                                              in[4].text, in[5].text, in[6].text, in[7].text,
                                              in[8].text));
     }},
    LETTERDOVE_TEXT_PROPERTY(DsnNotify, 67),
    LETTERDOVE_TEXT_PROPERTY(DsnReturn, 68),
    LETTERDOVE_SHORT_PROPERTY(KeepConnection, 69),
    {"CloseConnection", K::kMethod, 70, kCloseConnectionParams, "method CloseConnection",
     [](CLetterdove& o, const Value*) { return Answer<T::kInt>(o.CloseConnection()); }},
    LETTERDOVE_TEXT_PROPERTY(EventLog, 71),
    LETTERDOVE_GET(LastError, 72, Text, Text),
}};

#undef LETTERDOVE_TEXT_PROPERTY
#undef LETTERDOVE_SHORT_PROPERTY
#undef LETTERDOVE_LONG_PROPERTY
#undef LETTERDOVE_PUT
#undef LETTERDOVE_GET

namespace {

// Every in-parameter comes before the retval, and there is at most one retval.
constexpr bool InParametersComeFirst() {
  // Handlers index their arguments by position in the parameter list, which works only while no
  // retval stands before an in-parameter.
  for (const Member& member : kMembers) {
    for (size_t i = 0; i < member.params.size(); ++i) {
      // A retval passes only in the last place: in a list of three, index 2 gives 2 + 1 == 3,
      // while index 1 gives 2 and fails. This also catches a second retval, since the earlier of
      // the two cannot be last.
      if (member.params[i].direction == ParamDirection::kOutRetval && i + 1 != member.params.size())
        return false;
    }
  }
  return true;
}

// Lookup by dispatch identifier and kind finds one row.
constexpr bool DispidAndKindAreUnique() {
  // Compares each pair of rows once. The get and put of CC share identifier 6 and pass because
  // their kinds differ; a second get with 6 would fail. Gaps in the numbering, such as the one
  // between 21 and 24, are allowed.
  for (size_t i = 0; i < kMembers.size(); ++i) {
    for (size_t j = i + 1; j < kMembers.size(); ++j) {
      if (kMembers[i].dispid == kMembers[j].dispid && kMembers[i].kind == kMembers[j].kind)
        return false;
    }
  }
  return true;
}

// Compares the characters. Using == on the two pointers would compare addresses, and equal string
// literals need not share one.
constexpr bool SameName(const char* a, const char* b) {
  return std::string_view(a) == std::string_view(b);
}

// The properties that are put only: a secret is never read back.
constexpr const char* kWriteOnlyProperties[] = {"Password", "OAuthClientSecret",
                                                "OAuthRefreshToken"};

// The match is exact, including case. A new put without a get must be named in
// kWriteOnlyProperties, or EveryPutHasItsGet stops the build.
constexpr bool IsWriteOnly(const char* name) {
  for (const char* write_only : kWriteOnlyProperties) {
    if (SameName(name, write_only)) return true;
  }
  return false;
}

// Every put but the write-only ones has the get of the same name and dispatch identifier,
// taking what the get answers.
constexpr bool EveryPutHasItsGet() {
  // The check runs one way only: a get without a put, such as ShowAttachments or LastError, is a
  // read-only property and passes.
  for (const Member& put : kMembers) {
    if (put.kind != MemberKind::kPut || IsWriteOnly(put.name)) continue;
    bool found = false;
    for (const Member& get : kMembers) {
      // The two size tests stand before params[0] so that && stops short of indexing an empty
      // list, which would be an error during constant evaluation.
      found = found || (get.kind == MemberKind::kGet && get.dispid == put.dispid &&
                        SameName(get.name, put.name) && get.params.size() == 1 &&
                        put.params.size() == 1 && get.params[0].type == put.params[0].type);
    }
    if (!found) return false;
  }
  return true;
}

// A method or get row answers through its handler exactly when it has a retval; a put never.
constexpr bool RetvalsFitTheKinds() {
  for (const Member& member : kMembers) {
    // A parameter that is not counted as an in-parameter must be the retval: GetFileNameAt has
    // three parameters and two in, so it has one; kTextPut has one and one, so it has none.
    const bool has_retval = member.params.size() > member.InCount();
    // A get takes nothing and must answer. Methods meet neither this test nor the next, so
    // OnEndPage passes with its empty list.
    if (member.kind == MemberKind::kGet && (!has_retval || member.InCount() != 0)) return false;
    if (member.kind == MemberKind::kPut && (has_retval || member.InCount() != 1)) return false;
  }
  return true;
}

// These stand after the table because they read its finished rows. A broken rule stops the build,
// and nothing is left to check at run time.
static_assert(InParametersComeFirst(), "an in-parameter follows the retval");
static_assert(DispidAndKindAreUnique(), "two rows share a dispatch identifier and kind");
static_assert(EveryPutHasItsGet(), "a put without its get");
static_assert(RetvalsFitTheKinds(), "a row whose parameters do not fit its kind");

}  // namespace

// Designated initializers must keep the order in which Identity declares its fields. The library
// version and the component version are separate values, and the version-independent identifier is
// prog_id without its final ".1". COM clients find a class by its class and program identifiers,
// so changing them cuts off existing callers.
const Identity kIdentity = {
    .library_name = "ZENTROVALELETTERDOVELib",
    .library_help = "ZentrovaleLetterdove 1.0 Type Library",
    .library_version = "1.0",
    .class_name = "Letterdove",
    .class_help = "Letterdove Class",
    .interface_name = "ILetterdove",
    .interface_help = "ILetterdove Interface",
    .component_version = "1.2",
    .class_id = "{6F1C2A9E-53B7-4D0A-9C4E-2B8D7E15A3F0}",
    .prog_id = "Zentrovale.Letterdove.1",
    .version_independent_prog_id = "Zentrovale.Letterdove",
};

// The views point at string literals and stay valid for the whole run.
std::string_view KindName(MemberKind kind) {
  switch (kind) {
    case MemberKind::kMethod: return "method";
    case MemberKind::kGet: return "get";
    case MemberKind::kPut: return "put";
  }
  // Reached only by a value outside the listed kinds, for instance one made by a cast; the caller
  // then gets an empty name. Leaving out a default case lets the compiler warn when a new kind has
  // no name here.
  return "";
}

// Gives kInt and kLong different words although both are int32_t in C++, so the declared type
// survives in whatever is written from the table. A new ParamType needs a word here, and a
// CppTypeOf line if a member is to answer it.
std::string_view TypeName(ParamType type) {
  switch (type) {
    case ParamType::kText: return "text";
    case ParamType::kInt: return "int";
    case ParamType::kLong: return "long";
    case ParamType::kShort: return "short";
    case ParamType::kInterface: return "interface";
  }
  return "";
}

}  // namespace letterdove::component
