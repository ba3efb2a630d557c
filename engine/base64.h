#pragma once

#include <optional>
#include <string>
#include <string_view>

/// Standard base64 with padding.
std::string encode_base64(std::string_view bytes);

/// Decodes standard, padded base64; nothing when the text is not exactly that.
std::optional<std::string> decode_base64(std::string_view text);
