/*
 * Exercises PackageCodec end to end. A generated 1024-bit key with exponent 3 writes packages, its
 * public half reloaded from DER reads them, and a second generated key plays a foreign one.
 * Expected packages come from the tests' own writer in test_package, so each encrypt result is
 * compared byte for byte, and damaged or malformed packages are built the same way. Each failure
 * is checked for its Error reason, its message on standard error, and what it leaves in the output
 * buffer or on disk. Tests that need a file size limit, a private mount or another user run the
 * codec in a forked child and read back its exit code.
 */
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "PackageCodec.h"
#include "RsaKey.h"
#include "support/TempDir.h"
#include "client/Flashdeck/UpdateTermMgr/TestPackageWriter.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Error = PackageCodec::Error;
namespace tp = test_package;

// The magic number the codec's header must carry; refusal messages print it as 0x3721.
constexpr uint32_t kMagic = 0x3721;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Cuts the stream into chunks that fill the key's blocks, whatever its size, and seals each.
Bytes sealInBlocksOfTheKey(EVP_PKEY* key, const Bytes& stream) {
  // PKCS #1 v1.5 padding takes 11 bytes of each block: a 512-bit key carries 53 bytes per chunk, a
  // 2048-bit key 245.
  const size_t chunk = static_cast<size_t>(EVP_PKEY_get_size(key)) - 11;
  Bytes package;
  for (size_t at = 0; at < stream.size(); at += chunk) {
    Bytes part(stream.begin() + at, stream.begin() + std::min(stream.size(), at + chunk));
    // The last part is padded with zeros up to a full chunk.
    part.resize(chunk, 0);
    Bytes block = tp::sealChunk(key, part);
    package.insert(package.end(), block.begin(), block.end());
  }
  return package;
}

class PackageCodecTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Generated once per suite and shared by every test; deleted in TearDownTestSuite.
    key_ = new RsaKey(RsaKey::generate(1024, 3));
    otherKey_ = new RsaKey(RsaKey::generate(1024, 3));
    Bytes der;
    ASSERT_TRUE(key_->toPublicDer(&der));
    // Going through public DER gives a key with no private half. It shows that reading needs only
    // the public key, and that writing with it is refused with kNotPrivateKey.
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
    // The header followed by the payload, sealed with key_ by the test writer; encrypt results are
    // expected to equal this byte for byte.
    Bytes stream = concat({tp::header(kMagic, static_cast<uint32_t>(payload.size()), type, version),
                           payload});
    return tp::seal(key_->get(), stream);
  }

  // Deciphers with the public key; the header and payload start as sentinels so that
  // a failure can be seen to leave them alone.
  // The reason for a failure is left in *error.
  bool open(const Bytes& package, UpdatePackageHeader* header, Bytes* payload,
            Error* error = nullptr) {
    PackageCodec codec(publicKey_->get());
    // payloadSize 0 and a single 0xEE byte are the sentinels that the refusal tests expect to find
    // unchanged.
    header->payloadSize = 0;
    *payload = {0xEE};
    bool ok = codec.decryptBuffer(header, package.data(), package.size(), payload);
    // The codec is local, so its error is copied out before the codec goes away.
    if (error != nullptr) *error = codec.error();
    return ok;
  }

  static RsaKey* key_;
  static RsaKey* otherKey_;
  static RsaKey* publicKey_;
  // A fresh directory for each test; several tests list its entries to show that no temporary file
  // was left behind.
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
      // Beyond 16,777,171 bytes the size rule's product no longer fits in 32 bits.
      {16'777'172, 143'396ull * 128},
      {0xFFFFFFFFull, ((0xFFFFFFFFull + 44 + 116) / 117) * 128},
  };
  // The rule is ceil((payload + 44) / 117) blocks of 128 bytes. A payload of 0 gives 44 bytes, one
  // block, so even an empty payload costs 128; 191 gives 235, three blocks, 384. Sizes are 64-bit,
  // so even 0xFFFFFFFF gets an exact answer.
  for (const Case& c : cases) EXPECT_EQ(codec.packageSize(c.payload), c.package) << c.payload;
}

