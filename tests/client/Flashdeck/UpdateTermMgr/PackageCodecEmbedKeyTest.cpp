#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RsaKey.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the build-time embedding tool with its output in the log file; returns its exit
// status, or -1 when it did not exit normally.
int runEmbedTool(const std::vector<std::string>& args, const std::string& logPath) {
  std::vector<char*> argv;
  std::string tool = EMBED_KEY_TOOL;
  argv.push_back(tool.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Flashdeck carries the public key that this tool embeds: a key of another size than the
// packages' 1024 bits fails the build.
TEST(PackageCodecEmbedKeyTest, EmbedsOnlyA1024BitPublicKey) {
  TempDir dir;
  struct Case {
    int bits;
    bool embedded;
  };
  for (const Case& c : {Case{512, false}, Case{1024, true}, Case{2048, false}}) {
    SCOPED_TRACE(c.bits);
    RsaKey key = RsaKey::generate(c.bits, 3);
    Bytes der;
    ASSERT_TRUE(key.toPublicDer(&der));
    writeBytes(dir.file("public.der"), der);
    std::filesystem::remove(dir.file("key.cpp"));
    int status = runEmbedTool({dir.file("public.der"), dir.file("key.cpp"), "packageKey"},
                              dir.file("log"));
    EXPECT_EQ(status, c.embedded ? 0 : 1);
    EXPECT_EQ(std::filesystem::exists(dir.file("key.cpp")), c.embedded);
    Bytes log = readBytes(dir.file("log"));
    std::string message(log.begin(), log.end());
    EXPECT_EQ(message, c.embedded ? "" : dir.file("public.der") +
                                             " does not hold a DER RSA public key (PKCS #1) of 1024 bits\n");
  }
}

}  // namespace
