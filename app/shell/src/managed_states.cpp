// The managed states of a run: the serial, upload-control, build-lock,
// language-server and splash states.
#include <chrono>
#include <memory>

#include <velka/shell/states.hpp>

namespace velka::shell {

void register_managed_states(App& app) {
  app.manage(std::make_shared<SerialState>());
  app.manage(std::make_shared<UploadControl>());
  app.manage(std::make_shared<BuildLock>());
  app.manage(std::make_shared<LspManager>());
  // The splash reference instant is taken just before its state exists.
  app.manage(std::make_shared<SplashState>(std::chrono::steady_clock::now()));
}

}  // namespace velka::shell
