// Builds packages with the openssl command-line tool alone and compares them byte for
// byte with the codec's. Signing with PKCS #1 v1.5 block type 1 is deterministic, so the
// two must agree exactly.
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "PackageCodec.h"
#include "RsaKey.h"
#include "client/Flashdeck/UpdateTermMgr/OpensslTool.h"
#include "support/TempDir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The plaintext each RSA block carries: a 128-byte block under PKCS #1 v1.5 signing padding leaves
// at most 128 - 11 = 117 bytes.
constexpr size_t kChunk = 117;
// Size of one enciphered block, the byte length of a 1024-bit modulus; openssl output of any other
// length makes opensslPackage give up.
constexpr size_t kBlock = 128;

// The plaintext stream of a package, laid out here independently of the codec.
Bytes plaintextStream(const Bytes& payload, const std::string& type, const std::string& version) {
  // Layout: 4-byte magic, 4-byte payload size, 16-byte type, 16-byte version, then 4 zero bytes.
  // The header therefore takes 44 bytes, and the first chunk carries 73 payload bytes.
  Bytes stream;
  auto put32 = [&stream](uint32_t v) {
    // Little-endian, low byte first: the value 0x3721 is written as 21 37 00 00.
    for (int i = 0; i < 4; ++i) stream.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto putText = [&stream](const std::string& text) {
    // Pads with zeros to 16 bytes and drops anything past 16, so a 16-character text gets no
    // terminating zero.
    for (size_t i = 0; i < 16; ++i) stream.push_back(i < text.size() ? text[i] : 0);
  };
  // The same magic value that the codec's reader checks for and prints when it differs.
  put32(0x3721);
  put32(static_cast<uint32_t>(payload.size()));
  putText(type);
  putText(version);
  put32(0);
  stream.insert(stream.end(), payload.begin(), payload.end());
  // Rounds up to whole 117-byte chunks with zeros. An empty payload gives 44 bytes, padded to 117;
  // 74 payload bytes give 118, padded to 234, which is two blocks.
  stream.resize((stream.size() + kChunk - 1) / kChunk * kChunk, 0);
  return stream;
}

Bytes randomBytes(size_t n, std::mt19937& generator) {
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

class PackageCodecOpensslTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite; the key files and the log live in dir_ until TearDownTestSuite.
  // The private key is written as PKCS #1 DER ('-traditional') and the public one as a bare
  // RSAPublicKey, the two forms RsaKey loads below.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    OpensslTool openssl(dir_->file("openssl.log"));
    ASSERT_TRUE(openssl.run({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024",
                             "-pkeyopt", "rsa_keygen_pubexp:3", "-out", dir_->file("key.pem")}));
    ASSERT_TRUE(openssl.run({"rsa", "-in", dir_->file("key.pem"), "-traditional", "-outform", "DER",
                             "-out", dir_->file("private.der")}));
    ASSERT_TRUE(openssl.run({"rsa", "-in", dir_->file("key.pem"), "-RSAPublicKey_out", "-outform",
                             "DER", "-out", dir_->file("public.der")}));
  }
  static void TearDownTestSuite() { delete dir_; }

  // Enciphers the stream chunk by chunk with `openssl rsautl -sign -pkcs`. Equal chunks
  // give equal blocks, so each distinct chunk is enciphered once.
  static Bytes opensslPackage(const Bytes& stream) {
    // Maps each distinct chunk to the number of its file, while order lists that number for every
    // chunk in stream order so the blocks can be reassembled. The argument distinct.size() is read
    // before the insert, so new chunks are numbered 0, 1, 2 and so on.
    std::map<Bytes, size_t> distinct;
    std::vector<std::vector<std::string>> commands;
    std::vector<size_t> order;
    for (size_t at = 0; at < stream.size(); at += kChunk) {
      Bytes chunk(stream.begin() + at, stream.begin() + at + kChunk);
      auto [it, added] = distinct.emplace(chunk, distinct.size());
      order.push_back(it->second);
      if (!added) continue;
      std::string name = dir_->file("chunk" + std::to_string(it->second));
      writeBytes(name, chunk);
      commands.push_back({"rsautl", "-sign", "-pkcs", "-inkey", dir_->file("private.der"),
                          "-keyform", "DER", "-in", name, "-out", name + ".sig"});
    }
    OpensslTool openssl(dir_->file("openssl.log"));
    // hardware_concurrency may report 0; this guarantees at least two commands run at once.
    int parallel = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    // An empty package tells the caller that openssl failed; expectSamePackage then points at the
    // log.
    if (!openssl.runAll(commands, parallel)) return {};
    Bytes package;
    for (size_t index : order) {
      Bytes block = readBytes(dir_->file("chunk" + std::to_string(index) + ".sig"));
      // Every signature made with a 1024-bit key is 128 bytes long; any other length means the run
      // went wrong.
      if (block.size() != kBlock) return {};
      package.insert(package.end(), block.begin(), block.end());
    }
    return package;
  }

  // Packs the payload with the codec and the private key and compares the file with openssl's
  // blocks. It then opens the file with the public key and checks that payload, type and version
  // come back.
  void expectSamePackage(const Bytes& payload, const std::string& type, const std::string& version) {
    Bytes privateDer = readBytes(dir_->file("private.der"));
    RsaKey privateKey = RsaKey::fromPrivateDer(privateDer.data(), privateDer.size());
    ASSERT_FALSE(privateKey.isNull());
    writeBytes(dir_->file("fw.bin"), payload);
    UpdatePackageHeader header;
    std::memcpy(header.terminalType, type.data(), type.size());
    std::memcpy(header.version, version.data(), version.size());
    ASSERT_TRUE(PackageCodec(privateKey.get())
                    .encryptFileToFile(&header, dir_->file("fw.bin"), dir_->file("fw.pkg")));
    Bytes ours = readBytes(dir_->file("fw.pkg"));

    Bytes theirs = opensslPackage(plaintextStream(payload, type, version));
    ASSERT_FALSE(theirs.empty()) << "openssl failed, see " << dir_->file("openssl.log");
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs);

    Bytes publicDer = readBytes(dir_->file("public.der"));
    // The RSAPublicKey DER of a 1024-bit modulus with exponent 3 is 138 bytes, which confirms the
    // key shape openssl produced.
    EXPECT_EQ(publicDer.size(), 138u);
    RsaKey publicKey = RsaKey::fromPublicDer(publicDer.data(), publicDer.size());
    ASSERT_FALSE(publicKey.isNull());
    UpdatePackageHeader opened;
    Bytes result;
    ASSERT_TRUE(PackageCodec(publicKey.get()).decryptFileToBuffer(&opened, dir_->file("fw.pkg"), &result));
    EXPECT_TRUE(result == payload);
    EXPECT_EQ(opened.terminalTypeText(), type);
    EXPECT_EQ(opened.versionText(), version);
  }

  static TempDir* dir_;
};

