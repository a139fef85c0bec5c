#include "compose/dkim_signer.h"

#include "compose/base64.h"
#include "compose/dkim_canonical.h"
#include "compose/header_field.h"
#include "platform/text.h"

namespace letterdove::compose {
namespace {

// The header fields a receiver must see unchanged, in h= order; Reply-To and the custom names
// are signed too, when present.
constexpr std::string_view kSignedNames[] = {"from",         "to",           "cc",
                                             "subject",      "date",         "message-id",
                                             "mime-version", "content-type", "reply-to"};

// DNS limits a name to 253 characters (RFC 1035 section 2.3.4).
constexpr size_t kMaxDomainName = 253;

using platform::LowerCased;
using platform::Trimmed;

std::vector<std::string_view> CommaList(std::string_view text) {
  std::vector<std::string_view> entries;
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    entries.push_back(Trimmed(text.substr(start, comma - start)));
    if (comma == std::string_view::npos) return entries;
    start = comma + 1;
  }
}

// Labels of letters, digits, '-' and '_' (selectors such as "_rsa" are common), dots between
// them: the value then stands in a tag as it is and names a DNS record.
bool IsDomainName(std::string_view name) {
  if (name.empty() || name.size() > kMaxDomainName) return false;
  size_t label = 0;
  for (const char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed || ++label > 63) return false;
  }
  return label > 0;
}

// One field of the header block: its name and its whole text without the final CR LF.
struct Field {
  std::string name;  // lower case
  std::string_view text;
  bool used = false;
};

std::vector<Field> FieldsOf(std::string_view block) {
  std::vector<Field> fields;
  size_t start = 0;
  while (start < block.size()) {
    size_t end = start;
    // A field runs on over the lines that begin with a blank (RFC 5322 section 2.2.3).
    for (;;) {
      const size_t line_end = block.find("\r\n", end);
      if (line_end == std::string_view::npos) {
        end = block.size();
        break;
      }
      end = line_end;
      if (line_end + 2 >= block.size() || (block[line_end + 2] != ' ' && block[line_end + 2] != '\t')) break;
      end = line_end + 2;
    }
    const std::string_view text = block.substr(start, end - start);
    if (text.empty()) break;  // the empty line that ends the block
    fields.push_back({LowerCased(Trimmed(text.substr(0, text.find(':')))), text});
    start = end + 2;
  }
  return fields;
}

// h= after "h=": the names joined by ':', folded after a ':' where a line would pass 78.
std::string FoldedNames(std::span<const std::string> names, size_t column) {
  std::string value;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string piece = names[i] + (i + 1 < names.size() ? ":" : ";");
    if (i > 0 && column + piece.size() > kFoldLineLength) {
      value += "\r\n ";
      column = 1;
    }
    value += piece;
    column += piece.size();
  }
  return value;
}

// The base64 of the signature after " b=", in lines of at most 78 characters.
std::string FoldedSignature(std::string_view base64, size_t column) {
  std::string value;
  size_t at = 0;
  while (at < base64.size()) {
    const size_t room = kFoldLineLength - column;
    const size_t take = room < base64.size() - at ? room : base64.size() - at;
    value.append(base64.substr(at, take));
    at += take;
    if (at < base64.size()) {
      value += "\r\n ";
      column = 1;
    }
  }
  return value;
}

