#pragma once

#include <string>
#include <string_view>
#include <vector>

/// The URL path of a listed name, to follow the base URL: every byte but the unreserved
/// characters of URLs (A-Z, a-z, 0-9, '-', '.', '_', '~') and the '/' between folders becomes
/// '%' and two upper-case hex digits, so that a blank, a '#', a '%' or a byte of a name's UTF-8
/// travels as itself and the server decodes the name the publisher gave. Any thread.
std::string percent_encode_path(std::string_view name);

/// The URLs of a list separated by commas (UPDATE_BASE_URL's mirrors), blanks around each
/// dropped, in order.
std::vector<std::string> SplitBaseUrls(std::string_view list);
