// The device node of a board's serial port, for telling that the board went
// away while a tool or a wait talks to it.
//
// A board pulled from its USB socket takes its node with it (devtmpfs
// removes /dev/ttyUSB0 at once), and the terminal of a board that is gone
// is hung up: reads return 0 or fail, and a program that keeps reading it
// waits for ever. The node is only looked at (stat), never opened: opening
// a serial port can toggle DTR and reset the board in the middle of a write.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>

namespace velka::build {

class PortNode {
 public:
  // The node the path names now (through symbolic links); nothing when it
  // names none.
  static std::optional<PortNode> of(const std::string& port);

  // Whether the path still names this same node. False once the node was
  // removed, and once the path names another one: a board plugged in again
  // gets a new node, and a pseudo-terminal made anew under the number of one
  // that closed has the same device number but a new change time.
  [[nodiscard]] bool still_there() const;

  [[nodiscard]] const std::string& port() const { return port_; }

 private:
  struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    dev_t rdev = 0;
    timespec ctime{};
  };
  PortNode(std::string port, Identity identity) : port_(std::move(port)), identity_(identity) {}
  static std::optional<Identity> identity_of(const std::string& port);

  std::string port_;
  Identity identity_;
};

}  // namespace velka::build
