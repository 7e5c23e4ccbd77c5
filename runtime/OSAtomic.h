// Atomic operations on 32-bit words (task event words, counters). They are atomic with
// respect to each other; a word that they change is read with AtomicLoad on other threads.
#ifndef MERVANE_RUNTIME_OSATOMIC_H_
#define MERVANE_RUNTIME_OSATOMIC_H_

#include <cstdint>

// Adds `value`; returns the new value.
uint32_t AtomicAdd(uint32_t* word, uint32_t value);

// Subtracts `value`; returns the new value.
uint32_t AtomicSub(uint32_t* word, uint32_t value);

// ORs `bits` in; returns the old value.
uint32_t AtomicOr(uint32_t* word, uint32_t bits);

// Stores `replacement` when the word holds `expected`; returns 1 then, else 0 and the
// word is unchanged.
uint32_t AtomicCompareAndStore(uint32_t expected, uint32_t replacement, uint32_t* word);

// Returns the word's current value.
uint32_t AtomicLoad(const uint32_t* word);

#endif  // MERVANE_RUNTIME_OSATOMIC_H_