// Packages are cut into 128-byte blocks: a key of another size neither writes nor reads
// them, even when handed to the codec directly.
TEST_F(PackageCodecTest, OnlyA1024BitKeyIsUsed) {
  const Bytes payload = tp::randomBytes(300, 9);
  writeBytes(dir_.file("fw.bin"), payload);
  struct Case {
    int bits;
    bool used;
  };
  // 512 and 2048 bits lie on either side of the one accepted size.
  for (const Case& c : {Case{512, false}, Case{1024, true}, Case{2048, false}}) {
    SCOPED_TRACE(c.bits);
    RsaKey key = RsaKey::generate(c.bits, 3);
    ASSERT_FALSE(key.isNull());
    PackageCodec codec(key.get());
    // A key of another size leaves the codec with block size 0, and every operation then fails
    // with kNoKey.
    EXPECT_EQ(codec.blockSize(), c.used ? 128 : 0);
    const Error expected = c.used ? Error::kNone : Error::kNoKey;

    UpdatePackageHeader header;
    // Removed first so that the exists() check below reflects this iteration only.
    std::filesystem::remove(dir_.file("fw.pkg"));
    EXPECT_EQ(codec.encryptFileToFile(&header, dir_.file("fw.bin"), dir_.file("fw.pkg")), c.used);
    EXPECT_EQ(codec.error(), expected);
    EXPECT_EQ(std::filesystem::exists(dir_.file("fw.pkg")), c.used);

    // A package in the key's own block size, as such a key would write it.
    Bytes package = sealInBlocksOfTheKey(key.get(), concat({tp::header(kMagic, 300, "", ""), payload}));
    UpdatePackageHeader opened;
    Bytes result;
    EXPECT_EQ(codec.decryptBuffer(&opened, package.data(), package.size(), &result), c.used);
    EXPECT_EQ(codec.error(), expected);
    // result starts empty, so an empty result shows that a refused package wrote nothing into it.
    EXPECT_EQ(result, c.used ? payload : Bytes{});
  }
}

TEST_F(PackageCodecTest, FilesRoundTripAndMatchAnIndependentWriter) {
  PackageCodec writer(key_->get());
  PackageCodec reader(publicKey_->get());
  // Sizes straddle the chunk edges (73/74, 190/191) and include a many-block payload of 65539
  // bytes. The size doubles as the seed, so each payload differs but is reproducible.
  for (size_t size : {0, 1, 73, 74, 117, 190, 191, 192, 1000, 65539}) {
    SCOPED_TRACE(size);
    Bytes payload = tp::randomBytes(size, static_cast<uint32_t>(size));
    writeBytes(dir_.file("fw.bin"), payload);
    UpdatePackageHeader header;
    std::strcpy(header.terminalType, "IP");
    std::strcpy(header.version, "V1.2.3");
    ASSERT_TRUE(writer.encryptFileToFile(&header, dir_.file("fw.bin"), dir_.file("fw.pkg")));
    // encryptFileToFile fills payloadSize into the header it was handed, from the source's length.
    EXPECT_EQ(header.payloadSize, size);

    Bytes package = readBytes(dir_.file("fw.pkg"));
    EXPECT_EQ(package.size(), writer.packageSize(size));
    // The codec's file must equal the test writer's package byte for byte, not merely round-trip.
    EXPECT_EQ(package, reference(payload, "IP", "V1.2.3"));

    UpdatePackageHeader opened;
    Bytes result;
    ASSERT_TRUE(reader.decryptFileToBuffer(&opened, dir_.file("fw.pkg"), &result));
    EXPECT_EQ(result, payload);
    EXPECT_EQ(opened.payloadSize, size);
    EXPECT_EQ(opened.terminalTypeText(), "IP");
    EXPECT_EQ(opened.versionText(), "V1.2.3");

    UpdatePackageHeader again;
    // Both decrypt paths, to a buffer and to a file, must yield the same payload.
    ASSERT_TRUE(reader.decryptFileToFile(&again, dir_.file("fw.pkg"), dir_.file("fw.out")));
    EXPECT_EQ(readBytes(dir_.file("fw.out")), payload);
  }
}

