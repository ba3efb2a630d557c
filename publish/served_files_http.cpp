#include "served_files.h"

#include <algorithm>
#include <utility>

#include "crypto.h"
#include "url_download.h"
#include "url_password.h"
#include "url_path.h"

namespace {

// The manifest and its signature, kept whole: the download's max_bytes caps them.
class TextCollector final : public DownloadObserver {
 public:
  void restart() override { text_.clear(); }
  void append(const unsigned char* data, std::size_t size) override {
    text_.append(reinterpret_cast<const char*>(data), size);
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

// A listed file, hashed as it arrives and kept nowhere: a release may be gigabytes.
class FileHasher final : public DownloadObserver {
 public:
  void restart() override {
    digest_.reset();
    bytes_ = 0;
  }
  void append(const unsigned char* data, std::size_t size) override {
    digest_.update(data, size);
    bytes_ += size;
  }
  DeclaredFile finish() {
    DeclaredFile file;
    file.size = bytes_;
    std::size_t length = 0;
    const auto hash = digest_.finish(&length);
    std::copy_n(hash.begin(), file.sha256.size(), file.sha256.begin());
    return file;
  }

 private:
  StreamingDigest digest_{StreamingDigest::Kind::kSha256};
  std::uint64_t bytes_ = 0;
};

bool is_http_status(const Error& error) {
  return error.kind == FailureKind::kServer && error.code >= 100 && error.code < 600;
}

bool is_missing(const Error& error) {
  return is_http_status(error) && (error.code == 404 || error.code == 410);
}

class HttpFiles final : public ServedFiles {
 public:
  HttpFiles(const std::string& base_url, bool is_quick)
      : base_url_(base_url), is_quick_(is_quick) {}

  // The URL as an updater built with base_url asks for it, with no password shown.
  std::string where(const std::string& name) const override { return WithoutPassword(url(name)); }

  Result<std::string> read_small(const std::string& name, std::size_t max_bytes) override {
    TextCollector collector;
    DownloadOptions options;
    options.max_bytes = max_bytes;
    options.observer = &collector;
    // As the updater asks for them: past any cache, which might hold an old pair.
    options.fresh_copy = true;
    if (Result<void> fetched = download_url_to_observer(url(name), nullptr, options); !fetched) {
      return Error{fetched.error().code, where(name) + ": " + fetched.error().message,
                   fetched.error().kind};
    }
    return collector.take();
  }

  Result<std::optional<std::string>> read_small_if_there(const std::string& name,
                                                         std::size_t max_bytes) override {
    Result<std::string> bytes = read_small(name, max_bytes);
    if (bytes) return std::optional<std::string>(std::move(bytes).value());
    if (is_missing(bytes.error())) return std::optional<std::string>();
    return bytes.error();
  }

  std::optional<std::string> find_problem(const std::string& name,
                                          const DeclaredFile& declared) override {
    if (is_quick_) {
      const Result<std::optional<std::uint64_t>> size = fetch_url_size(url(name));
      if (!size) return describe_failure(size.error(), declared);
      // Without a size in the head, only the body can tell.
      if (size.value()) {
        if (*size.value() == declared.size) return std::nullopt;
        return "is " + std::to_string(*size.value()) + " bytes, the manifest says " +
               std::to_string(declared.size);
      }
    }
    FileHasher hasher;
    DownloadOptions options;
    options.max_bytes = declared.size;  // as the updater stops an answer that is too long
    options.observer = &hasher;
    if (Result<void> fetched = download_url_to_observer(url(name), nullptr, options); !fetched) {
      return describe_failure(fetched.error(), declared);
    }
    return describe_difference(hasher.finish(), declared);
  }

  std::string passed_words() const override {
    return is_quick_ ? "served with the declared sizes (contents not checked: --quick)"
                     : "served intact";
  }

 private:
  // Names percent-encoded as the updater fetches them (a name may hold blanks).
  std::string url(const std::string& name) const { return base_url_ + percent_encode_path(name); }

  static std::string describe_failure(const Error& error, const DeclaredFile& declared) {
    if (error.code == kAnswerTooLargeCode) {
      return "is larger than the " + std::to_string(declared.size) + " bytes the manifest says";
    }
    if (is_http_status(error)) {
      return std::string(is_missing(error) ? "missing on the server" : "not served") + ": " +
             error.message;
    }
    return "could not be fetched: " + error.message;
  }

  std::string base_url_;
  bool is_quick_;
};

}  // namespace

std::unique_ptr<ServedFiles> served_over_http(const std::string& base_url, bool is_quick) {
  return std::make_unique<HttpFiles>(base_url, is_quick);
}
