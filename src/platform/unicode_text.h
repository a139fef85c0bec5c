// Unicode services for texts in UTF-8 (through libunistring): the check that bytes are UTF-8
// and the canonical composition (NFC) that makes one spelling of a name out of its decomposed
// and composed forms ("e" + U+0301 and U+00E9 both become U+00E9).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace letterdove::platform {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code points above
// U+10FFFF).
bool IsUtf8(std::string_view text);

// `text` in Normalization Form C; nothing when it is not well-formed UTF-8 or memory ran out.
std::optional<std::string> ComposedNfc(std::string_view text);

}  // namespace letterdove::platform
