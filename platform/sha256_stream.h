#pragma once

#include <cstddef>
#include <memory>

#include "crypto.h"

/// SHA-256 computed piece by piece by the system's own library, the fastest one at hand
/// (sha256_openssl.cpp, sha256_win32.cpp); StreamingDigest hands it to everyone else. A
/// failure of the library ends in a digest of all zeros, which matches no file's declared hash.
/// Not thread-safe; one per stream.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  /// Forgets what was hashed; also needed before a stream is used again after finish.
  void reset();
  void update(const unsigned char* data, std::size_t size);
  Sha256Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
