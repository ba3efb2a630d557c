#pragma once

#include <string>
#include <string_view>

#include "minisign.h"
#include "secret_key.h"

/// Signs content as minisign does by default: the BLAKE2b-512 hash of the content, plus a
/// global signature over that signature and the trusted comment. Throws PublishError.
MinisignSignature SignContent(const MinisignSecretKey& key, std::string_view content,
                              const std::string& trusted_comment);

/// The trusted comment minisign writes: the time of signing and the file's name.
std::string DefaultTrustedComment(const std::string& file_name);
