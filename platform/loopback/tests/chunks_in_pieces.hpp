// A chunked body fed to the decoder in pieces of a given size, as a
// connection feeds it: what a step takes goes off the front, the rest waits
// for the next piece. Shared by the parsing's test and its fuzz target.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "../http_parse.hpp"

namespace velka::platform::http::test {

struct Fed {
  ChunkedBody::Status status = ChunkedBody::Status::More;
  std::string body;
  // The bytes the searches for line ends examined, all steps together.
  std::size_t searched = 0;
  // The bytes of the body budget taken.
  std::size_t reserved = 0;
  // No step took or searched more than it was given.
  bool within = true;
};

inline Fed feed_in_pieces(std::string_view bytes, std::size_t piece, std::size_t max_line, std::size_t max_body,
                          std::size_t budget) {
  ChunkedBody chunks;
  chunks.reset();
  Fed fed;
  std::string pending;
  const auto reserve = [&](std::size_t k) {
    if (fed.reserved + k > budget) return false;
    fed.reserved += k;
    return true;
  };
  for (std::size_t at = 0; at < bytes.size() && fed.status == ChunkedBody::Status::More; at += piece) {
    pending += bytes.substr(at, piece);
    const ChunkedBody::Step step = chunks.decode(pending, fed.body, max_line, max_body, reserve);
    fed.within = fed.within && step.taken <= pending.size() && step.searched <= pending.size();
    pending.erase(0, step.taken);
    fed.searched += step.searched;
    fed.status = step.status;
  }
  return fed;
}

}  // namespace velka::platform::http::test
