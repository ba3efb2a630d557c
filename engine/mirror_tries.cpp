/*
 * Sorts mirror failures into those that end the tries, move on or deserve a retry, and remembers
 * by URL which mirrors failed or were reported. TryMirrors asks these functions between its tries.
 * Both sets last as long as the process and share one mutex.
 */
#include "mirror_tries.h"

#include <mutex>
#include <set>

#include "failure_report.h"

namespace {

std::mutex reported_mutex;
std::set<std::string> reported_mirrors;  // under reported_mutex
std::set<std::string> failed_mirrors;    // under reported_mutex

}  // namespace

bool MovesOnToNextMirror(const Error& error) {
  return error.kind != FailureKind::kLocalFile && error.kind != FailureKind::kCancelled;
}

bool IsWorthRetrying(const Error& error) {
  if (error.kind == FailureKind::kNetwork) return true;
  return error.kind == FailureKind::kServer &&
         ((error.code >= 500 && error.code < 600) || error.code == 429);
}

void ReportMirrorFailure(const std::string& what, const std::string& base_url, const Error& error,
                         const std::string& next_base_url) {
  {
    std::lock_guard lock(reported_mutex);
    // insert tests and marks in one step, so of several threads only one reports a mirror. The
    // lock ends before the line is written.
    if (!reported_mirrors.insert(base_url).second) return;
  }
  const std::string mirror = WithoutPassword(base_url);
  const std::string why = WithoutPassword(error.message);
  const bool names_mirror = why.find(mirror) != std::string::npos;
  // The next mirror is the same one when no other is left worth retrying.
  const std::string next = next_base_url == base_url
                               ? "trying it again with retries, as every mirror failed"
                               : "trying the next mirror, " + WithoutPassword(next_base_url);
  ReportFailure(what, (names_mirror ? why : mirror + ": " + why) + "; " + next);
}

void NoteMirrorFailed(const std::string& base_url) {
  std::lock_guard lock(reported_mutex);
  failed_mirrors.insert(base_url);
}

bool HasMirrorFailed(const std::string& base_url) {
  std::lock_guard lock(reported_mutex);
  return failed_mirrors.count(base_url) > 0;
}

void ForgetReportedMirrors() {
  std::lock_guard lock(reported_mutex);
  reported_mirrors.clear();
  failed_mirrors.clear();
}