TEST_F(PackageCodecTest, SixteenCharacterTextsFillTheirFields) {
  const std::string type = "ABCDEFGHIJKLMNOP";
  const std::string version = "0123456789abcdef";
  UpdatePackageHeader header;
  // memcpy leaves no terminating zero, so the Text accessors must stop at the end of the 16-byte
  // field.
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
  // Default-constructed, with no key at all.
  PackageCodec codec;
  writeBytes(dir_.file("fw.bin"), {1, 2, 3});
  UpdatePackageHeader header;
  Bytes out;
  const Bytes package = reference({1, 2, 3});
  // Standard error is captured to show that a missing key produces no message, unlike the file
  // errors in later tests.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(codec.encryptFileToBuffer(&header, dir_.file("fw.bin"), &out));
  EXPECT_EQ(codec.error(), Error::kNoKey);
  EXPECT_FALSE(codec.encryptFileToFile(&header, dir_.file("fw.bin"), dir_.file("a")));
  EXPECT_EQ(codec.error(), Error::kNoKey);
  EXPECT_FALSE(codec.decryptBuffer(&header, package.data(), package.size(), &out));
  EXPECT_EQ(codec.error(), Error::kNoKey);
  writeBytes(dir_.file("fw.pkg"), package);
  EXPECT_FALSE(codec.decryptFileToBuffer(&header, dir_.file("fw.pkg"), &out));
  EXPECT_EQ(codec.error(), Error::kNoKey);
  EXPECT_FALSE(codec.decryptFileToFile(&header, dir_.file("fw.pkg"), dir_.file("b")));
  EXPECT_EQ(codec.error(), Error::kNoKey);
  EXPECT_FALSE(codec.verifyRoundTrip(&header, dir_.file("fw.bin"), dir_.file("c")));
  EXPECT_EQ(codec.error(), Error::kNoKey);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // With no block size to compute with, packageSize gives 0.
  EXPECT_EQ(codec.packageSize(10), 0u);
  // No destination file is created, not even an empty one.
  for (const char* name : {"a", "b", "c"}) EXPECT_FALSE(std::filesystem::exists(dir_.file(name)));
}

TEST_F(PackageCodecTest, ThePublicHalfOpensButCannotWrite) {
  writeBytes(dir_.file("fw.bin"), {9, 8, 7});
  UpdatePackageHeader header;
  Bytes out;
  PackageCodec reader(publicKey_->get());
  EXPECT_FALSE(reader.encryptFileToBuffer(&header, dir_.file("fw.bin"), &out));
  // The public-only key can open packages but not write them.
  EXPECT_EQ(reader.error(), Error::kNotPrivateKey);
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
  Bytes damaged = good;
  // Flipping one bit spoils the last block alone; the header block still opens.
  damaged.back() ^= 0x01;
  const Bytes zeroChunk(tp::kChunk, 0);
  Bytes shortHeader = tp::header(kMagic, 0, "", "");
  // 20 bytes, fewer than the 44 of a full header, sealed as one short chunk.
  shortHeader.resize(20);
  struct Case {
    const char* name;
    Bytes package;
    std::string message;  // expected on standard error
    // Most cases expect kCorruptPackage; the first two, whose blocks do not open under this key,
    // expect kWrongKey.
    Error reason = Error::kCorruptPackage;
  };
  // Worked sizes: the good package has 444 stream bytes in four blocks, and dropping its last
  // block leaves 351, too few. "One byte beyond" announces 191 bytes where two chunks hold exactly
  // 44 + 190. "Decipher short" announces 200 but delivers only 73 + 10 + 10 = 93.
  const Case cases[] = {
      {"another key",
       tp::seal(otherKey_->get(), concat({tp::header(kMagic, 400, "", ""), payload})), "",
       Error::kWrongKey},
      {"no package at all", tp::randomBytes(512, 4), "", Error::kWrongKey},
      {"wrong magic", tp::seal(key_->get(), concat({tp::header(0x1234, 400, "", ""), payload})),
       "file is corrupt. magic num [0x1234], wants [0x3721]\n"},
      {"last block missing", Bytes(good.begin(), good.end() - 128), ""},
      {"cut inside a block", Bytes(good.begin(), good.end() - 60), ""},
      {"a later block damaged", damaged, ""},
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
    Error reason = Error::kNone;
    testing::internal::CaptureStderr();
    // A refusal through the buffer path must leave the sentinels untouched.
    EXPECT_FALSE(open(c.package, &header, &result, &reason));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(header.payloadSize, 0u);
    EXPECT_EQ(result, Bytes{0xEE});

    // The same package through the file path adds its own failure line and must not create fw.out.
    writeBytes(dir_.file("bad.pkg"), c.package);
    PackageCodec codec(publicKey_->get());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(codec.decryptFileToFile(&header, dir_.file("bad.pkg"), dir_.file("fw.out")));
    EXPECT_EQ(codec.error(), c.reason);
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
  // In the short-block case, 73 + 10 + 117 = 200 bytes arrive, exactly the announced size, so a
  // short later block is no error by itself. The last case contrasts with the refusal case where
  // the block after an empty header does not open as a header.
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
    // In the two-header case, payloadSize must be the second header's 200.
    EXPECT_EQ(header.payloadSize, c.payload.size());
  }
}

