#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "result.h"
#include "url_download.h"

// UPDATE_BASE_URL may name mirrors of the server folder, tried in the order given for each
// thing fetched: the manifest, the index, and every file and object. First each mirror once,
// without retries, so that one that is down costs a single attempt; then, when all failed, the
// list again with the usual retries and their pauses. With one URL that is exactly one download
// with its retries. A mirror that failed once in a run is left out of the first pass of every
// later download of that run, so that one that stalls costs its wait once, not once a file:
// the later ones start at the mirror that worked. The order never changes with what worked in
// earlier runs, and what is fetched is decided by the signature and the hashes alone.

/// One try at one mirror.
struct MirrorTry {
  /// The mirror's URL, ending in '/'.
  std::string base_url;
  /// The first pass over several mirrors: one attempt, no retries.
  bool is_first_pass = false;
  /// Another mirror is asked after this one: an attempt that receives nothing for a while
  /// moves on rather than wait out the usual stall rule.
  bool has_next = false;

  /// Sets options to make the download this try asks for.
  void apply(DownloadOptions& options) const {
    options.is_single_attempt = is_first_pass;
    options.stalls_when_idle = has_next;
  }
};

/// Whether a failure at one mirror lets the next be asked: any failure of the network, of the
/// server's answer or of what it sent, but not one of this computer (a file that cannot be
/// written) or a stop the user asked for, which another mirror cannot change.
bool MovesOnToNextMirror(const Error& error);
/// Whether a mirror that failed so is worth its retries once every mirror has failed: a broken
/// connection, a stall, a 5xx or a 429; not an answer that would be the same again (a 404, a
/// signature refused).
bool IsWorthRetrying(const Error& error);

/// The reason line for a mirror left behind: "freshen: WHAT: WHY; trying NEXT", naming the
/// mirror (no password) in WHY when the reason does not already. Once a run for each mirror:
/// one that is down fails for every file and chunk, and its first reason tells why. Any thread.
void ReportMirrorFailure(const std::string& what, const std::string& base_url, const Error& error,
                         const std::string& next_base_url);
/// Notes that a mirror failed in this run; whether one did. Any thread.
void NoteMirrorFailed(const std::string& base_url);
bool HasMirrorFailed(const std::string& base_url);
/// Forgets which mirrors failed and were reported, for tests that make many runs in one
/// process.
void ForgetReportedMirrors();

/// Calls try_one (Result<T>(const MirrorTry&)) for each mirror of base_urls as described above,
/// until one succeeds or a failure does not move on. Each failure after which another try
/// follows leaves its reason line, about what; the last failure is returned for the caller to
/// report, in the words one URL would give. base_urls must not be empty.
template <typename T, typename TryOne>
Result<T> TryMirrors(const std::string& what, const std::vector<std::string>& base_urls,
                     TryOne&& try_one) {
  const std::size_t count = base_urls.size();
  std::vector<bool> is_worth_retrying(count, true);
  // Mirrors that failed earlier in the run wait for the retries.
  std::vector<bool> is_left_out(count, false);
  for (std::size_t i = 0; i < count && count > 1; ++i)
    is_left_out[i] = HasMirrorFailed(base_urls[i]);
  // The next try after mirror i of pass: its mirror, or count when none follows.
  const auto next_after = [&](int pass, std::size_t i) {
    for (std::size_t j = i + 1; j < count; ++j) {
      if (pass == 0 ? !is_left_out[j] : is_worth_retrying[j]) return j;
    }
    if (pass == 1) return count;
    for (std::size_t j = 0; j < count; ++j) {
      if (is_worth_retrying[j]) return j;
    }
    return count;
  };
  for (int pass = count > 1 ? 0 : 1; pass <= 1; ++pass) {
    for (std::size_t i = 0; i < count; ++i) {
      if (pass == 0 ? is_left_out[i] : !is_worth_retrying[i]) continue;
      const std::size_t planned_next = next_after(pass, i);
      const MirrorTry attempt{base_urls[i], pass == 0, planned_next != count && planned_next != i};
      Result<T> result = try_one(attempt);
      if (result || !MovesOnToNextMirror(result.error())) return result;
      if (count > 1) NoteMirrorFailed(base_urls[i]);
      is_worth_retrying[i] = IsWorthRetrying(result.error());
      const std::size_t next = next_after(pass, i);
      if (next == count) return result;
      ReportMirrorFailure(what, base_urls[i], result.error(), base_urls[next]);
    }
  }
  return Error{0, "no mirror to fetch " + what + " from"};
}
