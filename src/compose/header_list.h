// The custom header lines a caller adds to every mail: entries "Name: value" in the order
// added, recognised by their name (the text before the first colon, compared byte for byte).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "letterdove/results.h"

namespace letterdove::compose {

// kDone added; kAlreadyPresent an entry with that name exists; kOutOfMemory memory ran out;
// kEmptyName `name` is empty; kInvalidName `name` is not 1 to 76 printable ASCII characters
// without ":" and blanks, or names a field the header block writes itself (From, To, Cc, Bcc,
// Subject, Date, Message-ID, MIME-Version, Content-Type, Content-Transfer-Encoding, in any
// letter case). The value may hold anything: the header block makes it safe.
// A name the header block writes itself for the message (X-Priority, X-Mailer, ...; Reply-To
// when `reply_to_written`) answers kAlreadyPresent: the message would carry two.
[[nodiscard]] HeaderResult AddHeader(std::vector<std::string>& list, const std::string& name,
                  const std::string& value, bool reply_to_written = false);

// Whether the list entry `line` ("Name: value") is named `name` (letter case ignored), and
// whether `list` holds such an entry.
[[nodiscard]] bool IsHeaderNamed(std::string_view line, std::string_view name);
[[nodiscard]] bool HoldsHeader(std::span<const std::string> list, std::string_view name);

// kDone removed; kNotRemoved nothing removed (the list is empty, or no entry has that name).
[[nodiscard]] HeaderResult DelHeader(std::vector<std::string>& list, const std::string& name);

}  // namespace letterdove::compose
