// scripts/make-package-key.sh, which ./run.sh calls before every build: it makes a pair,
// restores a lost public half, and refuses a private key it cannot read with a line that
// names the file and says why, leaving the key as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ChildRun.h"
#include "support/TempDir.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

ChildRun makePackageKey(const std::string& directory) {
  return RunToEnd({MAKE_PACKAGE_KEY_SCRIPT, directory});
}

TEST(MakePackageKeyScriptTest, MakesAPairRestoresItsPublicHalfAndRefusesADamagedKey) {
  TempDir dir;
  const std::string keys = dir.file("keys");
  const std::string privateKey = keys + "/rsa_private.key";
  const std::string publicKey = keys + "/rsa_public.key";
  ChildRun made = makePackageKey(keys);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  EXPECT_TRUE(contains(made.out, "Made a new package key pair.")) << made.out;
  const std::vector<uint8_t> publicHalf = readBytes(publicKey);

  std::filesystem::remove(publicKey);
  ChildRun restored = makePackageKey(keys);
  ASSERT_EQ(restored.exitCode, 0) << restored.err;
  EXPECT_EQ(readBytes(publicKey), publicHalf);

  // Damaged: cut short, or not a key at all. Nothing is made and the key stays.
  const std::vector<uint8_t> whole = readBytes(privateKey);
  for (const std::vector<uint8_t>& damaged :
       {std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2),
        std::vector<uint8_t>(300, 0x5A)}) {
    writeBytes(privateKey, damaged);
    std::filesystem::remove(publicKey);
    const ChildRun refused = makePackageKey(keys);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(contains(refused.err, "the private key " + privateKey +
                                          " is not a DER RSA private key"))
        << refused.err;
    EXPECT_EQ(readBytes(privateKey), damaged);
    EXPECT_FALSE(std::filesystem::exists(publicKey));
  }
}

}  // namespace
