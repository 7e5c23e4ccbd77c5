// The table of the machine's IPv4 interface addresses, loaded once at start-up and
// unchanged afterwards, and address helpers. LoadLocalAddresses runs once, before other
// threads read the table; everything else may be called on any thread.
#ifndef MERVANE_RUNTIME_SOCKETUTILS_H_
#define MERVANE_RUNTIME_SOCKETUTILS_H_

#include <cstdint>
#include <vector>

#include "runtime/StrPtrLen.h"

class SocketUtils {
 public:
  SocketUtils() = delete;

  // A source of the machine's IPv4 interface addresses (host order), in the system's
  // order. Tests inject their own.
  using AddressSource = std::vector<uint32_t> (*)();

  // The addresses of the interfaces that are up, from getifaddrs.
  static std::vector<uint32_t> SystemInterfaceAddresses();

  // Builds the table from `source`, with reverse-looked-up host names when asked (else the
  // address text). When the first of several entries is 127.0.0.1 it swaps places with the
  // second, so that index 0 is not the loopback. Only the first call has an effect.
  static void LoadLocalAddresses(bool lookUpHostNames,
                                 AddressSource source = &SystemInterfaceAddresses);

  static uint32_t GetIPAddressCount();
  // Entry `i` (below the count): its address (host order), address text and host name.
  static uint32_t GetIPAddress(uint32_t i);
  static StrPtrLen* GetIPAddressString(uint32_t i);
  static StrPtrLen* GetHostName(uint32_t i);

  // Returns true when `address` (host order) is in the table.
  static bool IsLocalAddress(uint32_t address);

  // Returns true for 224.0.0.0 to 239.255.255.255 (`address` in host order).
  static bool IsMulticastAddress(uint32_t address);

  // Writes the dotted-decimal text of `networkOrderAddress` into `out`'s buffer (at least
  // 16 bytes) and sets its length.
  static void AddressToString(uint32_t networkOrderAddress, StrPtrLen* out);

  // Returns the host-order address of dotted-decimal `text`, or 0 when it is not one.
  static uint32_t StringToAddress(const char* text);
  // Stores the host-order address of `text` in `outAddress`; false when it is not one.
  static bool StringToAddress(const char* text, uint32_t* outAddress);
};

#endif  // MERVANE_RUNTIME_SOCKETUTILS_H_
