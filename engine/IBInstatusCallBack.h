#pragma once

#include <cstdint>
#include <string>

#include "com_types.h"

/// The listener handed to every file download of the install worker: it moves the progress bar
/// with the file being downloaded and shows the file's percentage, its number and the number
/// of files on the status line; after the last file it announces the copying. It never stops
/// a download. Lives until the program ends; its count frees nothing.
class TBindStatusCallback : public IBindStatusCallback {
 public:
  TBindStatusCallback() = default;

  HRESULT QueryInterface(const IID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT OnStartBinding(ULONG reserved, IBinding* binding) override;
  HRESULT GetPriority(std::int32_t* priority) override;
  HRESULT OnLowResource(ULONG reserved) override;
  /// Called on the install worker's thread; reads FileIndex and FileCount. Always S_OK.
  HRESULT OnProgress(ULONG progress, ULONG progress_max, ULONG status_code,
                     const wchar_t* status_text) override;
  HRESULT OnStopBinding(HRESULT result, const wchar_t* error) override;
  HRESULT GetBindInfo(ULONG* bind_flags, BINDINFO* bind_info) override;
  HRESULT OnDataAvailable(ULONG flags, ULONG size, FORMATETC* format,
                          STGMEDIUM* medium) override;
  HRESULT OnObjectAvailable(const IID& iid, IUnknown* object) override;

  std::int32_t reference_count() const { return reference_count_; }

 private:
  std::int32_t reference_count_ = 0;
};

/// The status line for progress of progress_max bytes of file file_index of file_count:
/// "更新进度：45% (2/5)". The percentage is computed in extended precision and truncated.
std::string ProgressText(ULONG progress, ULONG progress_max, std::int32_t file_index,
                         std::int32_t file_count);
