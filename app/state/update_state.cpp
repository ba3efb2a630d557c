/*
 * Defines the shared run state with its starting values. Only UpdateDone and RunningWorkers are
 * atomic; the plain globals depend on the thread rules at their declarations.
 */
#include "update_state.h"

TForm1* Form1 = nullptr;
TBindStatusCallback* StatusCallback = nullptr;
TDownFile* DownFile = nullptr;
std::string NewVersion;
bool IsPatch = false;
std::int32_t FileCount = 0;
std::int32_t FileIndex = 0;
std::atomic<bool> UpdateDone{false};
std::string ProgramDirectory;
bool MayLaunchPrograms = true;
bool MayAskForElevation = true;
std::function<void()> EndRunningProgramCopies;
std::atomic<int> RunningWorkers{0};
std::mutex FilesBeingPlaced;

void ResetUpdateStateForTesting() {
  // The pointers are cleared without deleting the objects they point to.
  Form1 = nullptr;
  StatusCallback = nullptr;
  DownFile = nullptr;
  NewVersion.clear();
  IsPatch = false;
  FileCount = 0;
  FileIndex = 0;
  UpdateDone = false;
  MayLaunchPrograms = true;
  MayAskForElevation = true;
  EndRunningProgramCopies = nullptr;
}
