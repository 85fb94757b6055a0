// Key pairs and signatures in the minisign formats, made with libsodium for
// the tests.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <velka/updater/minisign.hpp>

namespace velka::updater::testing {

struct KeyPair {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};

  static KeyPair make(std::uint8_t id_byte) {
    EXPECT_GE(sodium_init(), 0);
    KeyPair k;
    crypto_sign_keypair(k.pk.data(), k.sk.data());
    k.id.fill(id_byte);
    return k;
  }

  // The key file's text: a comment line and the key line.
  [[nodiscard]] std::string public_text() const {
    std::vector<std::uint8_t> raw{'E', 'd'};
    raw.insert(raw.end(), id.begin(), id.end());
    raw.insert(raw.end(), pk.begin(), pk.end());
    return "untrusted comment: minisign public key\n" + encode_base64(raw) + "\n";
  }
  // The form the configuration holds: Base64 of the key file's text.
  [[nodiscard]] std::string configured() const {
    const std::string text = public_text();
    return encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }

  // The signature file's text for `data`; `prehashed` signs the BLAKE2b-512
  // digest ("ED"), otherwise the data ("Ed").
  [[nodiscard]] std::string sign_text(std::string_view data, bool prehashed = true,
                                      std::string trusted = "timestamp:1765880000\tfile:velka-studio") const {
    std::array<std::uint8_t, 64> sig{};
    if (prehashed) {
      std::array<std::uint8_t, 64> digest{};
      crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         nullptr, 0);
      crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), sk.data());
    } else {
      crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           sk.data());
    }
    std::vector<std::uint8_t> raw{'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
    raw.insert(raw.end(), id.begin(), id.end());
    raw.insert(raw.end(), sig.begin(), sig.end());
    std::vector<std::uint8_t> global_data(sig.begin(), sig.end());
    global_data.insert(global_data.end(), trusted.begin(), trusted.end());
    std::array<std::uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr, global_data.data(), global_data.size(), sk.data());
    return "untrusted comment: signature from minisign secret key\n" + encode_base64(raw) +
           "\ntrusted comment: " + trusted + "\n" + encode_base64(global) + "\n";
  }
  // The form the manifest carries: Base64 of the signature file's text.
  [[nodiscard]] std::string sign(std::string_view data, bool prehashed = true) const {
    const std::string text = sign_text(data, prehashed);
    return encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
};

inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace velka::updater::testing
