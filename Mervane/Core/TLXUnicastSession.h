// A file session for one terminal: it reports its position as a status text (index,
// neighbours, play time, duration, playing flag) with its unicast id. Threads as
// TLXFileSession.
#ifndef MERVANE_CORE_TLXUNICASTSESSION_H_
#define MERVANE_CORE_TLXUNICASTSESSION_H_

#include <cstddef>
#include <cstdint>

#include "Mervane/Core/TLXFileSession.h"
#include "Mervane/Core/TLXSessionInfo.h"  // TLXUnicastInfo

class TLXUnicastSession : public TLXFileSession {
 public:
  // The unicast type whose status text begins with the index, previous and next entry.
  static constexpr uint16_t kNeighbourType = 5;
  static constexpr uint16_t kNoEntry = 0xFFFF;
  static constexpr uint32_t kNeighbourBytes = 6;

  // Builds and starts a unicast session over MP3 files on `port`; null on failure.
  static TLXUnicastSession* create(const TLXPlaylistEntry* playlist, uint16_t count,
                                   uint16_t port, bool startAtOnce, void* context,
                                   const TLXUnicastInfo& unicast,
                                   const TLXFileSessionSettings& settings = {});

  // Posts a position record whose first text is 6 bytes (index, previous, next; zeros
  // unless the type is kNeighbourType) and "index,play time,duration,playing".
  void notify(uint16_t event, uint16_t kind) override;

  const TLXUnicastInfo& unicast() const { return fUnicast; }

 protected:
  TLXUnicastSession(const TLXPlaylistEntry* playlist, uint16_t count, bool startAtOnce,
                    void* context, const TLXUnicastInfo& unicast,
                    const TLXFileSessionSettings& settings);

 private:
  const TLXUnicastInfo fUnicast;
};

#endif  // MERVANE_CORE_TLXUNICASTSESSION_H_
