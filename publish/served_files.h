#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "declared_file.h"
#include "result.h"

/// The update folder that verify checks: a server folder on this computer, or the live server
/// reached as an updater reaches it. Used on the main thread only.
class ServedFiles {
 public:
  virtual ~ServedFiles() = default;
  /// Where the file of that name is read from, for messages: a path or a URL.
  virtual std::string where(const std::string& name) const = 0;
  /// The whole of a small file (the manifest, its signature), refused past max_bytes; why not,
  /// naming where, when it cannot be had.
  virtual Result<std::string> read_small(const std::string& name, std::size_t max_bytes) = 0;
  /// The same for a file that may be absent: nothing when there is no such file (HTTP 404 or
  /// 410 from a server).
  virtual Result<std::optional<std::string>> read_small_if_there(const std::string& name,
                                                                 std::size_t max_bytes) = 0;
  /// Why the file served under name is not the one declared (missing, another size, another
  /// SHA-256, or it could not be read); nothing when it is.
  virtual std::optional<std::string> find_problem(const std::string& name,
                                                  const DeclaredFile& declared) = 0;
  /// What a kind whose files all passed find_problem is, as a summary says it.
  virtual std::string passed_words() const = 0;
};

/// Why a file of this size and SHA-256 is not the one declared: another size, or the same size
/// and another SHA-256; nothing when it is.
std::optional<std::string> describe_difference(const DeclaredFile& actual,
                                               const DeclaredFile& declared);

/// The files of a server folder. Never fails to be made.
std::unique_ptr<ServedFiles> served_from_folder(const std::string& folder);

/// The files under base_url (ending in '/'), fetched with the updater's download core: each
/// file's bytes are hashed as they arrive and kept nowhere. When is_quick, a file's size is taken
/// from the head of the server's answer (HEAD) and its content is not checked.
std::unique_ptr<ServedFiles> served_over_http(const std::string& base_url, bool is_quick);
