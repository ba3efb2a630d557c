#include "DownTxtThread.h"

#include <stdexcept>

#include "DownFileThread.h"
#include "IBInstatusCallBack.h"
#include "file_ops.h"
#include "ini_file.h"
#include "messages.h"
#include "status_display.h"
#include "update_settings.h"
#include "update_state.h"
#include "url_download.h"
#include "worker_thread.h"

namespace {

// A manifest is a few lines; a larger answer is refused so that it cannot fill the disk.
constexpr std::uint64_t kMaxManifestBytes = 1 << 20;

}  // namespace

bool TDownTxt::Start() {
  return StartWorker([] {
    TDownTxt worker;
    worker.Execute();
  });
}

bool TDownTxt::DownloadFile(const std::string& url, const std::string& file_name) {
  DownloadOptions options;
  options.max_bytes = kMaxManifestBytes;
  return download_url_to_file(url.c_str(), file_name.c_str(), nullptr, options) == S_OK;
}

void TDownTxt::Execute() {
  const std::string manifest = ProgramDirectory + "update.tmp";
  const std::string record = ProgramDirectory + "update.ini";
  if (!DownloadFile(UpdateBaseUrl + "update.txt", manifest)) {
    ShowNotice(SNoticeCaption, SConnectFailed);
    delete_file(manifest);
    return;
  }
  const std::string offered_program = ReadIniString(manifest, "update", "version");
  if (!is_regular_file(record)) {
    SetStatusText(SConfigMissing);
    IsPatch = false;
    NewVersion = offered_program;
    StartInstall();
    return;
  }
  if (offered_program != ReadIniString(record, "update", "version")) {
    SetStatusText(SNewProgram);
    IsPatch = false;
    NewVersion = offered_program;
    StartInstall();
    return;
  }
  const std::string offered_patch = ReadIniString(manifest, "packet", "version");
  if (offered_patch != ReadIniString(record, "packet", "version")) {
    SetStatusText(SNewPatch);
    IsPatch = true;
    NewVersion = offered_patch;
    StartInstall();
    return;
  }
  SetStatusText(SUpToDate);
  delete_file(manifest);
  UpdateDone = true;
}

void TDownTxt::StartInstall() {
  StatusCallback = new TBindStatusCallback();
  DownFile = TDownFile::Start();
  if (DownFile == nullptr) throw std::runtime_error("the install worker could not be started");
}
