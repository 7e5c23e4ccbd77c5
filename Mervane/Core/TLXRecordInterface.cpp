/*
 * Implements the C entries for the record-server link. Each entry that takes text first checks it
 * with the client session's header-value test and returns kCtrlBadArgument when it is refused, so
 * nothing is sent. Only then does it look the handle up in the link table through ctrlWithSession
 * and run one send on the link it finds. Creation goes straight to the link's static create.
 */
#include "Mervane/Core/TLXRecordInterface.h"

#include "Mervane/Core/QXCtrlById.h"
#include "Mervane/Core/QXRecordServerSession.h"

namespace {

using Link = QXRecordServerSession;

// NUL-terminated arguments use the default size SIZE_MAX; the broadcast fields are fixed char
// arrays and pass their own size instead.
bool isHeaderValue(const char* text, size_t size = SIZE_MAX) {
  return QXClientSession::isHeaderValue(text, size);
}

template <class Call>
int withLink(uint32_t handle, Call&& call) {
  // The handle is resolved in the link table before the call runs, so each entry only describes
  // the send it wants.
  return ctrlWithSession<Link>(Link::table(), handle, call);
}

}  // namespace

extern "C" {

int tlx_createRecordServer(const char* host, uint16_t port, uint16_t id, const char* name) {
  return Link::create(host, port, id, name);
}

int tlx_recordServerReplyOk(uint32_t handle, const char* cseq) {
  if (!isHeaderValue(cseq)) return kCtrlBadArgument;
  return withLink(handle, [&](Link& link) { return link.replyOk(cseq); });
}

int tlx_recordServerReplyError(uint32_t handle, const char* cseq) {
  if (!isHeaderValue(cseq)) return kCtrlBadArgument;
  return withLink(handle, [&](Link& link) { return link.replyError(cseq); });
}

int tlx_recordServerSet(uint32_t handle, const char* data, const char* body) {
  // The body only needs to be non-null, so it may hold line ends; note that sendSet takes the body
  // before data, the reverse of this entry's order.
  if (!isHeaderValue(data) || body == nullptr) return kCtrlBadArgument;
  return withLink(handle, [&](Link& link) { return link.sendSet(body, data); });
}

int tlx_recordServerEnd(uint32_t handle, const char* data, int mission) {
  if (!isHeaderValue(data)) return kCtrlBadArgument;
  return withLink(handle, [&](Link& link) { return link.sendEnd(data, mission); });
}

int tlx_recordServerBroadcast(uint32_t handle, const TermBroadcastInfo* info) {
  // info is tested for null first, because the later checks read its fields.
  if (info == nullptr || !isHeaderValue(info->server, sizeof info->server) ||
      !isHeaderValue(info->multicast, sizeof info->multicast)) {
    return kCtrlBadArgument;
  }
  return withLink(handle, [&](Link& link) { return link.sendBroadcast(*info); });
}

}  // extern "C"
