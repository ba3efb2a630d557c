#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "minisign.h"
#include "secret_key.h"

/// Signs content as minisign does by default: the BLAKE2b-512 hash of the content, plus a
/// global signature over that signature and the trusted comment. Throws PublishError.
MinisignSignature SignContent(const MinisignSecretKey& key, std::string_view content,
                              const std::string& trusted_comment);

/// The timestamp for the next signature of a file whose current signature is at
/// signature_path: now, or one second after that signature's timestamp when the clock has not
/// passed it, so that a client which refuses older manifests takes every new one. A missing
/// or unreadable signature counts as none. Throws PublishError when no later time fits.
std::uint64_t NextSignatureTimestamp(const std::string& signature_path);
