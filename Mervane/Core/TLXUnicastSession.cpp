/*
 * Builds a file session over an MP3 playlist for one unicast terminal and posts its position as
 * status text. create constructs the session and then runs init on the port; the session is
 * returned only when init succeeds. notify reads the index, play time, duration and playing flag
 * under fSourceMutex and posts them with the unicast id and context.
 */
#include "Mervane/Core/TLXUnicastSession.h"

#include <cstdio>
#include <cstring>

#include "Mervane/Core/TLXSessionEvents.h"

TLXUnicastSession* TLXUnicastSession::create(const TLXPlaylistEntry* playlist, uint16_t count,
                                             uint16_t port, bool startAtOnce, void* context,
                                             const TLXUnicastInfo& unicast,
                                             const TLXFileSessionSettings& settings) {
  auto* session = new TLXUnicastSession(playlist, count, startAtOnce, context, unicast, settings);
  // A failed init deletes the session here, so callers get either an initialised session or null.
  if (session->init(port) != 0) {
    delete session;
    return nullptr;
  }
  return session;
}

TLXUnicastSession::TLXUnicastSession(const TLXPlaylistEntry* playlist, uint16_t count,
                                     bool startAtOnce, void* context,
                                     const TLXUnicastInfo& unicast,
                                     const TLXFileSessionSettings& settings)
    : TLXFileSession(playlist, count, startAtOnce, context, 4, kMp3Source, kNoLimit, false,
                     settings),
      fUnicast(unicast) {
  SetName("UnicastSession");
}

void TLXUnicastSession::notify(uint16_t /*event*/, uint16_t kind) {
  // Zero-initialised, so the 6-byte prefix stays zero unless the type is kNeighbourType. For
  // example, index 0 of 3 entries copies {0, 0xFFFF, 1} in host byte order.
  char text[kNeighbourBytes + 64] = {};
  uint32_t length = kNeighbourBytes;
  {
    OSMutexLocker lock(&fSourceMutex);
    const auto count = static_cast<uint16_t>(fPlaylist.size());
    if (fUnicast.type == kNeighbourType) {
      const uint16_t neighbours[3] = {
          fIndex, fIndex == 0 ? kNoEntry : static_cast<uint16_t>(fIndex - 1),
          fIndex + 1 >= count ? kNoEntry : static_cast<uint16_t>(fIndex + 1)};
      std::memcpy(text, neighbours, kNeighbourBytes);
    }
    // The length is 6 plus the count that snprintf returns. For example, "2,15,240,1" makes it 16.
    length += static_cast<uint32_t>(std::snprintf(
        text + kNeighbourBytes, sizeof text - kNeighbourBytes, "%d,%d,%d,%d", int(fIndex),
        fMp3Source.getPlayTime(), fMp3Source.getDuration(), fPlaying ? 1 : 0));
  }
  tlxPostSessionPosition(kind, TLXSessionEvent::kUnicastWord, fUnicast.id, fContext, text,
                         length);
}
