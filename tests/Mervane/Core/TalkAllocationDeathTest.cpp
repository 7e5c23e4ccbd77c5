// The talk program's allocation operators, and the zero-filled blocks of the core's bus
// records: an allocation that fails ends the process with the allocation exit code, 12
// before and after start-up. The only test binary that links the operators; each failing
// case runs in a child process of its own.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "Mervane/Core/QXMsgNotify.h"
#include "Mervane/Core/TLXSystemInterface.h"
#include "Mervane/Core/TerminalLoginEvent.h"
#include "runtime/OS.h"
#include "runtime/OSMemory.h"
#include "runtime/StrPtrLen.h"

// Under AddressSanitizer a failing malloc must return null, as the C library's does.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// More than any machine can give.
volatile std::size_t gHuge = std::size_t{1} << 60;
void* volatile gSink = nullptr;

constexpr int kAllocationExitCode = 12;

std::vector<uint32_t> loopbackOnly() { return {0x7F000001}; }
uint32_t oneProcessor() { return 1; }

struct FailingForm {
  const char* name;
  std::function<void*()> allocate;
};

const FailingForm kFailingForms[] = {
    {"Single", [] { return ::operator new(gHuge); }},
    {"Array", [] { return ::operator new[](gHuge); }},
    {"Aligned", [] { return ::operator new(gHuge, std::align_val_t{64}); }},
    {"AlignedArray", [] { return ::operator new[](gHuge, std::align_val_t{64}); }},
};

class TalkAllocationFailureTest : public ::testing::TestWithParam<FailingForm> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(TalkAllocationFailureTest, BeforeStartUpEndsTheProcessWithTheAllocationCode) {
  EXPECT_EXIT(
      {
        gSink = GetParam().allocate();
        _exit(1);
      },
      ::testing::ExitedWithCode(kAllocationExitCode), "");
}

INSTANTIATE_TEST_SUITE_P(Forms, TalkAllocationFailureTest, ::testing::ValuesIn(kFailingForms),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TalkAllocationDeathTest, AfterStartUpEndsTheProcessWithTheCodeThatStartUpSets) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        OS::SetAllocationExitCode(3);
        tlxSetSystemSources({&oneProcessor, &loopbackOnly});
        if (startNetworkRuntime(2, 0) != 0) _exit(1);
        gSink = new char[gHuge];
        _exit(1);
      },
      ::testing::ExitedWithCode(kAllocationExitCode), "");
}

// Record texts come with 32-bit lengths, which a machine may well give: the address space is
// narrowed first so that they cannot be had, while small blocks still can.
constexpr uint32_t kLongText = 0xF0000000;
constexpr rlim_t kSpareAddressSpace = rlim_t{256} << 20;
char gText[1];

// Limits the address space to what the process maps now and kSpareAddressSpace more.
void narrowAddressSpace() {
  unsigned long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "re")) {
    if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  if (pages == 0) _exit(2);
  const rlim_t limit = rlim_t{pages} * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                       kSpareAddressSpace;
  const rlimit narrowed{limit, limit};
  if (setrlimit(RLIMIT_AS, &narrowed) != 0) _exit(2);
}

const FailingForm kFailingRecords[] = {
    {"ZeroedBlock", [] { return OSMemory::AllocateZeroed(kLongText); }},
    {"LoginRecord",
     [] { return static_cast<void*>(TerminalLoginEvent::create(0, 1, StrPtrLen(gText, kLongText))); }},
    {"TripleTextRecord",
     [] { return static_cast<void*>(QXMsgNotify::allocTripleTextRecord(kLongText, 0, 0)); }},
};

class TalkRecordAllocationFailureTest : public ::testing::TestWithParam<FailingForm> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A record allocation that finds no memory ends the process with the allocation code, as
// operator new does, instead of throwing an exception that nothing catches.
TEST_P(TalkRecordAllocationFailureTest, EndsTheProcessWithTheAllocationCode) {
  EXPECT_EXIT(
      {
        narrowAddressSpace();
        gSink = GetParam().allocate();
        _exit(1);
      },
      ::testing::ExitedWithCode(kAllocationExitCode), "");
}

INSTANTIATE_TEST_SUITE_P(Records, TalkRecordAllocationFailureTest,
                         ::testing::ValuesIn(kFailingRecords),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TalkAllocationTest, NothrowFormsReturnNull) {
  EXPECT_EQ(::operator new(gHuge, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](gHuge, std::nothrow), nullptr);
  EXPECT_EQ(::operator new(gHuge, std::align_val_t{64}, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](gHuge, std::align_val_t{64}, std::nothrow), nullptr);
}

TEST(TalkAllocationTest, EmptyAllocationsAreDistinctAndNotNull) {
  std::set<void*> blocks;
  for (int i = 0; i < 4; ++i) {
    void* single = ::operator new(0);
    void* array = ::operator new[](0);
    EXPECT_NE(single, nullptr);
    EXPECT_NE(array, nullptr);
    blocks.insert(single);
    blocks.insert(array);
  }
  EXPECT_EQ(blocks.size(), 8u);
  for (void* block : blocks) ::operator delete(block);
}

TEST(TalkAllocationTest, EveryDeleteFormFreesItsBlock) {
  struct alignas(64) Wide {
    char bytes[64];
  };
  auto* wide = new Wide;
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide) % 64, 0u);
  delete wide;  // sized and aligned
  delete[] new Wide[3];
  ::operator delete(::operator new(24), std::size_t{24});
  ::operator delete[](::operator new[](24), std::size_t{24});
  ::operator delete(::operator new(24, std::nothrow), std::nothrow);
  ::operator delete(::operator new(24, std::align_val_t{128}), std::size_t{24},
                    std::align_val_t{128});
  delete static_cast<int*>(nullptr);
}

}  // namespace
