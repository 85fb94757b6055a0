// The allocator of the loopback connections' buffers: a large buffer is a
// mapping of its own, which goes back to the system when the buffer goes.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <new>
#include <string>

namespace velka::platform::http {

// A connection's buffer of this size or more is a mapping of its own, given
// back to the system when the buffer goes. In the heap, the small records
// that outlive a connection (asio keeps one per socket it has seen, for the
// next) would each keep a page of a flood's buffers from going back.
constexpr std::size_t kMappedBuffer = 16 * 1024;

template <class T>
struct BufferAllocator {
  using value_type = T;
  BufferAllocator() = default;
  template <class U>
  BufferAllocator(const BufferAllocator<U>&) {}

  static std::size_t mapped_size(std::size_t bytes) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
  }
  // Under AddressSanitizer every buffer stays in the heap, where its bounds
  // are checked.
  static bool mapped(std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    (void)bytes;
    return false;
#else
    return bytes >= kMappedBuffer;
#endif
  }
  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (!mapped(bytes)) return static_cast<T*>(::operator new(bytes));
    void* p = ::mmap(nullptr, mapped_size(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (mapped(bytes)) {
      ::munmap(p, mapped_size(bytes));
    } else {
      ::operator delete(p);
    }
  }
  friend bool operator==(const BufferAllocator&, const BufferAllocator&) { return true; }
};

using Buffer = std::basic_string<char, std::char_traits<char>, BufferAllocator<char>>;

}  // namespace velka::platform::http
