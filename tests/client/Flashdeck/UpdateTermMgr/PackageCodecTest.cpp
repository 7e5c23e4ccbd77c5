#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "PackageCodec.h"
#include "RsaKey.h"
#include "support/TempDir.h"
#include "client/Flashdeck/UpdateTermMgr/TestPackageWriter.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace tp = test_package;

constexpr uint32_t kMagic = 0x3721;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

class PackageCodecTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = new RsaKey(RsaKey::generate(1024, 3));
    otherKey_ = new RsaKey(RsaKey::generate(1024, 3));
    Bytes der;
    ASSERT_TRUE(key_->toPublicDer(&der));
    publicKey_ = new RsaKey(RsaKey::fromPublicDer(der.data(), der.size()));
    ASSERT_FALSE(publicKey_->isNull());
  }
  static void TearDownTestSuite() {
    delete key_;
    delete otherKey_;
    delete publicKey_;
  }

  // The package of a payload as the tests' own writer lays it out.
  static Bytes reference(const Bytes& payload, const std::string& type = "",
                         const std::string& version = "") {
    Bytes stream = concat({tp::header(kMagic, static_cast<uint32_t>(payload.size()), type, version),
                           payload});
    return tp::seal(key_->get(), stream);
  }

  // Deciphers with the public key; the header and payload start as sentinels so that
  // a failure can be seen to leave them alone.
  bool open(const Bytes& package, UpdatePackageHeader* header, Bytes* payload) {
    PackageCodec codec(publicKey_->get());
    header->payloadSize = 0;
    *payload = {0xEE};
    return codec.decryptBuffer(header, package.data(), package.size(), payload);
  }

  static RsaKey* key_;
  static RsaKey* otherKey_;
  static RsaKey* publicKey_;
  TempDir dir_;
};

RsaKey* PackageCodecTest::key_ = nullptr;
RsaKey* PackageCodecTest::otherKey_ = nullptr;
RsaKey* PackageCodecTest::publicKey_ = nullptr;

