// What upload_sketch and reset_program share around their jobs: the port
// lock of the serial state, taken after the build lock.
#pragma once

#include <velka/platform/runtime.hpp>
#include <velka/shell/states.hpp>

namespace velka::build {

// Waits for the port lock that serial opens also take; the guard releases
// it when dropped.
platform::Task<platform::AsyncLock::Guard> acquire_serial_port_lock(shell::SerialState& serial);

}  // namespace velka::build
