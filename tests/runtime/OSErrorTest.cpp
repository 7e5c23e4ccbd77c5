/*
 * Checks that errno values map to the runtime's error codes. The mapping is tested directly
 * through OSErrorFromErrno and through OS::LastError reading errno. Several errno values fold into
 * one code, such as the four broken-connection cases giving 32.
 */
#include "runtime/OSError.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "runtime/OS.h"

namespace {

TEST(OSErrorTest, ErrnoMapsToRuntimeCodes) {
  struct Case {
    int err;
    OS_Error code;
  };
  const Case cases[] = {
      {0, 0},
      {ENOENT, 2},
      {ENOTDIR, 2},
      {EINTR, 4},
      {EAGAIN, 11},
      {EWOULDBLOCK, 11},
      {EMFILE, 24},
      {ENFILE, 24},
      {EPIPE, 32},
      {ECONNRESET, 32},
      {ECONNABORTED, 32},
      {ENETRESET, 32},
      {EADDRINUSE, 1004},
      {EINPROGRESS, 1007},
      {EADDRNOTAVAIL, 1009},
      {EACCES, 1002},
      {ENOTCONN, 1002},
      {ECONNREFUSED, 1002},
      {EBADF, 1002},
      {EEXIST, 1002},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OSErrorFromErrno(c.err), c.code) << "errno " << c.err;
    // Setting errno lets LastError be checked on the same case.
    errno = c.err;
    EXPECT_EQ(OS::LastError(), c.code) << "errno " << c.err;
  }
}

}  // namespace
