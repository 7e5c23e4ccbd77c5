// The runtime's error numbers and the translation of system errors into them.
#ifndef MERVANE_RUNTIME_OSERROR_H_
#define MERVANE_RUNTIME_OSERROR_H_

#include <cstdint>

// Result of runtime operations: 0 or one of the codes below.
using OS_Error = int32_t;

constexpr OS_Error kOSNoErr = 0;
constexpr OS_Error kOSNotFound = 2;           // no such file or directory
constexpr OS_Error kOSInterrupted = 4;        // interrupted system call
constexpr OS_Error kOSBadSocket = 9;          // listen on a socket that is not open
constexpr OS_Error kOSWouldBlock = 11;        // try again later
constexpr OS_Error kOSBusy = 16;              // a try-lock found the lock taken
constexpr OS_Error kOSExists = 17;            // path exists and is not a directory
constexpr OS_Error kOSTooManyFiles = 24;      // out of descriptors
constexpr OS_Error kOSConnectionLost = 32;    // peer reset or aborted the connection
constexpr OS_Error kOSRequestFailed = 1002;   // any other failure; also "not connected"
constexpr OS_Error kOSAddressInUse = 1004;
constexpr OS_Error kOSInProgress = 1007;
constexpr OS_Error kOSAddressNotAvailable = 1009;

// Returns the runtime code for the errno value `err`. Call it right after the failing call.
OS_Error OSErrorFromErrno(int err);

#endif  // MERVANE_RUNTIME_OSERROR_H_
