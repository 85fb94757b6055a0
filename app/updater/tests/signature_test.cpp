// Update signatures: keys and signatures in the minisign formats, made with
// libsodium here, and every way a signature must fail.
#include <gtest/gtest.h>

#include <functional>

#include "minisign_maker.hpp"

namespace velka::updater {
namespace {

using testing::bytes_of;
using testing::KeyPair;

// Only signed and verified as bytes; no test runs it. The mismatch test changes it by appending a
// single space.
const std::string kPackage = "#!/bin/sh\necho new program\n";

TEST(UpdateSignature, AcceptsSignaturesOverTheDigestAndOverTheData) {
  // The argument fills all eight id bytes, while the key pair is random on each run, so
  // expectations can rest on the id but not on key bytes.
  const KeyPair key = KeyPair::make(7);
  auto pk = parse_public_key(key.configured());
  ASSERT_TRUE(pk) << pk.error();
  // True signs the digest and writes the algorithm bytes "ED", false signs the data itself and
  // writes "Ed"; one public key has to verify both.
  for (bool prehashed : {true, false}) {
    auto sig = parse_signature(key.sign(kPackage, prehashed));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->prehashed, prehashed);
    // This is sign_text's default trusted comment. The tab has to survive parsing, because the
    // global signature covers these exact bytes.
    EXPECT_EQ(sig->trusted_comment, "timestamp:1765880000\tfile:velka-studio");
    auto ok = verify(*pk, *sig, bytes_of(kPackage));
    EXPECT_TRUE(ok) << ok.error();
  }
}

TEST(UpdateSignature, ReadsTheKeyInEachForm) {
  const KeyPair key = KeyPair::make(3);
  const std::string text = key.public_text();
  // The key line is 2 algorithm bytes, 8 id bytes and 32 key bytes: 42 bytes, which Base64 turns
  // into exactly 56 characters without padding. The substring therefore ends just before the
  // newline.
  const std::string line = text.substr(text.find('\n') + 1, 56);
  // The forms are the Base64 of the whole file, the file's text, the bare key line, and the first
  // form with blanks and a newline around it.
  for (const std::string& form : {key.configured(), text, line, "  " + key.configured() + "\n"}) {
    auto pk = parse_public_key(form);
    ASSERT_TRUE(pk) << form << ": " << pk.error();
    EXPECT_EQ(pk->key_id, key.id);
    EXPECT_TRUE(std::equal(pk->key.begin(), pk->key.end(), key.pk.begin()));
  }
}

TEST(UpdateSignature, RefusesKeysThatAreNone) {
  const KeyPair key = KeyPair::make(3);
  std::string wrong_algorithm = key.public_text();
  // The bytes 'E' and 'd' always encode to "RW" at the start of the key line. Replacing just those
  // two characters keeps the length at 56, so the algorithm is what makes the key unacceptable.
  wrong_algorithm.replace(wrong_algorithm.find("\nRW") + 1, 2, "AA");
  const struct {
    std::string configured;
    std::string error;
  } cases[] = {
      {"", "no update-signing key is configured"},
      {"  \n", "no update-signing key is configured"},
      {"placeholder", "the update-signing key is not a minisign public key"},
      {"untrusted comment: x\n", "the update-signing key is not a minisign public key"},
      {wrong_algorithm, "the update-signing key is not a minisign public key"},
      {key.public_text() + "extra line\n", "the update-signing key is not a minisign public key"},
  };
  for (const auto& c : cases) {
    auto pk = parse_public_key(c.configured);
    ASSERT_FALSE(pk) << c.configured;
    EXPECT_EQ(pk.error(), c.error) << c.configured;
  }
}

TEST(UpdateSignature, RefusesEveryMismatch) {
  const KeyPair key = KeyPair::make(7);
  const KeyPair other = KeyPair::make(9);
  KeyPair same_id = KeyPair::make(7);  // another key that claims the same id
  auto pk = parse_public_key(key.configured());
  ASSERT_TRUE(pk);
  // Inserts a digit, so 1765880000 becomes 91765880000. The package signature stays valid and only
  // the global signature breaks. The text must contain "timestamp:", otherwise replace throws.
  const auto edit_trusted = [&](std::string text) {
    const std::size_t at = text.find("timestamp:");
    text.replace(at, 10, "timestamp:9");
    return text;
  };
  const struct {
    const char* name;
    std::string signature;
    std::string data;
    std::string error;
  } cases[] = {
      {"changed package", key.sign(kPackage), kPackage + " ", "the update's signature does not match the package"},
      {"other key id", other.sign(kPackage), kPackage, "the update was signed with another key"},
      {"other key, same id", same_id.sign(kPackage), kPackage, "the update's signature does not match the package"},
      {"trusted comment changed", edit_trusted(key.sign_text(kPackage)), kPackage,
       "the update's trusted comment is not signed by the key"},
      {"data signature as digest", [&] {
         // The signature line holds 2 + 8 + 64 = 74 bytes, or 100 Base64 characters. The global
         // signature covers the signature bytes and the trusted comment but not the algorithm
         // bytes, so it still holds after the change.
         std::string t = key.sign_text(kPackage, false);
         // The algorithm bytes "Ed" become "ED": the signature no longer fits.
         auto raw = decode_base64(t.substr(t.find('\n') + 1, 100));
         (*raw)[1] = 'D';
         std::vector<std::uint8_t> bytes(raw->begin(), raw->end());
         const std::size_t start = t.find('\n') + 1;
         t.replace(start, t.find('\n', start) - start, encode_base64(bytes));
         return t;
       }(), kPackage, "the update's signature does not match the package"},
  };
  for (const auto& c : cases) {
    auto sig = parse_signature(c.signature);
    // Every case is well formed and must parse; the refusal has to come from verify, with the
    // error that belongs to that mismatch.
    ASSERT_TRUE(sig) << c.name << ": " << sig.error();
    auto checked = verify(*pk, *sig, bytes_of(c.data));
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error(), c.error) << c.name;
  }
}

TEST(UpdateSignature, RefusesSignaturesThatAreNone) {
  const KeyPair key = KeyPair::make(7);
  const std::string good = key.sign_text(kPackage);
  const std::string first_two = good.substr(0, good.find("trusted comment"));
  // Dropping the last 10 characters removes the final newline and 9 of the global signature's 88
  // characters. In the last text "AAAA" is valid Base64, but for three bytes only, far short of a
  // signature.
  for (const std::string& text : {std::string(""), std::string("c2lnbmF0dXJl"), first_two,
                                  good.substr(0, good.size() - 10) + "\n", std::string("untrusted comment: a\nAAAA\n"
                                                                                       "trusted comment: b\nAAAA\n")}) {
    auto sig = parse_signature(text);
    ASSERT_FALSE(sig) << text;
    EXPECT_EQ(sig.error(), "the update's signature is not a minisign signature");
  }
}

}  // namespace
}  // namespace velka::updater
