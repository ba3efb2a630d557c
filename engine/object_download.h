#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "download_progress.h"
#include "release_index.h"
#include "result.h"

// Objects of the server folder (compressed copies, deltas, the index) are fetched through the
// same download core as the release's files, into part files of the updater's own. An object
// is named by its hash and never changes, so a part kept from an earlier run, or from a mirror
// that broke off, is continued with no validator: the hash of the whole decides.

/// The part file that holds object while it downloads and until it is decoded: at the top of
/// the program folder, under a name no release may list.
std::string ObjectPartPath(const std::string& program_directory, const ObjectRef& object);

/// Where the download of an object may reach and how fast it may go.
struct ObjectSource {
  /// The server folder's URL and its mirrors', each ending in '/', in the order they are tried.
  std::vector<std::string> base_urls;
  std::uint64_t rate_limit = 0;
  DownloadProgress* progress = nullptr;
  /// What lists the objects, for the reason a mismatch gives.
  std::string listed_in = "the index";
};

/// Objects up to this size are fetched into memory rather than into a part file: most deltas
/// and every chunk are a few kilobytes, and a file created, read back and removed for each cost
/// more than the transfer; fetching one again after a cut costs little.
inline constexpr std::uint64_t kObjectInMemoryMaxBytes = 1 << 20;

/// Brings object into part, continuing what an earlier run left there, and checks its size and
/// SHA-256 over every byte of the part: only then may anything read it. Each mirror is asked in
/// turn (mirror_tries.h) when one lacks the object, fails or sends other bytes. A part that already
/// holds the whole object is not fetched again (its progress shows it whole at once). On a
/// failure of the transfer itself the part is kept for a later run to continue; on any other
/// (the server has no such object, its bytes are not the object's) nothing is left.
Result<void> DownloadObject(const ObjectSource& source, const ObjectRef& object,
                            const std::string& part);

/// Brings an object of at most kObjectInMemoryMaxBytes into memory and checks its size and
/// SHA-256: the bytes returned are the object's.
Result<std::string> DownloadObjectBytes(const ObjectSource& source, const ObjectRef& object);
