// Minisign public keys and signatures read, and Ed25519 signatures checked
// with libsodium.
#include <velka/updater/minisign.hpp>

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <support/ascii.hpp>
#include <support/base64.hpp>

namespace velka::updater {

namespace {

// sodium_init returns 0 the first time, 1 when it has already run and -1 on failure. The result is
// kept for the life of the process, so a failed start is not tried again.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The lines of a text without their line ends; blank lines dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The carriage return goes before the emptiness test, so a blank line ending in "\r\n" is
    // dropped too.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// A text that is the content of a key or signature file: either given as
// it is, or as the Base64 of it.
std::string file_text(std::string_view given) {
  // Trimmed first because the Base64 decoder takes only exact text, and a configured value may end
  // in a line break.
  const std::string_view trimmed = support::trim_bytes(given, " \t\r\n");
  if (trimmed.starts_with("untrusted comment:")) return std::string(trimmed);
  auto decoded = decode_base64(trimmed);
  // The decoded form counts only when it reads like a key or signature file. A bare key line is
  // valid Base64 too, but decodes to binary, so it falls through and is returned as given.
  if (decoded && decoded->starts_with("untrusted comment:")) return *decoded;
  return std::string(trimmed);
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return std::unexpected(std::string("the signature library cannot start"));
  auto bytes = support::base64_decode(text);
  if (!bytes) return std::unexpected(std::string("not Base64 text"));
  return std::move(*bytes);
}

// An empty result stands for empty input and also for a library that could not start.
std::string encode_base64(std::span<const std::uint8_t> bytes) {
  if (!sodium_ready()) return {};
  return support::base64_encode(bytes);
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view configured) {
  if (configured.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return std::unexpected(std::string("no update-signing key is configured"));
  }
  // `lines` holds views into this string, so it has to live until the key line is decoded.
  const std::string text = file_text(configured);
  const auto lines = lines_of(text);
  std::string_view key_line;
  // A single line must be the key itself, and two lines must be the comment and then the key. A
  // comment alone or extra lines are refused.
  if (lines.size() == 1 && !lines[0].starts_with("untrusted comment:")) {
    key_line = lines[0];
  } else if (lines.size() == 2 && lines[0].starts_with("untrusted comment:")) {
    key_line = lines[1];
  } else {
    return std::unexpected(std::string("the update-signing key is not a minisign public key"));
  }
  auto raw = decode_base64(key_line);
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key, hence the
  // offsets 2 and 10 below. The key says "Ed" for both kinds of signature; only the signature
  // tells whether the data was hashed first.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") {
    return std::unexpected(std::string("the update-signing key is not a minisign public key"));
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view given) {
  const std::string text = file_text(given);
  const auto lines = lines_of(text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted)) {
    return std::unexpected(std::string("the update's signature is not a minisign signature"));
  }
  auto raw = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the global
  // signature is 64 bytes with no header.
  if (!raw || raw->size() != 74 || !global || global->size() != 64) {
    return std::unexpected(std::string("the update's signature is not a minisign signature"));
  }
  Signature sig;
  const std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  if (algorithm == "ED") {
    sig.prehashed = true;
  } else if (algorithm != "Ed") {
    return std::unexpected("the update's signature uses an unknown algorithm");
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // Kept byte for byte after the prefix, because the global signature covers exactly this text;
  // trimming it would make verify fail.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> data) {
  if (!sodium_ready()) return std::unexpected(std::string("the signature library cannot start"));
  // The id only names a key and proves nothing by itself. Comparing it first gives a clearer
  // message than a failed signature check would.
  if (signature.key_id != key.key_id) {
    return std::unexpected(std::string("the update was signed with another key"));
  }
  int checked = -1;
  if (signature.prehashed) {
    // The digest has to be the full 64 bytes and made without a key (the null pointer and 0),
    // since that is what the signer signed; another length would give a different digest.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    checked = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    checked = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (checked != 0) return std::unexpected(std::string("the update's signature does not match the package"));
  // The global signature covers the 64 signature bytes followed by the trusted comment without its
  // prefix. This ties the comment to this one signature, so a comment taken from another signature
  // file fails even though the package itself matches.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0) {
    return std::unexpected(std::string("the update's trusted comment is not signed by the key"));
  }
  return {};
}

}  // namespace velka::updater
