/* A host written in C: it includes every flat-entry header, starts the core, registers a
 * bus handler and sees a record delivered, starts one terminal-control listener on a free
 * loopback port and connects to it, creates and stops one live media session, and shuts
 * the core down. Exit code 0 when every step gave the documented result. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "Mervane/Core/TLXBroadcastInterface.h"
#include "Mervane/Core/TLXBroadcastTaskInterface.h"
#include "Mervane/Core/TLXCascadeClientInterface.h"
#include "Mervane/Core/TLXCascadeInterface.h"
#include "Mervane/Core/TLXCtrlInterface.h"
#include "Mervane/Core/TLXFamilyCtrlInterface.h"
#include "Mervane/Core/TLXManagerInterface.h"
#include "Mervane/Core/TLXMicTalkInterface.h"
#include "Mervane/Core/TLXPhoneCtrlInterface.h"
#include "Mervane/Core/TLXRecordInterface.h"
#include "Mervane/Core/TLXRecordServiceInterface.h"
#include "Mervane/Core/TLXSystemInterface.h"
#include "Mervane/Core/TLXTaskInterface.h"

/* A kind that nothing in the core posts, in both builds. */
enum { kQuietKind = 4, kQuietEvent = 77, kDeliveryTimeoutSeconds = 30 };

static int failures = 0;

#define CHECK(condition)                                                  \
  do {                                                                    \
    if (!(condition)) {                                                   \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      failures++;                                                         \
    }                                                                     \
  } while (0)

/* What the bus handler and the record's deleter saw; guarded by `mutex`. */
static struct {
  pthread_mutex_t mutex;
  pthread_cond_t changed;
  int delivered;
  int freed;
} bus = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0};

static void onRecord(void* context, TLXEventRecord* record) {
  pthread_mutex_lock(&bus.mutex);
  if (context == &bus && record->kind == kQuietKind && record->event == kQuietEvent) {
    bus.delivered++;
  }
  pthread_cond_broadcast(&bus.changed);
  pthread_mutex_unlock(&bus.mutex);
}

static void freeRecord(TLXEventRecord* record) {
  free(record);
  pthread_mutex_lock(&bus.mutex);
  bus.freed++;
  pthread_cond_broadcast(&bus.changed);
  pthread_mutex_unlock(&bus.mutex);
}

/* Waits until the record was delivered once and freed; 0 when the time ran out. */
static int waitForDelivery(void) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += kDeliveryTimeoutSeconds;
  pthread_mutex_lock(&bus.mutex);
  int waiting = 0;
  while ((bus.delivered == 0 || bus.freed == 0) && waiting == 0) {
    waiting = pthread_cond_timedwait(&bus.changed, &bus.mutex, &deadline);
  }
  const int done = bus.delivered == 1 && bus.freed == 1;
  pthread_mutex_unlock(&bus.mutex);
  return done;
}

static void checkBus(void) {
  uint32_t handle = 0;
  CHECK(tlx_registerMsgHandler(kQuietKind, &onRecord, &bus, &handle) == 0);
  CHECK(handle != 0);

  TLXEventRecord* record = malloc(sizeof *record);
  record->kind = kQuietKind;
  record->event = kQuietEvent;
  tlx_postMessage(record, &freeRecord);
  CHECK(waitForDelivery());

  CHECK(tlx_unregisterMsgHandler(&handle) == 0);
  CHECK(handle == 0);
  CHECK(tlx_unregisterMsgHandler(&handle) == -1);
}

static struct sockaddr_in loopback(uint16_t port) {
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

/* A TCP port that was free on loopback a moment ago; 0 when none could be had. */
static uint16_t freePort(void) {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (bind(probe, (struct sockaddr*)&address, sizeof address) == 0 &&
      getsockname(probe, (struct sockaddr*)&address, &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(probe);
  return port;
}

static void checkListener(void) {
  const uint16_t port = freePort();
  CHECK(port != 0);
  CHECK(tlx_startTermCtrlService(port) == 0);
  CHECK(tlx_startTermCtrlService(port) == -6);

  const int client = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address = loopback(port);
  CHECK(connect(client, (struct sockaddr*)&address, sizeof address) == 0);
  close(client);

  CHECK(tlx_stopTermCtrlService() == 0);
  CHECK(tlx_termCtrlSetVolume(1, 10) == -5);
}

static void checkMediaSession(void) {
  /* The C++ defaults that are not zero are set by hand. */
  BroadcastTaskRecord task;
  memset(&task, 0, sizeof task);
  task.name = "";
  task.duration = -1;
  task.validFrom = -1;
  task.validUntil = -1;

  TLXLiveFormat format;
  memset(&format, 0, sizeof format);
  format.sampleRate = 22050;
  format.format = 2;

  TLXSessionInfo info;
  memset(&info, 0xFF, sizeof info);
  info.port = 0;  /* any free port */
  const uint32_t session = tlx_createLiveSession(&format, &info, &task);
  CHECK(session != 0);
  CHECK(info.status == 0);
  CHECK(info.port != 0);
  CHECK(tlx_stopSession(session) == 0);
}

int main(void) {
  CHECK(tlx_initSystem() == 0);
  CHECK(tlx_getTermTypeName(0) != NULL);
  CHECK(tlx_getTermTypeName(-1) == NULL);
  checkBus();
  checkListener();
  checkMediaSession();
  CHECK(tlx_exitSystem() == 0);
  printf("C host: %s\n", failures == 0 ? "every step as documented" : "steps failed");
  return failures == 0 ? 0 : 1;
}
