#include "compose/message_size.h"

#include <filesystem>
#include <system_error>

#include "compose/base64.h"

namespace letterdove::compose {
namespace {

// The boundary lines, the part headers and the closing lines of the text part and of the body.
constexpr uint64_t kBodyFrame = 2048;
// One attachment part's boundary line and headers, without its name.
constexpr uint64_t kPartFrame = 512;
// A text byte becomes at most this many: quoted-printable "=XX" with a soft break, or a dot
// stuffed on a line of its own.
constexpr uint64_t kTextGrowth = 4;
// A file name stands twice: in name= as encoded-words (Q: "=XX" for a byte, and a word's
// frame every 45 bytes or so) and in filename* percent-encoded with its continuations' frame.
constexpr uint64_t kNameGrowth = 8;

}  // namespace

uint64_t MessageSizeBound(const MessageFields& fields, uint64_t header_block) {
  uint64_t total = header_block + kBodyFrame;
  total += kTextGrowth * (fields.MailData.size() + fields.Signature.size() +
                          fields.CopyRight.size() + fields.HTMLBody.size());
  for (const platform::Attachment& attachment : fields.Attachments) {
    std::error_code error;
    const uintmax_t bytes = std::filesystem::file_size(attachment.path, error);
    total += kPartFrame + Base64LinesLength(error ? 0 : static_cast<size_t>(bytes));
    total += kNameGrowth * attachment.name.size();
  }
  return total;
}

}  // namespace letterdove::compose