TEST_F(PackageCodecTest, EncryptFailuresLeaveNoOutput) {
  PackageCodec codec(key_->get());
  UpdatePackageHeader header;
  const std::string missing = dir_.file("missing.bin");
  testing::internal::CaptureStderr();
  // A missing source leaves no a.pkg behind.
  EXPECT_FALSE(codec.encryptFileToFile(&header, missing, dir_.file("a.pkg")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "encrypt file [" + missing + "] failed\n");
  EXPECT_EQ(codec.error(), Error::kSourceUnreadable);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("a.pkg")));

  writeBytes(dir_.file("fw.bin"), {1, 2, 3});
  const std::string unreachable = dir_.file("no-such-dir/a.pkg");
  testing::internal::CaptureStderr();
  // The destination's parent directory does not exist.
  EXPECT_FALSE(codec.encryptFileToFile(&header, dir_.file("fw.bin"), unreachable));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "open file [" + unreachable + "] failed\n");
  EXPECT_EQ(codec.error(), Error::kDestinationUnwritable);

  std::filesystem::create_directory(dir_.file("a-dir"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(codec.encryptFileToFile(&header, dir_.file("fw.bin"), dir_.file("a-dir")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "open file [" + dir_.file("a-dir") + "] failed\n");
  EXPECT_EQ(codec.error(), Error::kDestinationUnwritable);
  // Still empty, so no temporary file was left inside the directory named as the destination.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.file("a-dir")));

  // A success clears the reason of the failure before it.
  EXPECT_TRUE(codec.encryptFileToFile(&header, dir_.file("fw.bin"), dir_.file("a.pkg")));
  EXPECT_EQ(codec.error(), Error::kNone);
}

TEST_F(PackageCodecTest, WriteErrorsAreReportedAndDevicesKept) {
  PackageCodec codec(key_->get());
  UpdatePackageHeader header;
  writeBytes(dir_.file("fw.bin"), tp::randomBytes(5000, 1));
  testing::internal::CaptureStderr();
  // Writes to /dev/full fail with ENOSPC, which the codec reports as kDiskFull; 5000 bytes make
  // sure a write is actually attempted.
  EXPECT_FALSE(codec.encryptFileToFile(&header, dir_.file("fw.bin"), "/dev/full"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "write file [/dev/full] failed\n");
  EXPECT_EQ(codec.error(), Error::kDiskFull);
  struct stat st;
  ASSERT_EQ(stat("/dev/full", &st), 0);
  // Still a character device: the codec wrote into it rather than replacing it with a regular
  // file.
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(PackageCodecTest, ExistingDestinationIsReplacedWhole) {
  const Bytes payload = tp::randomBytes(1000, 8);
  writeBytes(dir_.file("fw.bin"), payload);
  // The old file is much larger than the new package, so the equality below shows that none of its
  // old bytes remain past the new end.
  writeBytes(dir_.file("fw.pkg"), Bytes(50000, 1));
  ASSERT_EQ(chmod(dir_.file("fw.pkg").c_str(), 0640), 0);
  PackageCodec codec(key_->get());
  UpdatePackageHeader header;
  ASSERT_TRUE(codec.encryptFileToFile(&header, dir_.file("fw.bin"), dir_.file("fw.pkg")));
  EXPECT_EQ(readBytes(dir_.file("fw.pkg")), reference(payload));
  struct stat st;
  ASSERT_EQ(stat(dir_.file("fw.pkg").c_str(), &st), 0);
  // The replaced file keeps the mode of the file it replaced.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Through a symbolic link the file it names is replaced, and the link stays.
  writeBytes(dir_.file("fw.out"), Bytes(3, 2));
  ASSERT_EQ(symlink("fw.out", dir_.file("link.out").c_str()), 0);
  UpdatePackageHeader opened;
  ASSERT_TRUE(codec.decryptFileToFile(&opened, dir_.file("fw.pkg"), dir_.file("link.out")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.file("link.out")));
  EXPECT_EQ(readBytes(dir_.file("fw.out")), payload);

  // A new file gets the permissions the umask leaves.
  mode_t mask = umask(0);
  umask(mask);
  ASSERT_TRUE(codec.decryptFileToFile(&opened, dir_.file("fw.pkg"), dir_.file("new.out")));
  ASSERT_EQ(stat(dir_.file("new.out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
  // The listing shows that neither replacement left a temporary file.
  EXPECT_EQ(entryNames(dir_.path()),
            (std::vector<std::string>{"fw.bin", "fw.out", "fw.pkg", "link.out", "new.out"}));
}

using Operation = std::function<bool(PackageCodec&)>;

// Runs in a child process: under a file size limit, writing the destination fails
// part-way. Exits 0 when the operation failed for that reason.
[[noreturn]] void writeUnderSizeLimit(EVP_PKEY* key, const Operation& operation) {
  // Ignored so that exceeding the limit makes the write fail instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit;
  // 4096 bytes, far below the files written in the test, so the write fails part-way.
  limit.rlim_cur = limit.rlim_max = 4096;
  setrlimit(RLIMIT_FSIZE, &limit);
  PackageCodec codec(key);
  bool ok = operation(codec);
  // _Exit skips atexit handlers and stream flushing in the child. The code is 0 only when the
  // operation failed with kWriteFailed.
  std::_Exit(!ok && codec.error() == Error::kWriteFailed ? 0 : 1);
}

TEST_F(PackageCodecTest, FailedWriteKeepsTheExistingDestination) {
  // 20000 bytes make both the package and the decrypted payload exceed the 4096-byte limit.
  const Bytes payload = tp::randomBytes(20000, 2);
  writeBytes(dir_.file("fw.bin"), payload);
  writeBytes(dir_.file("fw.pkg"), reference(payload));
  const std::string destination = dir_.file("out");
  struct Case {
    const char* name;
    Operation operation;
    bool existing;
  };
  const Case cases[] = {
      {"encrypt over an existing file",
       [&](PackageCodec& codec) {
         UpdatePackageHeader header;
         return codec.encryptFileToFile(&header, dir_.file("fw.bin"), destination);
       },
       true},
      {"decrypt over an existing file",
       [&](PackageCodec& codec) {
         UpdatePackageHeader header;
         return codec.decryptFileToFile(&header, dir_.file("fw.pkg"), destination);
       },
       true},
      {"decrypt into a new file",
       [&](PackageCodec& codec) {
         UpdatePackageHeader header;
         return codec.decryptFileToFile(&header, dir_.file("fw.pkg"), destination);
       },
       false},
  };
  const Bytes old = {'o', 'l', 'd'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(destination);
    if (c.existing) writeBytes(destination, old);
    // EXPECT_EXIT runs the operation in a child process, so the size limit never applies to the
    // test process. The regex matches the failure line on standard error.
    EXPECT_EXIT(writeUnderSizeLimit(key_->get(), c.operation), ::testing::ExitedWithCode(0),
                "write file \\[.*out\\] failed");
    // Over an existing file, the old contents must be intact and no temporary file may remain; for
    // a new file, nothing may be created.
    if (c.existing) {
      EXPECT_EQ(readBytes(destination), old);
      EXPECT_EQ(entryNames(dir_.path()), (std::vector<std::string>{"fw.bin", "fw.pkg", "out"}));
    } else {
      EXPECT_EQ(entryNames(dir_.path()), (std::vector<std::string>{"fw.bin", "fw.pkg"}));
    }
  }
}

TEST_F(PackageCodecTest, FullDiskKeepsTheExistingDestination) {
  // The package of a 200000-byte payload far exceeds the 64 KiB file system.
  writeBytes(dir_.file("fw.bin"), tp::randomBytes(200000, 6));
  const std::string small = dir_.file("small");
  const std::string destination = small + "/fw.pkg";
  std::filesystem::create_directory(small);
  const Bytes old = {'o', 'l', 'd'};
  // The child mounts a 64 KiB file system on the directory, in a mount namespace of its
  // own; it exits 77 where the machine allows none.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Making / recursively private keeps the tmpfs mount from propagating to the parent's
    // namespace. Any step that is refused exits with 77.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
      std::_Exit(77);
    }
    writeBytes(destination, old);
    PackageCodec codec(key_->get());
    UpdatePackageHeader header;
    bool ok = codec.encryptFileToFile(&header, dir_.file("fw.bin"), destination);
    // Codes 1 to 4 each name one way of going wrong, and the parent's failure message spells them
    // out.
    int code = ok ? 1
               : codec.error() != Error::kDiskFull          ? 2
               : readBytes(destination) != old             ? 3
               : entryNames(small) != std::vector<std::string>{"fw.pkg"} ? 4
                                                            : 0;
    std::_Exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 77 means the child could not set up the mount, so the test is skipped rather than failed.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace on this machine";
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: succeeded, 2: another reason, 3: old file changed, 4: temporary file left";
}

// Replacing goes through the directory; a file that the user may not write must still
// be refused, as writing into it would be.
TEST_F(PackageCodecTest, ReadOnlyDestinationIsNotReplaced) {
  // Root is needed to switch to another user in the child and to own a file that user cannot
  // write.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string shared = dir_.file("shared");
  const std::string destination = shared + "/fw.pkg";
  std::filesystem::create_directory(shared);
  // The test directory must be searchable by the other user, and shared writable by it, so that
  // replacing through the directory would be possible.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  writeBytes(shared + "/fw.bin", {1, 2, 3});
  ASSERT_EQ(chmod((shared + "/fw.bin").c_str(), 0644), 0);
  const Bytes old = {'o', 'l', 'd'};
  writeBytes(destination, old);
  // Owned by root with mode 0644: the other user may not write it, though it may create and rename
  // entries in shared.
  ASSERT_EQ(chmod(destination.c_str(), 0644), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // setgid comes first, because once setuid drops root the group can no longer be changed.
    if (setgid(65534) != 0 || setuid(65534) != 0) std::_Exit(77);
    PackageCodec codec(key_->get());
    UpdatePackageHeader header;
    bool ok = codec.encryptFileToFile(&header, shared + "/fw.bin", destination);
    std::_Exit(ok ? 1 : codec.error() != Error::kDestinationUnwritable ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 77) << "cannot act as another user";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: succeeded, 2: another reason";
  EXPECT_EQ(readBytes(destination), old);
  // The old file is unchanged and no temporary file was left in shared.
  EXPECT_EQ(entryNames(shared), (std::vector<std::string>{"fw.bin", "fw.pkg"}));
}

TEST_F(PackageCodecTest, SourceShorterThanItsLengthFails) {
  // Attribute files report a length of a page but read back a few bytes only, as a file
  // does that shrinks while it is read.
  const std::string source = "/sys/devices/system/cpu/online";
  // Skipped where the attribute file is absent or unreadable.
  if (access(source.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << source;
  PackageCodec codec(key_->get());
  UpdatePackageHeader header;
  Bytes package;
  EXPECT_FALSE(codec.encryptFileToBuffer(&header, source, &package));
  EXPECT_EQ(codec.error(), Error::kSourceUnreadable);
  // The short read fails without handing back a partial package.
  EXPECT_TRUE(package.empty());
  Bytes payload;
  PackageCodec reader(publicKey_->get());
  // Decrypt reads its source the same way and refuses the same short file.
  EXPECT_FALSE(reader.decryptFileToBuffer(&header, source, &payload));
  EXPECT_EQ(reader.error(), Error::kSourceUnreadable);
}

TEST_F(PackageCodecTest, SourceBeyondTheHeaderSizeFieldIsRefused) {
  const std::string source = dir_.file("huge.bin");
  {
    std::FILE* file = std::fopen(source.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // 2^32 bytes, one past the largest size the 32-bit size field can hold.
    ASSERT_EQ(ftruncate(fileno(file), off_t{1} << 32), 0);  // sparse: nothing is stored
    std::fclose(file);
  }
  PackageCodec codec(key_->get());
  UpdatePackageHeader header;
  Bytes package;
  EXPECT_FALSE(codec.encryptFileToBuffer(&header, source, &package));
  EXPECT_EQ(codec.error(), Error::kSourceTooLarge);
  EXPECT_TRUE(package.empty());
}

TEST_F(PackageCodecTest, RoundTripSelfCheck) {
  Bytes payload = tp::randomBytes(777, 5);
  writeBytes(dir_.file("fw.bin"), payload);
  PackageCodec codec(key_->get());
  UpdatePackageHeader header;
  // The checks below show that verifyRoundTrip writes the payload to the given destination and
  // fills the header.
  ASSERT_TRUE(codec.verifyRoundTrip(&header, dir_.file("fw.bin"), dir_.file("fw.out")));
  EXPECT_EQ(readBytes(dir_.file("fw.out")), payload);
  EXPECT_EQ(header.payloadSize, 777u);
  EXPECT_EQ(header.terminalTypeText(), "");

  testing::internal::CaptureStderr();
  // The parent directory "none" does not exist, so opening the output fails.
  EXPECT_FALSE(codec.verifyRoundTrip(&header, dir_.file("fw.bin"), dir_.file("none/fw.out")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "open file [" + dir_.file("none/fw.out") + "] failed\n");
}

}  // namespace
