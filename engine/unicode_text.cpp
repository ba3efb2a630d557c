/*
 * Decodes, encodes and classifies UTF-8 code points. read_utf8 does the strict decoding for
 * is_valid_utf8 and with_controls_shown, which both step through the text by the length it
 * returns.
 */
#include "unicode_text.h"

namespace {

// Continuation bytes have the bits 10xxxxxx, so only the top two are compared.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::optional<Utf8CodePoint> read_utf8(std::string_view text, std::size_t position) {
  const auto lead = static_cast<unsigned char>(text[position]);
  if (lead < 0x80) return Utf8CodePoint{lead, 1};
  // The lead byte's form: how many bytes follow, its own bits, and the smallest value that
  // needs this many (below it, a shorter form exists and this one is overlong).
  struct Form {
    unsigned char mask, pattern;
    std::size_t length;
    char32_t smallest;
  };
  // At most one form matches a lead byte: 0xE2 & 0xF0 is 0xE0, so three bytes. Stray continuation
  // bytes and 0xF8 upwards match none.
  constexpr Form kForms[] = {
      {0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};
  const Form* form = nullptr;
  for (const Form& candidate : kForms) {
    if ((lead & candidate.mask) == candidate.pattern) form = &candidate;
  }
  if (form == nullptr) return std::nullopt;
  const std::size_t length = form->length;
  const char32_t smallest = form->smallest;
  // The inverted mask keeps the lead's own bits. For 0xC3 0xA9 that is 0x03, and the loop makes it
  // (0x03 << 6) | 0x29 = 0xE9.
  char32_t code_point = lead & static_cast<unsigned char>(~form->mask);
  // Checked before the loop reads ahead; the subtraction cannot wrap, because position lies inside
  // text.
  if (text.size() - position < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[position + i]);
    if (!is_continuation(byte)) return std::nullopt;
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  const bool is_surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
  // The bytes 0xC0 0xAF decode to 0x2F, below the 0x80 that two bytes must reach, and are refused
  // as overlong.
  if (code_point < smallest || is_surrogate || code_point > 0x10FFFF) return std::nullopt;
  return Utf8CodePoint{code_point, length};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t position = 0; position < text.size();) {
    const std::optional<Utf8CodePoint> read = read_utf8(text, position);
    if (!read) return false;
    position += read->length;
  }
  return true;
}

// Picks the shortest form by range: U+20AC becomes 0xE2 0x82 0xAC. Surrogates and values past
// U+10FFFF are not checked for here, so the caller must pass a valid code point.
void append_utf8(std::string& text, char32_t code_point) {
  const auto byte = [](char32_t bits) { return static_cast<char>(bits); };
  if (code_point < 0x80) {
    text += byte(code_point);
  } else if (code_point < 0x800) {
    text += byte(0xC0 | (code_point >> 6));
    text += byte(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    text += byte(0xE0 | (code_point >> 12));
    text += byte(0x80 | ((code_point >> 6) & 0x3F));
    text += byte(0x80 | (code_point & 0x3F));
  } else {
    text += byte(0xF0 | (code_point >> 18));
    text += byte(0x80 | ((code_point >> 12) & 0x3F));
    text += byte(0x80 | ((code_point >> 6) & 0x3F));
    text += byte(0x80 | (code_point & 0x3F));
  }
}

bool is_control_character(char32_t code_point) {
  return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

bool is_bidirectional_control(char32_t code_point) {
  return (code_point >= 0x202A && code_point <= 0x202E) ||
         (code_point >= 0x2066 && code_point <= 0x2069);
}

bool is_space_separator(char32_t code_point) {
  return code_point == 0x20 || code_point == 0xA0 || code_point == 0x1680 ||
         (code_point >= 0x2000 && code_point <= 0x200A) || code_point == 0x202F ||
         code_point == 0x205F || code_point == 0x3000;
}

std::string with_controls_shown(std::string_view text) {
  std::string shown;
  // Enough for the whole result, as a '?' replaces one byte or more and the rest is copied
  // unchanged.
  shown.reserve(text.size());
  for (std::size_t position = 0; position < text.size();) {
    const std::optional<Utf8CodePoint> read = read_utf8(text, position);
    if (!read) {
      shown += '?';
      // Moves on by a single byte, so that valid text right after a broken sequence is kept: 0xE2
      // followed by "A" shows as "?A".
      ++position;
      continue;
    }
    if (is_control_character(read->code_point) || is_bidirectional_control(read->code_point)) {
      shown += '?';
    } else {
      shown.append(text, position, read->length);
    }
    position += read->length;
  }
  return shown;
}
