// A real data race between our thread, which writes a buffer, and a GLib
// call of ours that reads it: g_strdup, or g_strconcat (the argument names
// it; g_strdup when none). The read is made inside the library, which is
// not built with the sanitizer, and reaches it through the interceptors of
// strlen and memcpy. Run under ThreadSanitizer with the preset's
// suppression file, it must still be reported: the file may hide what
// happens between the libraries' own threads, never a library reading our
// memory while we write it.
#include <glib.h>

#include <atomic>
#include <chrono>
#include <string_view>
#include <thread>

namespace {

char text[64] = "a text of ours";  // written by our thread, read by GLib
std::atomic<bool> thread_done{false};

__attribute__((noinline)) void write_from_our_thread(int i) { text[0] = static_cast<char>('a' + i % 26); }

__attribute__((noinline)) void copy_through_glib(bool concat) {
  gchar* copy = concat ? g_strconcat(text, " and more", nullptr) : g_strdup(text);
  g_free(copy);
}

}  // namespace

int main(int argc, char** argv) {
  const bool concat = argc > 1 && std::string_view(argv[1]) == "g_strconcat";
  std::thread ours([] {
    for (int i = 0; i < 200; ++i) {
      write_from_our_thread(i);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    thread_done = true;
  });
  while (!thread_done) {
    copy_through_glib(concat);
    std::this_thread::sleep_for(std::chrono::microseconds(150));
  }
  ours.join();
  return 0;
}
