#include "Mervane/Core/QXClientLoginEvent.h"

#include <cstring>

#include "Mervane/Core/CoreUtils.h"
#include "Mervane/Core/TLXRequest.h"

// explicit_bzero, unlike memset, is not dropped as a store to memory about to be freed.
QXClientLoginEvent::~QXClientLoginEvent() { explicit_bzero(password, sizeof password); }

void QXClientLoginEvent::fill(uint16_t recordKind, uint16_t recordEvent, uint32_t sessionHandle,
                              const TLXRequest& request) {
  kind = recordKind;
  event = recordEvent;
  handle = sessionHandle;
  copySlice(request.getCSeq(), cseq, kQXCSeqSize);
  copySlice(request.getUser(), user, kTextSize);
  copySlice(request.getPasswd(), password, kTextSize);
}
