#include "run_lock.h"

#include <mutex>
#include <optional>
#include <string>

#include "file_ops.h"
#include "file_placement.h"
#include "file_status.h"
#include "folder_lock.h"
#include "folder_paths.h"
#include "update_names.h"
#include "update_state.h"

namespace {

std::mutex lock_mutex;
// Why LockProgramFolder was last refused, under lock_mutex.
std::optional<Error> lock_refusal;

// Lives as long as the process: a worker may release it while the program is ending.
FolderLock& program_folder_lock() {
  static FolderLock* lock = new FolderLock();
  return *lock;
}

}  // namespace

Result<void> LockProgramFolder() {
  std::lock_guard guard(lock_mutex);
  Result<void> locked =
      program_folder_lock().try_acquire(ProgramDirectory.empty() ? "." : ProgramDirectory);
  if (!locked) lock_refusal = locked.error();
  return locked;
}

Result<void> CheckProgramFolderLocked() {
  std::lock_guard guard(lock_mutex);
  if (program_folder_lock().is_held() || !lock_refusal) return {};
  return *lock_refusal;
}

void UnlockProgramFolder() {
  std::lock_guard guard(lock_mutex);
  program_folder_lock().release();
}

void RemoveLeftovers() {
  // Replacements of the files we write whole, which a kill left half made.
  const std::string replacement_prefixes[] = {std::string(kRecordName) + kReplacementInfix,
                                              std::string(kStateName) + kReplacementInfix,
                                              std::string(kRememberedCheckName) + kReplacementInfix,
                                              std::string(kLogName) + kReplacementInfix};
  for (const std::string& name : folder_names(ProgramDirectory.empty() ? "." : ProgramDirectory)) {
    // A file set aside while it was in use stays until nothing uses it; a probe of whether
    // the folder may be written is left only by a kill.
    bool is_leftover = name.rfind(kSetAsidePrefix, 0) == 0 || name.rfind(kProbePrefix, 0) == 0;
    for (const std::string& prefix : replacement_prefixes)
      is_leftover |= name.rfind(prefix, 0) == 0;
    if (is_leftover) delete_file(ProgramDirectory + name);
  }
}

std::optional<OwnFileProblem> FindOwnFileProblem() {
  for (const char* name : {kRecordName, kStateName, kLogName}) {
    const std::string path = ProgramDirectory + name;
    if (const std::optional<std::string> kind = special_file_kind(path)) {
      return OwnFileProblem{name, path + " is " + *kind + ", not a file"};
    }
  }
  return std::nullopt;
}
