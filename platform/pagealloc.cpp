#include "platform/pagealloc.h"

#include <sys/mman.h>

#include <mutex>
#include <unordered_map>

namespace plat {

namespace {

// The size of every mapped block, by its address.
struct Blocks {
  std::mutex mu;
  std::unordered_map<uint8_t*, size_t> sizes;
};

Blocks& B() {
  static Blocks* b = new Blocks;  // outlives every static that frees a block
  return *b;
}

}  // namespace

uint8_t* AllocZeroPages(size_t size) {
  if (size == 0) size = 1;
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto* block = static_cast<uint8_t*>(p);
  std::lock_guard lk(B().mu);
  B().sizes.emplace(block, size);
  return block;
}

void FreeZeroPages(uint8_t* block) {
  if (!block) return;
  size_t size = 0;
  {
    std::lock_guard lk(B().mu);
    const auto it = B().sizes.find(block);
    if (it == B().sizes.end()) return;
    size = it->second;
    B().sizes.erase(it);
  }
  ::munmap(block, size);
}

}  // namespace plat
