// Update signatures in the minisign formats: a public key and a signature,
// each a comment line and a Base64 line (the signature adds a trusted
// comment and its global signature). Ed25519, over the BLAKE2b-512 digest
// of the data when the signature's algorithm is "ED", over the data itself
// when it is "Ed".
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace velka::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature is over the BLAKE2b-512 digest
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The configured key: the Base64 of the key file's text (the form the
// application configuration holds), the text itself, or its key line alone.
std::expected<PublicKey, std::string> parse_public_key(std::string_view configured);

// A signature as the update manifest carries it: the Base64 of the
// signature file's text, or the text itself.
std::expected<Signature, std::string> parse_signature(std::string_view text);

// Checks the key id, the signature over the data and the global signature
// over the trusted comment.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> data);

// Standard Base64 with padding; nothing when the text is not exactly that.
std::expected<std::string, std::string> decode_base64(std::string_view text);
std::string encode_base64(std::span<const std::uint8_t> bytes);

}  // namespace velka::updater
