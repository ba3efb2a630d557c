#pragma once

#include <cstdint>
#include <cstring>

// The small piece of a component object model that the download service and its progress
// listener speak: result codes, interface identifiers and the two interfaces. Declared here
// so that the engine and the service share one definition on every platform.

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
/// The server could not be reached or broke off the transfer.
inline constexpr HRESULT INET_E_CONNECTION_TIMEOUT = static_cast<HRESULT>(0x800C000Bu);
inline constexpr HRESULT INET_E_DOWNLOAD_FAILURE = static_cast<HRESULT>(0x800C0008u);
/// The server answered, but not with the resource (an HTTP status of 400 or more).
inline constexpr HRESULT INET_E_RESOURCE_NOT_FOUND = static_cast<HRESULT>(0x800C0005u);
/// The local file could not be written.
inline constexpr HRESULT STG_E_WRITEFAULT = static_cast<HRESULT>(0x8003001Du);
/// The answer was larger than the caller accepts.
inline constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);

struct GUID {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

using IID = GUID;

/// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000,
                                     {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
/// {79EAC9C1-BAF9-11CE-8C82-00AA004BA90B}
inline constexpr IID IID_IBindStatusCallback = {0x79EAC9C1, 0xBAF9, 0x11CE,
                                                {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};

/// Root of every interface: lookup of another interface of the same object and a count of
/// references to it.
class IUnknown {
 public:
  virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

// Opaque types that only pass through the listener's unused operations.
struct IBinding;
struct BINDINFO;
struct FORMATETC;
struct STGMEDIUM;

/// The listener that a download reports to. Slots in the order of the original interface;
/// only OnProgress carries anything that the updater uses.
class IBindStatusCallback : public IUnknown {
 public:
  virtual HRESULT OnStartBinding(ULONG reserved, IBinding* binding) = 0;
  virtual HRESULT GetPriority(std::int32_t* priority) = 0;
  virtual HRESULT OnLowResource(ULONG reserved) = 0;
  /// progress and progress_max are amounts of the file being downloaded (max 0 when the size
  /// is unknown). Any answer other than S_OK ends the download as a failure.
  virtual HRESULT OnProgress(ULONG progress, ULONG progress_max, ULONG status_code,
                             const wchar_t* status_text) = 0;
  virtual HRESULT OnStopBinding(HRESULT result, const wchar_t* error) = 0;
  virtual HRESULT GetBindInfo(ULONG* bind_flags, BINDINFO* bind_info) = 0;
  virtual HRESULT OnDataAvailable(ULONG flags, ULONG size, FORMATETC* format,
                                  STGMEDIUM* medium) = 0;
  virtual HRESULT OnObjectAvailable(const IID& iid, IUnknown* object) = 0;

 protected:
  ~IBindStatusCallback() = default;
};

/// Status code passed with progress reports while data arrives.
inline constexpr ULONG BINDSTATUS_DOWNLOADINGDATA = 5;
inline constexpr ULONG BINDSTATUS_ENDDOWNLOADDATA = 6;
