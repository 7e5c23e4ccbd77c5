/*
 * Implements the playlist session. create builds it and runs the base init on the port. nextSong
 * moves the index by play mode. control maps host commands onto play state and playlist edits.
 * fSourceMutex guards the playlist, index, play mode and playing flag. swapEntries and deleteEntry
 * release it before notify posts a position record.
 */
#include "Mervane/Core/TLXBroadcastSession.h"

#include <string>
#include <utility>

#include "Mervane/Core/TLXSessionEvents.h"

TLXBroadcastSession* TLXBroadcastSession::create(const TLXPlaylistEntry* playlist,
                                                 uint16_t count, uint16_t port,
                                                 bool startAtOnce, void* context,
                                                 uint32_t broadcastId, uint16_t playMode,
                                                 const TLXFileSessionSettings& settings) {
  auto* session = new TLXBroadcastSession(playlist, count, startAtOnce, context, broadcastId,
                                          playMode, settings);
  // A session whose init fails is deleted here, so the caller only ever sees null, never a
  // half-built session.
  if (session->init(port) != 0) {
    delete session;
    return nullptr;
  }
  return session;
}

TLXBroadcastSession::TLXBroadcastSession(const TLXPlaylistEntry* playlist, uint16_t count,
                                         bool startAtOnce, void* context, uint32_t broadcastId,
                                         uint16_t playMode,
                                         const TLXFileSessionSettings& settings)
    : TLXFileSession(playlist, count, startAtOnce, context, 4, kMp3Source, kNoLimit, false,
                     settings, TLXPathBuffer::Pool::kBroadcastSession),
      fBroadcastId(broadcastId),
      fRandom(std::random_device{}()) {
  SetName("BroadcastSession");
  fPlayMode = playMode;
}

bool TLXBroadcastSession::nextSong() {
  OSMutexLocker lock(&fSourceMutex);
  const auto count = static_cast<uint16_t>(fPlaylist.size());
  switch (fPlayMode) {
    case 0:
      // Mode 0 loops: with 3 entries, index 2 wraps to 0.
      fIndex = static_cast<uint16_t>((fIndex + 1) % count);
      break;
    case 1:
    case 3:
      // Modes 1 and 3 play once: past the last entry the index rewinds to 0, the session stops and
      // reports it is over, and no entry is opened.
      if (fIndex + 1 >= count) {
        fIndex = 0;
        fState = kStopped;
        postOver();
        return false;
      }
      fIndex++;
      break;
    case 2:
      // Mode 2 jumps by a random step: with 5 entries at index 1 and a draw of 7, the next index
      // is (1 + 7) % 5 = 3. A step that is a multiple of the count picks the same entry again.
      fIndex = static_cast<uint16_t>((fIndex + fRandom()) % count);
      break;
    // Any other mode keeps the index, so the current entry is reopened.
    default:
      break;
  }
  fPacer.restart();
  // The talk build's Run opens the entry itself.
  if constexpr (MERVANE_TALK_BUILD != 0) return true;
  return openEntry();
}

void TLXBroadcastSession::notify(uint16_t event, uint16_t kind) {
  // The event code is not used; only the current index goes out, as decimal text: index 12 becomes
  // the two characters "12".
  const std::string text = std::to_string(currentIndex());
  tlxPostSessionPosition(kind, TLXSessionEvent::kPlaylistWord, fBroadcastId, fContext,
                         text.data(), static_cast<uint32_t>(text.size()));
  (void)event;
}

int TLXBroadcastSession::control(const TLXSessionCommand& command) {
  switch (command.code) {
    case TLXSessionCommand::kLoop:
    case TLXSessionCommand::kOnePass: {
      OSMutexLocker lock(&fSourceMutex);
      // The command code itself becomes the play mode, so kLoop and kOnePass have to equal the
      // mode numbers that nextSong switches on.
      fPlayMode = command.code;
      return kDone;
    }
    case TLXSessionCommand::kNext:
      return stepEntry(true, false) ? kDone : kRefused;
    case TLXSessionCommand::kPrevious:
      return stepEntry(false, false) ? kDone : kRefused;
    case TLXSessionCommand::kPause: {
      OSMutexLocker lock(&fSourceMutex);
      // Pause only clears the flag; no event is signalled.
      fPlaying = false;
      return kDone;
    }
    case TLXSessionCommand::kPlay: {
      {
        OSMutexLocker lock(&fSourceMutex);
        fPlaying = true;
        fState = kPlaying;
      }
      // Play sets the state as well as the flag, then wakes the task with a Read event after
      // releasing the lock.
      Signal(TaskEvent::Read);
      return kDone;
    }
    case TLXSessionCommand::kMoveUp:
      // Entry 0 cannot move up. Otherwise moving up at i swaps i-1 and i, so moving up at 3 is the
      // same as moving down at 2.
      if (command.index == 0) return kRefused;
      return swapEntries(static_cast<uint16_t>(command.index - 1));
    case TLXSessionCommand::kMoveDown:
      return swapEntries(command.index);
    case TLXSessionCommand::kDelete:
      return deleteEntry(command.index);
    case TLXSessionCommand::kAppend:
      return appendEntry(command.path);
    default:
      return kDone;
  }
}

int TLXBroadcastSession::swapEntries(uint16_t a) {
  // b is computed in 32 bits, so a = 65535 gives 65536 and is refused instead of wrapping to 0.
  const uint32_t b = uint32_t(a) + 1;
  bool moved;
  {
    OSMutexLocker lock(&fSourceMutex);
    if (b >= fPlaylist.size()) return kRefused;
    std::swap(fPlaylist[a], fPlaylist[b]);
    // The index follows the entry it named: swapping 2 and 3 while at 3 sets the index to 2. A
    // position record goes out only when the index moved.
    moved = fIndex == a || fIndex == b;
    if (fIndex == a) {
      fIndex = static_cast<uint16_t>(b);
    } else if (fIndex == b) {
      fIndex = a;
    }
  }
  if (moved) notify(TLXSessionEvent::kPosition, 0);
  return kDone;
}

int TLXBroadcastSession::deleteEntry(uint16_t index) {
  bool shifted;
  {
    OSMutexLocker lock(&fSourceMutex);
    // An out-of-range index and the playing entry are both left alone, and both still report
    // kDone.
    if (index >= fPlaylist.size() || index == fIndex) return kDone;
    fPlaylist.erase(fPlaylist.begin() + index);
    // Deleting an entry before the current one shifts the index down so it still names the same
    // entry: deleting 1 while at 4 leaves the index at 3.
    shifted = index < fIndex;
    if (shifted) fIndex--;
  }
  if (shifted) notify(TLXSessionEvent::kPosition, 0);
  return kDone;
}

int TLXBroadcastSession::appendEntry(const char* path) {
  OSMutexLocker lock(&fSourceMutex);
  // The count is 16 bits wide on the host's side.
  if (fPlaylist.size() >= kMaxEntries) return kRefused;
  fPlaylist.emplace_back(TLXPathBuffer::Pool::kBroadcastSession, path);
  return kDone;
}
