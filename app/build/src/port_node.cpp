// The identity of a serial port's device node.
#include <velka/build/port_node.hpp>

#include <sys/stat.h>

#include <utility>

namespace velka::build {

std::optional<PortNode::Identity> PortNode::identity_of(const std::string& port) {
  struct stat info {};
  if (port.empty() || ::stat(port.c_str(), &info) != 0) return std::nullopt;
  return Identity{info.st_dev, info.st_ino, info.st_rdev, info.st_ctim};
}

std::optional<PortNode> PortNode::of(const std::string& port) {
  auto identity = identity_of(port);
  if (!identity) return std::nullopt;
  return PortNode(port, *identity);
}

// Looks the path up again and compares it with the identity taken in of(). A port unplugged and
// plugged in again can return under the same name and numbers, so the change time is compared too,
// down to the nanosecond.
bool PortNode::still_there() const {
  const auto now = identity_of(port_);
  return now && now->dev == identity_.dev && now->ino == identity_.ino && now->rdev == identity_.rdev &&
         now->ctime.tv_sec == identity_.ctime.tv_sec && now->ctime.tv_nsec == identity_.ctime.tv_nsec;
}

}  // namespace velka::build
