/*
 * Tests the RSA key-pair files on disk. generateKeyPair writes a private and a public key file
 * into a directory, loadPrivateKeyFile and loadPublicKeyFile read them back from that directory,
 * and readPrivateKeyFile reads one chosen file. PackageCodec then round-trips a package, sealing
 * it with the private half and opening it with the public half. Each test uses its own TempDir, so
 * no files are shared between tests.
 */
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>

#include "KeyPairFiles.h"
#include "PackageCodec.h"
#include "support/TempDir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fetches a named big-number parameter of the key and returns it as hex text, or an empty string
// when the key does not have that parameter. BN_bn2hex allocates its result with the OpenSSL
// allocator, so it is released with OPENSSL_free, and the fetched BIGNUM belongs to the caller, so
// it is freed with BN_free.
std::string keyNumber(const RsaKey& key, const char* name) {
  BIGNUM* value = nullptr;
  if (EVP_PKEY_get_bn_param(key.get(), name, &value) != 1) return "";
  char* hex = BN_bn2hex(value);
  std::string text = hex;
  OPENSSL_free(hex);
  BN_free(value);
  return text;
}

TEST(KeyPairFilesTest, WritesAMatchingPairOfDerFiles) {
  TempDir dir;
  ASSERT_TRUE(generateKeyPair(dir.path()));
  EXPECT_EQ(entryNames(dir.path()),
            (std::vector<std::string>{"rsa_private.key", "rsa_public.key"}));
  // 138 bytes is the DER length for a 1024-bit modulus and exponent 3: a 3-byte sequence header, a
  // 132-byte modulus integer (4 header bytes, one leading zero, 128 bytes), and a 3-byte exponent
  // integer.
  EXPECT_EQ(std::filesystem::file_size(dir.file("rsa_public.key")), 138u);
  struct stat st;
  ASSERT_EQ(stat(dir.file("rsa_private.key").c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits, so only the permission bits are compared: read and
  // write for the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  RsaKey privateKey = loadPrivateKeyFile(dir.path());
  RsaKey publicKey = loadPublicKeyFile(dir.path());
  ASSERT_FALSE(privateKey.isNull());
  ASSERT_FALSE(publicKey.isNull());
  EXPECT_EQ(EVP_PKEY_get_bits(privateKey.get()), 1024);
  // "03" is the hex text of exponent 3. Equal moduli show that the two files are halves of one
  // pair.
  EXPECT_EQ(keyNumber(publicKey, OSSL_PKEY_PARAM_RSA_E), "03");
  EXPECT_EQ(keyNumber(publicKey, OSSL_PKEY_PARAM_RSA_N), keyNumber(privateKey, OSSL_PKEY_PARAM_RSA_N));

  // A package written with the private file opens with the public file.
  writeBytes(dir.file("fw.bin"), Bytes(500, 0x3C));
  UpdatePackageHeader header;
  ASSERT_TRUE(PackageCodec(privateKey.get()).encryptFileToFile(&header, dir.file("fw.bin"), dir.file("fw.pkg")));
  UpdatePackageHeader opened;
  Bytes payload;
  ASSERT_TRUE(PackageCodec(publicKey.get()).decryptFileToBuffer(&opened, dir.file("fw.pkg"), &payload));
  EXPECT_EQ(payload, Bytes(500, 0x3C));
}

TEST(KeyPairFilesTest, GeneratingAgainReplacesBothFiles) {
  TempDir dir;
  ASSERT_TRUE(generateKeyPair(dir.path()));
  Bytes firstPrivate = readBytes(dir.file("rsa_private.key"));
  Bytes firstPublic = readBytes(dir.file("rsa_public.key"));
  ASSERT_TRUE(generateKeyPair(dir.path()));
  // Both files must change, the directory must still hold exactly two entries, and the new files
  // must still form one pair.
  EXPECT_NE(readBytes(dir.file("rsa_private.key")), firstPrivate);
  EXPECT_NE(readBytes(dir.file("rsa_public.key")), firstPublic);
  EXPECT_EQ(entryNames(dir.path()).size(), 2u);
  EXPECT_EQ(keyNumber(loadPublicKeyFile(dir.path()), OSSL_PKEY_PARAM_RSA_N),
            keyNumber(loadPrivateKeyFile(dir.path()), OSSL_PKEY_PARAM_RSA_N));
}

TEST(KeyPairFilesTest, FailedGenerationWritesNothing) {
  TempDir dir;
  // A key file that already exists must be left byte for byte when generation fails. The library's
  // complaint goes to stdout, where it is captured.
  writeBytes(dir.file("rsa_private.key"), {1, 2, 3});
  testing::internal::CaptureStdout();
  EXPECT_FALSE(generateKeyPair(dir.path(), 64));  // far below any size the library accepts
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "RSA_generate_key_ex err!\n");
  EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"rsa_private.key"});
  EXPECT_EQ(readBytes(dir.file("rsa_private.key")), (Bytes{1, 2, 3}));
}

TEST(KeyPairFilesTest, UnwritableDirectoryFails) {
  TempDir dir;
  // The path names a directory that was never made, so writing into it fails.
  EXPECT_FALSE(generateKeyPair(dir.file("missing")));
}

// readPrivateKeyFile takes a file path, not a directory. It gives a null key for the public half,
// a missing file, bytes that do not parse, and a directory.
TEST(KeyPairFilesTest, ChosenFileMustHoldAPrivateKey) {
  TempDir dir;
  ASSERT_TRUE(generateKeyPair(dir.path()));
  EXPECT_FALSE(readPrivateKeyFile(dir.file("rsa_private.key")).isNull());
  EXPECT_TRUE(readPrivateKeyFile(dir.file("rsa_public.key")).isNull());
  EXPECT_TRUE(readPrivateKeyFile(dir.file("missing.key")).isNull());
  writeBytes(dir.file("junk.key"), Bytes(300, 0x30));
  EXPECT_TRUE(readPrivateKeyFile(dir.file("junk.key")).isNull());
  EXPECT_TRUE(readPrivateKeyFile(dir.path()).isNull());  // a directory
}

}  // namespace