TempDir* PackageCodecOpensslTest::dir_ = nullptr;

TEST_F(PackageCodecOpensslTest, SmallPayloadsAroundBlockEdges) {
  std::mt19937 generator(17);
  // The header plus 73 bytes fills the first chunk exactly, so 0 and 73 give one block and 74
  // gives two. Likewise 190 = 73 + 117 fills two chunks, and 191 needs three.
  for (size_t size : {0, 73, 74, 190, 191}) {
    SCOPED_TRACE(size);
    expectSamePackage(randomBytes(size, generator), "IP", "2.0.1");
  }
}

TEST_F(PackageCodecOpensslTest, SixteenCharacterTypeAndVersion) {
  std::mt19937 generator(18);
  // Texts of exactly 16 characters fill their fields with no terminating zero.
  expectSamePackage(randomBytes(500, generator), "TYPE-0123456789Z", "VER-abcdefghijkl");
}

TEST_F(PackageCodecOpensslTest, OneMebibyte) {
  // Random bytes up to the second chunk, then chunks drawn from a pool of 120 random
  // ones, then a random tail: every block position is exercised, with a bounded number
  // of openssl runs.
  std::mt19937 generator(19);
  std::vector<Bytes> pool;
  for (int i = 0; i < 120; ++i) pool.push_back(randomBytes(kChunk, generator));
  const size_t size = 1 << 20;
  // 73 bytes complete the first chunk after the 44-byte header. Each pool chunk that follows
  // therefore lands on a chunk boundary, and when repeated it deduplicates to a single openssl
  // run.
  Bytes payload = randomBytes(73, generator);
  // Stops once another chunk would leave fewer than 50 bytes, so the random tail is 50 to 166
  // bytes long and ends in a padded chunk.
  while (payload.size() + kChunk <= size - 50) {
    const Bytes& chunk = pool[generator() % pool.size()];
    payload.insert(payload.end(), chunk.begin(), chunk.end());
  }
  Bytes tail = randomBytes(size - payload.size(), generator);
  payload.insert(payload.end(), tail.begin(), tail.end());
  ASSERT_EQ(payload.size(), size);
  expectSamePackage(payload, "MIC", "1.0");
}

}  // namespace
