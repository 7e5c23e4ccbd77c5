// A playlist session: a file session with play modes of its own (loop, one pass, random)
// and playlist editing (move, delete, append). It reports its position with the playlist
// word and its broadcast id. Its playing flag and play mode follow its own command table,
// not the base's. Threads as TLXFileSession.
#ifndef MERVANE_CORE_TLXBROADCASTSESSION_H_
#define MERVANE_CORE_TLXBROADCASTSESSION_H_

#include <cstdint>
#include <random>

#include "Mervane/Core/TLXFileSession.h"

class TLXBroadcastSession : public TLXFileSession {
 public:
  // Results of control.
  static constexpr int kRefused = 0;
  static constexpr int kDone = 1;

  // Builds and starts a playlist session over MP3 files on `port`; null on failure.
  static TLXBroadcastSession* create(const TLXPlaylistEntry* playlist, uint16_t count,
                                     uint16_t port, bool startAtOnce, void* context,
                                     uint32_t broadcastId, uint16_t playMode,
                                     const TLXFileSessionSettings& settings = {});

  bool nextSong() override;
  // Posts a position record whose first text is the current index in decimal.
  void notify(uint16_t event, uint16_t kind) override;

  // Obeys `command` with this session's own table: kRefused for a refused move, a refused
  // append or a next/previous entry that cannot be opened, else kDone.
  int control(const TLXSessionCommand& command);

  uint32_t broadcastId() const { return fBroadcastId; }

 protected:
  TLXBroadcastSession(const TLXPlaylistEntry* playlist, uint16_t count, bool startAtOnce,
                      void* context, uint32_t broadcastId, uint16_t playMode,
                      const TLXFileSessionSettings& settings);

 private:
  // Swaps entries `a` and `a` + 1, the current index following its entry.
  int swapEntries(uint16_t a);
  int deleteEntry(uint16_t index);
  int appendEntry(const char* path);

  const uint32_t fBroadcastId;
  std::minstd_rand fRandom;
};

#endif  // MERVANE_CORE_TLXBROADCASTSESSION_H_
