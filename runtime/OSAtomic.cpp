#include "runtime/OSAtomic.h"

// Hardware atomics give the same guarantee as one process-wide lock around a plain
// read-modify-write, without the lock.

uint32_t AtomicAdd(uint32_t* word, uint32_t value) {
  return __atomic_add_fetch(word, value, __ATOMIC_SEQ_CST);
}

uint32_t AtomicSub(uint32_t* word, uint32_t value) { return AtomicAdd(word, 0u - value); }

uint32_t AtomicOr(uint32_t* word, uint32_t bits) {
  return __atomic_fetch_or(word, bits, __ATOMIC_SEQ_CST);
}

uint32_t AtomicCompareAndStore(uint32_t expected, uint32_t replacement, uint32_t* word) {
  return __atomic_compare_exchange_n(word, &expected, replacement, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST)
             ? 1
             : 0;
}

uint32_t AtomicLoad(const uint32_t* word) { return __atomic_load_n(word, __ATOMIC_SEQ_CST); }
