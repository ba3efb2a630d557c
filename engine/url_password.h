#pragma once

#include <string>

/// The URL without the password of a "user:password@" part, for every line that shows a URL:
/// the updater's reasons and the publisher's messages.
std::string WithoutPassword(const std::string& url);