TEST_F(PackageCodecTest, SizesFollowTheKey) {
  PackageCodec codec(key_->get());
  EXPECT_EQ(codec.blockSize(), 128);
  EXPECT_EQ(codec.chunkSize(), 117);
  struct Case {
    uint64_t payload;
    uint64_t package;
  };
  const Case cases[] = {
      {0, 128}, {73, 128}, {74, 256}, {190, 256}, {191, 384},
      // Past the old 32-bit product limit of 16,777,171 bytes.
      {16'777'172, 143'396ull * 128},
      {0xFFFFFFFFull, ((0xFFFFFFFFull + 44 + 116) / 117) * 128},
  };
  for (const Case& c : cases) EXPECT_EQ(codec.packageSize(c.payload), c.package) << c.payload;
}

TEST_F(PackageCodecTest, FilesRoundTripAndMatchAnIndependentWriter) {
  PackageCodec writer(key_->get());
  PackageCodec reader(publicKey_->get());
  for (size_t size : {0, 1, 73, 74, 117, 190, 191, 192, 1000, 65539}) {
    SCOPED_TRACE(size);
    Bytes payload = tp::randomBytes(size, static_cast<uint32_t>(size));
    writeBytes(dir_.file("fw.bin"), payload);
    UpdatePackageHeader header;
    std::strcpy(header.terminalType, "IP");
    std::strcpy(header.version, "V1.2.3");
    ASSERT_TRUE(writer.encryptFileToFile(&header, dir_.file("fw.bin"), dir_.file("fw.pkg")));
    EXPECT_EQ(header.payloadSize, size);

    Bytes package = readBytes(dir_.file("fw.pkg"));
    EXPECT_EQ(package.size(), writer.packageSize(size));
    EXPECT_EQ(package, reference(payload, "IP", "V1.2.3"));

    UpdatePackageHeader opened;
    Bytes result;
    ASSERT_TRUE(reader.decryptFileToBuffer(&opened, dir_.file("fw.pkg"), &result));
    EXPECT_EQ(result, payload);
    EXPECT_EQ(opened.payloadSize, size);
    EXPECT_EQ(opened.terminalTypeText(), "IP");
    EXPECT_EQ(opened.versionText(), "V1.2.3");

    UpdatePackageHeader again;
    ASSERT_TRUE(reader.decryptFileToFile(&again, dir_.file("fw.pkg"), dir_.file("fw.out")));
    EXPECT_EQ(readBytes(dir_.file("fw.out")), payload);
  }
}

TEST_F(PackageCodecTest, SixteenCharacterTextsFillTheirFields) {
  const std::string type = "ABCDEFGHIJKLMNOP";
  const std::string version = "0123456789abcdef";
  UpdatePackageHeader header;
  std::memcpy(header.terminalType, type.data(), 16);
  std::memcpy(header.version, version.data(), 16);
  Bytes payload = tp::randomBytes(300, 7);
  writeBytes(dir_.file("fw.bin"), payload);
  Bytes package;
  ASSERT_TRUE(PackageCodec(key_->get()).encryptFileToBuffer(&header, dir_.file("fw.bin"), &package));
  EXPECT_EQ(package, reference(payload, type, version));

  UpdatePackageHeader opened;
  Bytes result;
  ASSERT_TRUE(open(package, &opened, &result));
  EXPECT_EQ(opened.terminalTypeText(), type);
  EXPECT_EQ(opened.versionText(), version);
}

TEST_F(PackageCodecTest, WithoutAKeyEveryOperationFailsSilently) {
  PackageCodec codec;
  writeBytes(dir_.file("fw.bin"), {1, 2, 3});
  UpdatePackageHeader header;
  Bytes out;
  const Bytes package = reference({1, 2, 3});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(codec.encryptFileToBuffer(&header, dir_.file("fw.bin"), &out));
  EXPECT_FALSE(codec.encryptFileToFile(&header, dir_.file("fw.bin"), dir_.file("a")));
  EXPECT_FALSE(codec.decryptBuffer(&header, package.data(), package.size(), &out));
  writeBytes(dir_.file("fw.pkg"), package);
  EXPECT_FALSE(codec.decryptFileToBuffer(&header, dir_.file("fw.pkg"), &out));
  EXPECT_FALSE(codec.decryptFileToFile(&header, dir_.file("fw.pkg"), dir_.file("b")));
  EXPECT_FALSE(codec.verifyRoundTrip(&header, dir_.file("fw.bin"), dir_.file("c")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(codec.packageSize(10), 0u);
  for (const char* name : {"a", "b", "c"}) EXPECT_FALSE(std::filesystem::exists(dir_.file(name)));
}

TEST_F(PackageCodecTest, ThePublicHalfOpensButCannotWrite) {
  writeBytes(dir_.file("fw.bin"), {9, 8, 7});
  UpdatePackageHeader header;
  Bytes out;
  EXPECT_FALSE(PackageCodec(publicKey_->get()).encryptFileToBuffer(&header, dir_.file("fw.bin"), &out));
  // The private key holds the public half, so it opens packages as well.
  PackageCodec codec(key_->get());
  ASSERT_TRUE(codec.encryptFileToBuffer(&header, dir_.file("fw.bin"), &out));
  UpdatePackageHeader opened;
  Bytes payload;
  ASSERT_TRUE(codec.decryptBuffer(&opened, out.data(), out.size(), &payload));
  EXPECT_EQ(payload, (Bytes{9, 8, 7}));
}

TEST_F(PackageCodecTest, RefusesWhatIsNotAWholePackageOfThisKey) {
  const Bytes payload = tp::randomBytes(400, 3);  // four blocks
  const Bytes good = reference(payload);
  const Bytes zeroChunk(tp::kChunk, 0);
  Bytes shortHeader = tp::header(kMagic, 0, "", "");
  shortHeader.resize(20);
  struct Case {
    const char* name;
    Bytes package;
    std::string message;  // expected on standard error
  };
  const Case cases[] = {
      {"another key",
       tp::seal(otherKey_->get(), concat({tp::header(kMagic, 400, "", ""), payload})), ""},
      {"wrong magic", tp::seal(key_->get(), concat({tp::header(0x1234, 400, "", ""), payload})),
       "file is corrupt. magic num [0x1234], wants [0x3721]\n"},
      {"last block missing", Bytes(good.begin(), good.end() - 128), ""},
      {"cut inside a block", Bytes(good.begin(), good.end() - 60), ""},
      {"empty file", Bytes{}, ""},
      {"header block shorter than a header", tp::sealChunk(key_->get(), shortHeader), ""},
      {"size beyond the blocks present",
       tp::seal(key_->get(), tp::header(kMagic, 0xFFFFFFFF, "", "")), ""},
      {"size one byte beyond the blocks present",
       tp::seal(key_->get(), concat({tp::header(kMagic, 73 + 117 + 1, "", ""), Bytes(73 + 117, 5)})),
       ""},
      {"later blocks decipher short of the size",
       concat({tp::seal(key_->get(), concat({tp::header(kMagic, 200, "", ""), Bytes(73, 1)})),
               tp::sealChunk(key_->get(), Bytes(10, 2)), tp::sealChunk(key_->get(), Bytes(10, 3))}),
       ""},
      // A header announcing no payload makes the next block a header block again.
      {"payload after an empty header",
       concat({tp::seal(key_->get(), tp::header(kMagic, 0, "", "")), tp::sealChunk(key_->get(), zeroChunk)}),
       "file is corrupt. magic num [0x0], wants [0x3721]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdatePackageHeader header;
    Bytes result;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(open(c.package, &header, &result));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(header.payloadSize, 0u);
    EXPECT_EQ(result, Bytes{0xEE});

    writeBytes(dir_.file("bad.pkg"), c.package);
    PackageCodec codec(publicKey_->get());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(codec.decryptFileToFile(&header, dir_.file("bad.pkg"), dir_.file("fw.out")));
    std::string expected = c.message + "decrypt file [" + dir_.file("bad.pkg") + "] failed\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("fw.out")));
  }
}

TEST_F(PackageCodecTest, AcceptsWholePackagesWithUnusualBlocks) {
  const Bytes payload = tp::randomBytes(200, 11);
  struct Case {
    const char* name;
    Bytes package;
    Bytes payload;
  };
  const Case cases[] = {
      {"empty payload", tp::seal(key_->get(), tp::header(kMagic, 0, "", "")), {}},
      {"extra trailing blocks are ignored",
       concat({reference(payload), tp::sealChunk(key_->get(), Bytes(tp::kChunk, 0x55)),
               tp::sealChunk(key_->get(), Bytes(30, 0x66))}),
       payload},
      // A later block that deciphers short contributes only its own bytes.
      {"short later block",
       concat({tp::seal(key_->get(), concat({tp::header(kMagic, 200, "", ""), Bytes(payload.begin(), payload.begin() + 73)})),
               tp::sealChunk(key_->get(), Bytes(payload.begin() + 73, payload.begin() + 83)),
               tp::sealChunk(key_->get(), Bytes(payload.begin() + 83, payload.end()))}),
       payload},
      {"a header announcing no payload is followed by the real one",
       concat({tp::seal(key_->get(), tp::header(kMagic, 0, "", "")), reference(payload)}), payload},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdatePackageHeader header;
    Bytes result;
    ASSERT_TRUE(open(c.package, &header, &result));
    EXPECT_EQ(result, c.payload);
    EXPECT_EQ(header.payloadSize, c.payload.size());
  }
}

TEST_F(PackageCodecTest, EncryptFailuresLeaveNoOutput) {
  PackageCodec codec(key_->get());
  UpdatePackageHeader header;
  const std::string missing = dir_.file("missing.bin");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(codec.encryptFileToFile(&header, missing, dir_.file("a.pkg")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "encrypt file [" + missing + "] failed\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("a.pkg")));

  writeBytes(dir_.file("fw.bin"), {1, 2, 3});
  const std::string unreachable = dir_.file("no-such-dir/a.pkg");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(codec.encryptFileToFile(&header, dir_.file("fw.bin"), unreachable));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "open file [" + unreachable + "] failed\n");
}

TEST_F(PackageCodecTest, WriteErrorsAreReportedAndDevicesKept) {
  PackageCodec codec(key_->get());
  UpdatePackageHeader header;
  writeBytes(dir_.file("fw.bin"), tp::randomBytes(5000, 1));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(codec.encryptFileToFile(&header, dir_.file("fw.bin"), "/dev/full"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "write file [/dev/full] failed\n");
  struct stat st;
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Runs in a child process: under a file size limit, writing a regular file fails
// part-way. Exits 0 when the codec failed and left no destination behind.
[[noreturn]] void encryptUnderSizeLimit(EVP_PKEY* key, const std::string& source,
                                        const std::string& destination) {
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit;
  limit.rlim_cur = limit.rlim_max = 4096;
  setrlimit(RLIMIT_FSIZE, &limit);
  PackageCodec codec(key);
  UpdatePackageHeader header;
  bool ok = codec.encryptFileToFile(&header, source, destination);
  std::_Exit(!ok && access(destination.c_str(), F_OK) != 0 ? 0 : 1);
}

TEST_F(PackageCodecTest, PartialOutputFileIsRemoved) {
  writeBytes(dir_.file("fw.bin"), tp::randomBytes(20000, 2));
  EXPECT_EXIT(encryptUnderSizeLimit(key_->get(), dir_.file("fw.bin"), dir_.file("fw.pkg")),
              ::testing::ExitedWithCode(0), "write file \\[.*fw.pkg\\] failed");
}

TEST_F(PackageCodecTest, SourceShorterThanItsLengthFails) {
  // Attribute files report a length of a page but read back a few bytes only, as a file
  // does that shrinks while it is read.
  const std::string source = "/sys/devices/system/cpu/online";
  if (access(source.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << source;
  PackageCodec codec(key_->get());
  UpdatePackageHeader header;
  Bytes package;
  EXPECT_FALSE(codec.encryptFileToBuffer(&header, source, &package));
  EXPECT_TRUE(package.empty());
  Bytes payload;
  EXPECT_FALSE(PackageCodec(publicKey_->get()).decryptFileToBuffer(&header, source, &payload));
}

TEST_F(PackageCodecTest, SourceBeyondTheHeaderSizeFieldIsRefused) {
  const std::string source = dir_.file("huge.bin");
  {
    std::FILE* file = std::fopen(source.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(ftruncate(fileno(file), off_t{1} << 32), 0);  // sparse: nothing is stored
    std::fclose(file);
  }
  PackageCodec codec(key_->get());
  UpdatePackageHeader header;
  Bytes package;
  EXPECT_FALSE(codec.encryptFileToBuffer(&header, source, &package));
  EXPECT_TRUE(package.empty());
}

TEST_F(PackageCodecTest, RoundTripSelfCheck) {
  Bytes payload = tp::randomBytes(777, 5);
  writeBytes(dir_.file("fw.bin"), payload);
  PackageCodec codec(key_->get());
  UpdatePackageHeader header;
  ASSERT_TRUE(codec.verifyRoundTrip(&header, dir_.file("fw.bin"), dir_.file("fw.out")));
  EXPECT_EQ(readBytes(dir_.file("fw.out")), payload);
  EXPECT_EQ(header.payloadSize, 777u);
  EXPECT_EQ(header.terminalTypeText(), "");

  testing::internal::CaptureStderr();
  EXPECT_FALSE(codec.verifyRoundTrip(&header, dir_.file("fw.bin"), dir_.file("none/fw.out")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "open file [" + dir_.file("none/fw.out") + "] failed\n");
}

}  // namespace
