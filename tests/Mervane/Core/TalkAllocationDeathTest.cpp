// The talk program's allocation operators: an allocation that fails ends the process with
// the allocation exit code, 12 before and after start-up. The only test binary that links
// the operators; each failing case runs in a child process of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "Mervane/Core/TLXSystemInterface.h"
#include "runtime/OS.h"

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
