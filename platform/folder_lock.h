#pragma once

#include <cstdint>
#include <string>

#include "result.h"

/// The file in the program folder that the lock is taken on; it stays there between runs.
inline constexpr const char* kFolderLockName = "freshen.lock";

/// Keeps a second run out of a program folder while this one works in it. The lock is taken
/// on kFolderLockName, opened for writing, so only a user who may write the folder can hold
/// it. The system drops the lock when the process ends, however it ends, and a program that
/// the run starts never inherits it.
class FolderLock {
 public:
  FolderLock() = default;
  /// Releases the lock.
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  /// Takes the lock of folder without waiting, creating its file when missing. Fails, saying
  /// why, when another process holds it or it cannot be taken (this user may not write the
  /// folder, or something else than a file of its own stands at the name).
  Result<void> try_acquire(const std::string& folder);
  /// Lets the next run in. Nothing happens when the lock is not held.
  void release();
  bool is_held() const { return handle_ != kNone; }

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;
};
