#include "QXClientModel.h"

#include <cstring>

#include "QXUpdateTermMgr.h"
#include "UpdateProgressEvent.h"

QXClientModel::QXClientModel(QXClientMgr& owner, uint32_t typeCode, uint32_t id,
                             const char* version)
    : owner_(owner), id_(id), typeCode_(typeCode) {
  if (version != nullptr) std::strncpy(version_, version, kVersionSize - 1);
}

int QXClientModel::login() {
  uint32_t address = 0;
  if (owner_.terminalAddress(id_, &address) == 0) peerAddress_ = address;
  owner_.notifyLogin(id_);
  return 0;
}

void QXClientModel::logout() { owner_.notifyLogout(id_); }

void QXClientModel::progress(const TLXEventRecord* record) {
  if (record->event != UpdateProgressEvent::kEvent) return;
  const auto* event = static_cast<const UpdateProgressEvent*>(record);
  owner_.notifyProgress(id_, event->action, event->offset, event->total);
  if (event->action == UpdateProgressEvent::kEnded) owner_.finishTerminal(id_);
}
