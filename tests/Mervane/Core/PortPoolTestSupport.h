// Shared helpers of the port pool and UDP socket tests.
#ifndef MERVANE_TESTS_CORE_PORTPOOLTESTSUPPORT_H_
#define MERVANE_TESTS_CORE_PORTPOOLTESTSUPPORT_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Returns the first of `count` consecutive ports that are free right now, below the
// system's ephemeral range so that it does not hand them out meanwhile.
uint16_t FindFreePortRange(uint16_t count);

// A pool test: the event thread object exists, no pool is left behind, and the logger's
// console lines are captured.
class PortPoolTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::vector<std::string> logLines();
  // Returns how many captured lines contain `text`.
  int countLines(const std::string& text);

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

#endif  // MERVANE_TESTS_CORE_PORTPOOLTESTSUPPORT_H_
