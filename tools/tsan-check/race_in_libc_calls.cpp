// Real data races of ours made through the C library's calls that the
// sanitizer intercepts: a descriptor read by our thread while another of
// ours closes it, and a block written by our thread while another of ours
// frees it or makes it again (realloc). The argument chooses the race:
// close, free or realloc. Run under ThreadSanitizer with the preset's
// suppression file, each must still be reported: an access inside an
// intercepted call is the call's own frame on top of ours, and the file may
// hide those frames only where a library makes the call.
//
// Our thread tells that it is done through a relaxed store, which orders
// nothing: the two threads' accesses stay unordered for the sanitizer,
// while the call comes only after the thread's last access (no use after
// free, no read of a closed descriptor).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

namespace {

std::atomic<bool> thread_done{false};

void wait_for_our_thread() {
  while (!thread_done.load(std::memory_order_relaxed)) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

__attribute__((noinline)) void read_from_our_thread(int fd) {
  char byte = 0;
  (void)!::read(fd, &byte, 1);
}

__attribute__((noinline)) void close_from_our_thread(int fd) { ::close(fd); }

__attribute__((noinline)) void write_from_our_thread(char* block, int i) { block[i % 64] = static_cast<char>(i); }

__attribute__((noinline)) void free_from_our_thread(char* block) { std::free(block); }

__attribute__((noinline)) char* realloc_from_our_thread(char* block) {
  return static_cast<char*>(std::realloc(block, 1 << 16));
}

int race_on_descriptor() {
  int fds[2];
  if (::pipe(fds) != 0) return 2;
  const int fd = fds[0];
  ::close(fds[1]);  // each read then ends at once, at the end of the pipe
  std::thread ours([fd] {
    for (int i = 0; i < 20; ++i) read_from_our_thread(fd);
    thread_done.store(true, std::memory_order_relaxed);
  });
  wait_for_our_thread();
  close_from_our_thread(fd);
  ours.join();
  return 0;
}

int race_on_block(bool realloc) {
  auto* block = static_cast<char*>(std::malloc(64));
  if (block == nullptr) return 2;
  std::memset(block, 0, 64);
  std::thread ours([block] {
    for (int i = 0; i < 20; ++i) write_from_our_thread(block, i);
    thread_done.store(true, std::memory_order_relaxed);
  });
  wait_for_our_thread();
  if (realloc) {
    std::free(realloc_from_our_thread(block));
  } else {
    free_from_our_thread(block);
  }
  ours.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view race = argc > 1 ? argv[1] : "";
  if (race == "close") return race_on_descriptor();
  if (race == "free") return race_on_block(false);
  if (race == "realloc") return race_on_block(true);
  return 2;
}
