/*
 * Implements the cascade-client entries. create and stop pass straight to the link class. The
 * reply, SET and DELETE entries first check their texts as header values, then act on the current
 * link, if there is one, while holding its reference in the link table. None of them takes a
 * handle: they always go to whichever link is current at the time of the call.
 */
#include "Mervane/Core/TLXCascadeClientInterface.h"

#include "Mervane/Core/QXCascadeClientSession.h"
#include "Mervane/Core/QXCtrlById.h"
#include "Mervane/Core/TLXProtocol.h"

namespace {

using Link = QXCascadeClientSession;

bool isHeaderValue(const char* text) { return QXClientSession::isHeaderValue(text); }

// Calls `call` with the current link while holding its reference; -5 without a link.
template <class Call>
int withCurrentLink(Call&& call) {
  const uint32_t handle = Link::currentHandle();
  // Handle 0 means no link is current; kCtrlNoSession is returned without a table lookup.
  if (handle == 0) return kCtrlNoSession;
  return ctrlWithSession<Link>(Link::table(), handle, call);
}

}  // namespace

extern "C" {

#if MERVANE_TALK_BUILD
int tlx_createCascadeClient(const char* host, uint16_t port, uint16_t server, uint16_t id,
                            const char* name) {
  // The talk build returns a status only: any nonzero handle becomes 0, and a failed create
  // becomes kCtrlBadArgument.
  return Link::create(host, port, server, id, name) != 0 ? 0 : kCtrlBadArgument;
}
#else
uint32_t tlx_createCascadeClient(const char* host, uint16_t port, uint16_t server, uint16_t id,
                                 const char* name) {
  return Link::create(host, port, server, id, name);
}
#endif

int tlx_stopCascadeClient(uint32_t handle) { return Link::stop(handle); }

int tlx_cascadeClientReplyOk(const char* cseq) {
  if (!isHeaderValue(cseq)) return kCtrlBadArgument;
  return withCurrentLink([&](Link& link) { return link.replyOk(cseq); });
}

int tlx_cascadeClientReplyError(const char* cseq) {
  if (!isHeaderValue(cseq)) return kCtrlBadArgument;
  return withCurrentLink([&](Link& link) { return link.replyError(cseq); });
}

int tlx_cascadeClientSet(const char* data, const char* body) {
  if (!isHeaderValue(data) || body == nullptr) return kCtrlBadArgument;
  return withCurrentLink([&](Link& link) { return link.sendSet(data, body); });
}

int tlx_cascadeClientDelete(int typeIndex, const char* id) {
  // An out-of-range type index is answered like a missing link, with kCtrlNoSession, and it is
  // checked before the id text.
  if (typeIndex < 0 || typeIndex >= static_cast<int>(TLXProtocol::kTermTypeCount)) {
    return kCtrlNoSession;
  }
  if (!isHeaderValue(id)) return kCtrlBadArgument;
  return withCurrentLink(
      [&](Link& link) { return link.sendDelete(static_cast<uint32_t>(typeIndex), id); });
}

}  // extern "C"
