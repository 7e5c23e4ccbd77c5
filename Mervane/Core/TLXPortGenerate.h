// The process-wide pool of UDP ports that media sockets draw from when they ask for port 0.
// A slot holding 0 is taken; a slot holding a port number is free.
//
// The pool owns its table. getPort and setPort may be called on any thread (the pool's mutex
// serialises them). create, instance and destroy may be called on any thread, but destroy
// must not run while another thread still uses the pool it returned.
#ifndef MERVANE_CORE_TLXPORTGENERATE_H_
#define MERVANE_CORE_TLXPORTGENERATE_H_

#include <cstdint>
#include <memory>

#include "runtime/OSMutex.h"

class TLXPortGenerate {
 public:
  TLXPortGenerate(const TLXPortGenerate&) = delete;
  TLXPortGenerate& operator=(const TLXPortGenerate&) = delete;
  virtual ~TLXPortGenerate();

  // Creates the pool of ports base .. base + count - 1. Returns 0, also when a pool exists
  // already (it is kept unchanged); -4 when base < 1024 or base + count >= 65535.
  static int create(uint16_t base, uint16_t count);
  // Returns the pool, or null before create.
  static TLXPortGenerate* instance();
  // Deletes the pool; later sockets behave as without one.
  static void destroy();

  // Returns the port of the first free slot and marks the slot taken; 0 when none is free.
  uint16_t getPort();
  // Puts `port` into the first taken slot and logs its recovery; dropped silently when no
  // slot is taken. Any port is accepted, also one outside the pool's range.
  void setPort(uint16_t port);

 private:
  TLXPortGenerate(uint16_t base, uint16_t count);

  OSMutex mutex_;  // guards table_
  const uint16_t count_;
  std::unique_ptr<uint16_t[]> table_;
};

#endif  // MERVANE_CORE_TLXPORTGENERATE_H_
