#include "buffer_pool.h"

#include <mutex>
#include <new>
#include <vector>

namespace {

// Enough for every download buffer in use at once; more are freed when given back.
constexpr std::size_t kMaxKept = 8;

struct FreeBuffers {
  std::mutex mutex;
  std::vector<char*> buffers;
};

// Lives as long as the process: workers that nobody waits for may give buffers back late.
FreeBuffers& free_buffers() {
  static FreeBuffers* pool = new FreeBuffers();
  return *pool;
}

}  // namespace

BufferPool::Buffer BufferPool::take() {
  {
    FreeBuffers& pool = free_buffers();
    std::lock_guard lock(pool.mutex);
    if (!pool.buffers.empty()) {
      char* buffer = pool.buffers.back();
      pool.buffers.pop_back();
      return Buffer(buffer);
    }
  }
  // Aligned new exists on every system; posix_memalign does not on Windows.
  void* memory = ::operator new (kBufferBytes, std::align_val_t{kAlignment}, std::nothrow);
  return Buffer(static_cast<char*>(memory));
}

void BufferPool::GiveBack::operator()(char* buffer) const {
  FreeBuffers& pool = free_buffers();
  {
    std::lock_guard lock(pool.mutex);
    if (pool.buffers.size() < kMaxKept) {
      pool.buffers.push_back(buffer);
      return;
    }
  }
  ::operator delete (buffer, std::align_val_t{kAlignment});
}
