#include "buffer_pool.h"

#include <cstdlib>
#include <mutex>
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
  void* memory = nullptr;
  if (posix_memalign(&memory, kAlignment, kBufferBytes) != 0) return Buffer();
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
  std::free(buffer);
}
