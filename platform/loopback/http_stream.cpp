// An event stream's texts: queued by any thread, written by the reading
// thread.
#include "http_stream.hpp"

#include "http_connection.hpp"
#include "http_server_impl.hpp"

namespace velka::platform::http {

bool StreamImpl::send(std::string text) {
  bool kick = false;
  bool drop = false;
  {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    if (queued_bytes_ + text.size() > max_queued_bytes_) {
      // A reader this far behind is dropped rather than grown: the stream
      // ends (its reader sees it end, as any lost stream), rather than
      // going on with events missing.
      open_ = false;
      queue_.clear();
      dropped_bytes_ += std::exchange(queued_bytes_, 0);
      drop = true;
    } else {
      queued_bytes_ += text.size();
      queue_.push_back(std::move(text));
      kick = !kicked_;
      kicked_ = true;
    }
  }
  auto server = server_.lock();
  if (server == nullptr) return false;
  if (drop) {
    server->post([c = connection_] {
      if (auto connection = c.lock()) connection->reset();
    });
    return false;
  }
  if (kick) {
    server->post([c = connection_] {
      if (auto connection = c.lock()) connection->flush_stream();
    });
  }
  return true;
}

}  // namespace velka::platform::http
