// The flat entries of the record service, on which recording clients connect (talk build
// only). They may be called from any thread. Compiles as C too.
#ifndef MERVANE_CORE_TLXRECORDSERVICEINTERFACE_H_
#define MERVANE_CORE_TLXRECORDSERVICEINTERFACE_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Listens for recording clients on any address and TCP `port`. Returns 0; -6 while the
// service is started (also after a failed start, until the stop); or the socket layer's
// error (1004: port in use).
int tlx_startRecordService(uint16_t port);
// Closes the listener's socket and ends the listener. Returns at once; always 0.
int tlx_stopRecordService(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // MERVANE_CORE_TLXRECORDSERVICEINTERFACE_H_
