/*
 * Tests RsaKey against OpenSSL directly: a generated 1024-bit key with public exponent 3 is
 * written to public and private DER, read back, and its numbers are compared through
 * EVP_PKEY_get_bn_param. Other tests feed the loaders bytes that are not a key of the right kind
 * and generate keys of other sizes, which isPackageKey and both loaders refuse. keyNumber is the
 * shared helper that turns a parameter into hexadecimal text, so keys are compared by value and
 * not by pointer.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>

#include "RsaKey.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads one integer parameter ("n", "e") of a key as a hexadecimal text.
std::string keyNumber(const RsaKey& key, const char* name) {
  // The BIGNUM is allocated by EVP_PKEY_get_bn_param and the hex text by BN_bn2hex, so both are
  // freed here after the text is copied into the std::string.
  BIGNUM* value = nullptr;
  // A parameter that cannot be read gives the empty string.
  if (EVP_PKEY_get_bn_param(key.get(), name, &value) != 1) return "";
  char* hex = BN_bn2hex(value);
  std::string text = hex;
  OPENSSL_free(hex);
  BN_free(value);
  return text;
}

TEST(RsaKeyTest, GeneratedPairSurvivesItsDerForms) {
  RsaKey key = RsaKey::generate(1024, 3);
  ASSERT_FALSE(key.isNull());
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 1024);
  EXPECT_EQ(keyNumber(key, OSSL_PKEY_PARAM_RSA_E), "03");

  Bytes publicDer;
  ASSERT_TRUE(key.toPublicDer(&publicDer));
  // Worked size: the modulus is 128 bytes plus a leading zero, so 129, and its INTEGER header adds
  // 3 for 132. INTEGER 3 takes 3 bytes for 135, and the outer SEQUENCE header adds 3 for 138.
  EXPECT_EQ(publicDer.size(), 138u);  // SEQUENCE { INTEGER n (129 bytes), INTEGER 3 }
  EXPECT_EQ(publicDer[0], 0x30);
  RsaKey publicKey = RsaKey::fromPublicDer(publicDer.data(), publicDer.size());
  ASSERT_FALSE(publicKey.isNull());
  EXPECT_EQ(keyNumber(publicKey, OSSL_PKEY_PARAM_RSA_N), keyNumber(key, OSSL_PKEY_PARAM_RSA_N));
  Bytes noPrivate;
  // A key read from public DER has no private numbers, so exporting its private form must fail.
  EXPECT_FALSE(publicKey.toPrivateDer(&noPrivate));

  Bytes privateDer;
  ASSERT_TRUE(key.toPrivateDer(&privateDer));
  RsaKey again = RsaKey::fromPrivateDer(privateDer.data(), privateDer.size());
  ASSERT_FALSE(again.isNull());
  Bytes privateDer2;
  ASSERT_TRUE(again.toPrivateDer(&privateDer2));
  // Re-exporting the parsed private key must give the same bytes as the first export.
  EXPECT_EQ(privateDer2, privateDer);
}

TEST(RsaKeyTest, RejectsWhatIsNotTheRightKey) {
  RsaKey key = RsaKey::generate(1024, 3);
  Bytes publicDer;
  Bytes privateDer;
  ASSERT_TRUE(key.toPublicDer(&publicDer));
  ASSERT_TRUE(key.toPrivateDer(&privateDer));
  const Bytes garbage(200, 0x42);
  EXPECT_TRUE(RsaKey::fromPrivateDer(garbage.data(), garbage.size()).isNull());
  EXPECT_TRUE(RsaKey::fromPublicDer(garbage.data(), garbage.size()).isNull());
  EXPECT_TRUE(RsaKey::fromPrivateDer(publicDer.data(), publicDer.size()).isNull());
  // Half of a valid private DER is truncated input and must not load.
  EXPECT_TRUE(RsaKey::fromPrivateDer(privateDer.data(), privateDer.size() / 2).isNull());
  EXPECT_TRUE(RsaKey::fromPrivateDer(nullptr, 0).isNull());
  Bytes out;
  // A default-constructed RsaKey is null, and both exports fail on it.
  EXPECT_FALSE(RsaKey().toPublicDer(&out));
  EXPECT_FALSE(RsaKey().toPrivateDer(&out));
}

// Only a package key loads: a key of another size would write blocks no update tool opens.
TEST(RsaKeyTest, LoadsOnlyKeysOfThePackageSize) {
  struct Case {
    int bits;
    bool loads;
  };
  // The 512- and 2048-bit keys are generated and exported normally; only the checks on size reject
  // them, in isPackageKey and in both loaders.
  for (const Case& c : {Case{512, false}, Case{1024, true}, Case{2048, false}}) {
    SCOPED_TRACE(c.bits);
    RsaKey key = RsaKey::generate(c.bits, 3);
    ASSERT_FALSE(key.isNull());
    EXPECT_EQ(RsaKey::isPackageKey(key.get()), c.loads);
    Bytes publicDer;
    Bytes privateDer;
    ASSERT_TRUE(key.toPublicDer(&publicDer));
    ASSERT_TRUE(key.toPrivateDer(&privateDer));
    EXPECT_EQ(RsaKey::fromPublicDer(publicDer.data(), publicDer.size()).isNull(), !c.loads);
    EXPECT_EQ(RsaKey::fromPrivateDer(privateDer.data(), privateDer.size()).isNull(), !c.loads);
  }
  EXPECT_FALSE(RsaKey::isPackageKey(nullptr));
}

}  // namespace
