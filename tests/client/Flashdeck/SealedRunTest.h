// A fixture for runs of the real tool inside a network namespace of the test's own: a
// settings file with the password and a package sealed with the private half of the
// build's key (the test is skipped where that half is not at hand).
#pragma once

#include <gtest/gtest.h>

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "PasswordSetting.h"
#include "client/Flashdeck/SealedPackage.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

// The password of the fixture's settings file.
inline constexpr char kSealedRunPassword[] = "ns-pass";

class SealedRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(FLASHDECK_PRIVATE_KEY)) {
      GTEST_SKIP() << "the private half of the build's package key is not at "
                   << FLASHDECK_PRIVATE_KEY;
    }
    ASSERT_TRUE(PasswordSetting(QString::fromStdString(settings_))
                    .store(kSealedRunPassword, PasswordSetting::kMinIterations));
  }

  // Seals `payload` as the package, of terminal type `type`.
  void sealPackage(const std::vector<uint8_t>& payload, const std::string& type) {
    ASSERT_TRUE(writeSealedPackage(package_, payload, type, FLASHDECK_PRIVATE_KEY));
  }

  // Runs `body` in a namespace of its own and expects it to say nothing.
  static void expectQuietRun(const std::function<std::string()>& body) {
    const NamespaceRun run = RunInOwnNetNamespace(body);
    ASSERT_NE(run.outcome, NamespaceRun::kNotRun) << run.said;
    if (run.outcome == NamespaceRun::kNoNamespace) GTEST_SKIP() << run.said;
    EXPECT_EQ(run.exitCode, 0) << run.said;
    EXPECT_EQ(run.said, "");
  }

  TempDir dir_;
  const std::string settings_ = dir_.file("flashdeck.ini");
  const std::string package_ = dir_.file("package.bin");
};
