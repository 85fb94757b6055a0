// The registry of the host extensions that parts of the application add,
// run once at start-up.
#include <velka/shell/host_extensions.hpp>

#include <mutex>

namespace velka::shell {

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<HostExtension> extensions;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

bool register_host_extension(HostExtension extension) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.extensions.push_back(std::move(extension));
  return true;
}

void extend_host(App& app, const AppConfig& config) {
  std::vector<HostExtension> extensions;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    extensions = r.extensions;
  }
  for (const auto& extension : extensions) extension(app, config);
}

}  // namespace velka::shell