std::string Base64Of(std::string_view bytes) {
  return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace

bool LoadDkimKeys(std::string_view domain, std::string_view selectors,
                  std::string_view key_files, std::vector<DkimKey>& keys) {
  keys.clear();
  const std::string_view clean_domain = Trimmed(domain);
  const std::vector<std::string_view> selector_list = CommaList(selectors);
  const std::vector<std::string_view> file_list = CommaList(key_files);
  if (!IsDomainName(clean_domain) || selector_list.size() != file_list.size()) return false;
  for (size_t i = 0; i < file_list.size(); ++i) {
    DkimKey key;
    key.domain = clean_domain;
    key.selector = selector_list[i];
    if (!IsDomainName(key.selector) || !key.key.Load(std::string(file_list[i]))) {
      keys.clear();
      return false;
    }
    keys.push_back(std::move(key));
  }
  return true;
}

std::vector<std::string> DkimSignedHeaderNames(std::string_view header_block,
                                               std::span<const std::string> custom_lines) {
  std::vector<std::string> candidates(std::begin(kSignedNames), std::end(kSignedNames));
  for (const std::string& line : custom_lines) {
    const std::string name = LowerCased(Trimmed(std::string_view(line).substr(0, line.find(':'))));
    bool known = false;
    for (const std::string& candidate : candidates) known = known || candidate == name;
    if (!known && !name.empty()) candidates.push_back(name);
  }
  const std::vector<Field> fields = FieldsOf(header_block);
  std::vector<std::string> names;
  for (const std::string& candidate : candidates) {
    for (const Field& field : fields) {
      if (field.name == candidate) names.push_back(candidate);
    }
  }
  // RFC 6376 section 8.15: one From more than present, so that a From added later breaks the
  // signature instead of being shown unsigned.
  names.push_back("from");
  return names;
}

namespace {

// The field up to and with " b=", the signature's value left out (RFC 6376 section 3.7 hashes
// it so).
std::string FieldWithoutSignature(const DkimKey& key, std::span<const std::string> signed_names,
                                  const platform::Sha256Digest& body_hash, int64_t signing_time) {
  const bool rsa = key.key.Algorithm() == platform::KeyAlgorithm::kRsa;
  std::string field = "DKIM-Signature: v=1; a=";
  field += rsa ? "rsa-sha256" : "ed25519-sha256";
  field += "; c=relaxed/relaxed; d=" + key.domain + "; s=" + key.selector + ";\r\n t=" +
           std::to_string(signing_time) + "; h=";
  const size_t h_column = field.size() - field.rfind('\n') - 1;
  field += FoldedNames(signed_names, h_column);
  field += "\r\n bh=" +
           Base64Of(std::string_view(reinterpret_cast<const char*>(body_hash.data()),
                                     body_hash.size())) +
           ";\r\n b=";
  return field;
}

// " b=" takes three characters of the last line.
constexpr size_t kSignatureColumn = 3;

}  // namespace

std::string DkimSignatureField(const DkimKey& key, std::string_view header_block,
                               std::span<const std::string> signed_names,
                               const platform::Sha256Digest& body_hash, int64_t signing_time) {
  std::string field = FieldWithoutSignature(key, signed_names, body_hash, signing_time);

  // RFC 6376 section 5.4.2: each signed name takes the last of its fields not taken yet; a
  // name with none left (the extra From) adds nothing.
  std::vector<Field> fields = FieldsOf(header_block);
  platform::Sha256 hash;
  for (const std::string& name : signed_names) {
    for (auto field_it = fields.rbegin(); field_it != fields.rend(); ++field_it) {
      if (field_it->used || field_it->name != name) continue;
      field_it->used = true;
      hash.Update(RelaxedHeaderField(field_it->text));
      hash.Update("\r\n");
      break;
    }
  }
  // The signature's own field last, with b= empty and without its CR LF (section 3.7).
  hash.Update(RelaxedHeaderField(field));
  platform::Sha256Digest digest;
  if (!hash.Finish(digest)) return {};
  const std::string signature = key.key.SignDigest(digest);
  if (signature.empty()) return {};
  field += FoldedSignature(Base64Of(signature), kSignatureColumn);
  field += "\r\n";
  return field;
}

uint64_t DkimSignatureFieldSize(const DkimKey& key, std::span<const std::string> signed_names,
                                int64_t signing_time) {
  // Every length is fixed by the key, the names and the time: a body hash and a signature of
  // the right sizes give the field's size without signing.
  const std::string field = FieldWithoutSignature(key, signed_names, {}, signing_time);
  const std::string signature(key.key.SignatureBytes(), '\0');
  return field.size() + FoldedSignature(Base64Of(signature), kSignatureColumn).size() + 2;
}

}  // namespace letterdove::compose
