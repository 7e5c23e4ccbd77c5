/*
 * Maps errno values onto the runtime's codes. Related errno values share one code, and any
 * unlisted value becomes kOSRequestFailed.
 */
#include "runtime/OSError.h"

#include <cerrno>

OS_Error OSErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return kOSNoErr;
    case ENOENT:
    case ENOTDIR:
      return kOSNotFound;
    case EINTR:
      return kOSInterrupted;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return kOSWouldBlock;
    case EMFILE:
    case ENFILE:
      return kOSTooManyFiles;
    case EPIPE:
    case ECONNRESET:
    case ECONNABORTED:
    case ENETRESET:
      return kOSConnectionLost;
    case EINPROGRESS:
      return kOSInProgress;
    case EADDRINUSE:
      return kOSAddressInUse;
    case EADDRNOTAVAIL:
      return kOSAddressNotAvailable;
    default:
      return kOSRequestFailed;
  }
}
