#include "DownTxtThread.h"

#include <stdexcept>

#include "DownFileThread.h"
#include "IBInstatusCallBack.h"
#include "failure_report.h"
#include "file_ops.h"
#include "ini_file.h"
#include "messages.h"
#include "status_display.h"
#include "update_names.h"
#include "update_settings.h"
#include "update_state.h"
#include "url_download.h"
#include "worker_thread.h"

bool TDownTxt::Start() {
  return StartWorker("check", [] {
    TDownTxt worker;
    worker.Execute();
  });
}

Result<void> TDownTxt::DownloadFile(const std::string& url, const std::string& file_name) {
  DownloadOptions options;
  options.max_bytes = kMaxManifestBytes;
  return download_url_to_file(url, file_name, nullptr, options);
}

void TDownTxt::Execute() {
  const std::string manifest = ProgramDirectory + kManifestCopyName;
  const std::string record = ProgramDirectory + kRecordName;
  const std::string manifest_url = UpdateBaseUrl + kManifestName;
  if (Result<void> fetched = DownloadFile(manifest_url, manifest); !fetched) {
    ReportFailure(manifest_url, fetched.error().message);
    ShowNotice(SNoticeCaption, SConnectFailed);
    delete_file(manifest);
    return;
  }
  const std::string offered_program = ReadIniString(manifest, kProgramSection, "version");
  if (!is_regular_file(record)) {
    SetStatusText(SConfigMissing);
    IsPatch = false;
    NewVersion = offered_program;
    StartInstall();
    return;
  }
  if (offered_program != ReadIniString(record, kProgramSection, "version")) {
    SetStatusText(SNewProgram);
    IsPatch = false;
    NewVersion = offered_program;
    StartInstall();
    return;
  }
  const std::string offered_patch = ReadIniString(manifest, kPatchSection, "version");
  if (offered_patch != ReadIniString(record, kPatchSection, "version")) {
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
