// What this process holds now, read from /proc: for tests that check that nothing was left
// behind. Compare two counts; each includes what reading it opens.
#ifndef MERVANE_TESTS_SUPPORT_PROCESSCOUNTS_H_
#define MERVANE_TESTS_SUPPORT_PROCESSCOUNTS_H_

#include <cstddef>
#include <filesystem>
#include <iterator>

// Number of entries in the /proc directory `path`; 0 when it cannot be read.
inline size_t CountProcEntries(const char* path) {
  std::error_code error;
  std::filesystem::directory_iterator entries(path, error);
  return error ? 0 : static_cast<size_t>(std::distance(entries, {}));
}

// Descriptors this process has open.
inline size_t OpenDescriptorCount() { return CountProcEntries("/proc/self/fd"); }

// Threads this process runs.
inline size_t ThreadCount() { return CountProcEntries("/proc/self/task"); }

#endif  // MERVANE_TESTS_SUPPORT_PROCESSCOUNTS_H_
