#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// UTF-8 text as names and reason lines carry it. Names come from a manifest that a server
// handed over, so nothing here trusts the bytes to be well formed.

/// One code point read from UTF-8 text and how many bytes it took.
struct Utf8CodePoint {
  char32_t code_point = 0;
  std::size_t length = 0;
};

/// The code point that starts at position; nothing when the bytes there are not valid UTF-8
/// (a stray continuation byte, a sequence cut short, an overlong form, a surrogate, or a value
/// past U+10FFFF). position must lie inside text.
std::optional<Utf8CodePoint> read_utf8(std::string_view text, std::size_t position);

/// True when the whole text is valid UTF-8.
bool is_valid_utf8(std::string_view text);

/// Appends the code point's UTF-8 form.
void append_utf8(std::string& text, char32_t code_point);

/// C0 controls, DEL and C1 controls (U+0080-U+009F): a terminal acts on them instead of
/// showing them.
bool is_control_character(char32_t code_point);

/// The bidirectional embeddings, overrides and isolates (U+202A-U+202E, U+2066-U+2069), which
/// make a line read in another order than its bytes.
bool is_bidirectional_control(char32_t code_point);

/// Unicode's space separators (category Zs): the blank U+0020, the no-break spaces, the spaces
/// of set widths (U+2000-U+200A) and the ideographic space U+3000: each shows as empty room.
bool is_space_separator(char32_t code_point);

/// The text with every control character, bidirectional control and byte that is not part of
/// valid UTF-8 shown as '?', so that a name chosen by a server can neither start a line of its
/// own nor make one read as another. Any thread.
std::string with_controls_shown(std::string_view text);
