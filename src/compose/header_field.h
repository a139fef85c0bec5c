// One header field as it goes into the header block: the name, a colon and the value in
// pieces, folded (RFC 5322 section 2.2.3: CR LF before a blank or TAB) so that no line passes
// 78 characters where a fold point exists and none passes 998 (section 2.1.1). The helpers
// below turn page-given text into pieces: control bytes other than TAB are left out, and text
// that cannot stand as it is becomes RFC 2047 encoded-words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace letterdove::compose {

inline constexpr size_t kFoldLineLength = 78;
inline constexpr size_t kMaxLineLength = 998;

// `text` without NUL and the other control bytes but TAB (CR, LF and DEL among them).
std::string WithoutControls(std::string_view text);

class HeaderField {
 public:
  // Appends `name` and ":" to `block`.
  HeaderField(std::string& block, std::string_view name);
  // Appends a piece that is never broken. One that begins with a blank or a TAB goes onto a
  // line of its own when the current line would pass kFoldLineLength with it (right after the
  // name only when the piece then fits within kFoldLineLength).
  void Add(std::string_view piece);
  // Ends the current line: the next piece, which begins with a blank, starts a line of its
  // own (for parameters that each go on a line).
  void Fold();
  // Ends the field with CR LF.
  void End();
  // How many characters the current line holds.
  size_t Column() const { return column_; }

 private:
  std::string& block_;
  size_t name_length_;
  size_t column_;
};

// Adds `value` as unstructured text (RFC 5322 section 3.2.5) after one blank: split at its
// blanks, or as encoded-words when it needs them (NeedsEncodedWords) or holds a run of more
// than a line can take. 8-bit text is labelled as HeaderTextCharset says. Blanks at either
// end are left out; a value left empty adds nothing (HasVisibleText tells beforehand).
void AddUnstructured(HeaderField& field, std::string_view value, std::string_view charset_property);

// Whether `value` holds anything but blanks and control bytes: an optional field with no such
// byte is not written.
bool HasVisibleText(std::string_view value);

// Adds a display name (RFC 5322 section 3.4) after one blank: a quoted string with '"' and '\'
// escaped when it fits on the current line (never folded inside its quotes), encoded-words
// when the name needs them or is too long for that. Nothing for an empty name.
void AddDisplayName(HeaderField& field, std::string_view name, std::string_view charset_property);

}  // namespace letterdove::compose
