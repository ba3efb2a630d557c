#pragma once

#include <optional>
#include <string>
#include <vector>

#include "minisign.h"

// Mistakes that the updater would accept but that cost a publisher their users: a launch that
// finds nothing, and a release signed by a key that the users' updaters do not trust.

/// --execute must name a file that users have once the release is installed: one of the
/// release's own or, for a data patch, one that the main program's release in the server
/// folder lists (program_names). The problem in words; nothing when it does.
std::optional<std::string> FindExecuteProblem(const std::string& kind,
                                              const std::string& execute_file,
                                              const std::vector<std::string>& names,
                                              const std::vector<std::string>& program_names);

/// The key id on the signature already in the server folder. The folder is the publisher's
/// own, so the id is taken as written, without checking the signature. Nothing when there is
/// no signature, or when the file is not a minisign signature (which is said on standard
/// error). Throws PublishError when a file is there but cannot be read.
std::optional<MinisignKeyId> ReadPublishedSigner(const std::string& signature_path);

/// Signing with another key than the one that signed the manifest in the server folder: every
/// updater that trusts only that key would refuse the release. Both key ids in words; nothing
/// when the keys are one.
std::optional<std::string> FindSignerProblem(const MinisignKeyId& published_signer,
                                             const MinisignKeyId& signing_key,
                                             const std::string& secret_key_path);
