/*
 * Builds a process-wide table of the machine's IPv4 addresses once and serves read-only lookups
 * from it. LoadLocalAddresses takes addresses from an injectable source, formats each one as text,
 * and optionally adds a reverse-looked-up host name that falls back to that text. It then
 * publishes the table by setting gTable before raising gTableLoaded, and readers check that flag
 * through Entry. The accessors return pointers into entries that are never freed. The address
 * helpers wrap inet_ntop and inet_pton.
 */
#include "runtime/SocketUtils.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "runtime/OSAssert.h"

namespace {

struct AddressEntry {
  uint32_t address;  // host order
  StrPtrLen addressText;
  StrPtrLen hostName;
};

// Filled once and never freed: sockets keep pointers to its texts for the process's life.
std::vector<AddressEntry>* gTable = nullptr;
// Stored only after gTable is set, so a reader that sees true also sees the table pointer.
std::atomic<bool> gTableLoaded{false};

char* CopyText(const char* text) {
  StrPtrLen slice(text);
  return slice.CopyAsCString();
}

char* ReverseLookUp(uint32_t address) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(address);
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes the lookup fail when no name exists, instead of returning numeric text, so
  // the caller can fall back to its own address text.
  if (getnameinfo(reinterpret_cast<sockaddr*>(&addr), sizeof(addr), host, sizeof(host),
                  nullptr, 0, NI_NAMEREQD) != 0) {
    return nullptr;
  }
  return CopyText(host);
}

const AddressEntry* Entry(uint32_t i) {
  // In builds where the assertion does not stop the program, the check below returns null instead,
  // and the getters then give 0 or null.
  OS_ASSERT(gTableLoaded.load() && i < gTable->size());
  if (!gTableLoaded.load() || i >= gTable->size()) return nullptr;
  return &(*gTable)[i];
}

}  // namespace

std::vector<uint32_t> SocketUtils::SystemInterfaceAddresses() {
  std::vector<uint32_t> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET) continue;
    if ((ifa->ifa_flags & IFF_UP) == 0) continue;
    // Stored in host order, matching what the table and IsLocalAddress compare against.
    addresses.push_back(ntohl(reinterpret_cast<sockaddr_in*>(ifa->ifa_addr)->sin_addr.s_addr));
  }
  freeifaddrs(list);
  return addresses;
}

void SocketUtils::LoadLocalAddresses(bool lookUpHostNames, AddressSource source) {
  static std::once_flag once;
  // Concurrent callers block until the first call's lambda finishes, so none of them sees a
  // half-built table.
  std::call_once(once, [&] {
    auto* table = new std::vector<AddressEntry>;
    for (uint32_t address : source()) {
      char text[INET_ADDRSTRLEN];
      StrPtrLen textSlice(text, 0);
      // AddressToString expects network order, hence htonl; the INET_ADDRSTRLEN buffer meets its
      // 16-byte minimum.
      AddressToString(htonl(address), &textSlice);
      char* addressText = CopyText(text);
      char* hostName = lookUpHostNames ? ReverseLookUp(address) : nullptr;
      if (hostName == nullptr) hostName = CopyText(text);
      table->push_back({address, StrPtrLen(addressText), StrPtrLen(hostName)});
    }
    if (table->size() > 1 && (*table)[0].addressText.EqualCString("127.0.0.1")) {
      std::swap((*table)[0], (*table)[1]);
    }
    gTable = table;
    gTableLoaded.store(true);
  });
}

uint32_t SocketUtils::GetIPAddressCount() {
  // Before loading, the count is 0, so IsLocalAddress returns false for every address.
  return gTableLoaded.load() ? static_cast<uint32_t>(gTable->size()) : 0;
}

uint32_t SocketUtils::GetIPAddress(uint32_t i) {
  const AddressEntry* entry = Entry(i);
  return entry != nullptr ? entry->address : 0;
}

StrPtrLen* SocketUtils::GetIPAddressString(uint32_t i) {
  const AddressEntry* entry = Entry(i);
  return entry != nullptr ? const_cast<StrPtrLen*>(&entry->addressText) : nullptr;
}

StrPtrLen* SocketUtils::GetHostName(uint32_t i) {
  const AddressEntry* entry = Entry(i);
  return entry != nullptr ? const_cast<StrPtrLen*>(&entry->hostName) : nullptr;
}

bool SocketUtils::IsLocalAddress(uint32_t address) {
  for (uint32_t i = 0; i < GetIPAddressCount(); i++) {
    if (GetIPAddress(i) == address) return true;
  }
  return false;
}

bool SocketUtils::IsMulticastAddress(uint32_t address) { return (address >> 28) == 0xE; }

void SocketUtils::AddressToString(uint32_t networkOrderAddress, StrPtrLen* out) {
  OS_ASSERT(out != nullptr && out->Ptr != nullptr);
  if (out == nullptr || out->Ptr == nullptr) return;
  in_addr addr{};
  addr.s_addr = networkOrderAddress;
  // inet_ntop writes into the caller's buffer, so no shared buffer needs a lock.
  inet_ntop(AF_INET, &addr, out->Ptr, INET_ADDRSTRLEN);
  out->Len = static_cast<uint32_t>(std::strlen(out->Ptr));
}

uint32_t SocketUtils::StringToAddress(const char* text) {
  uint32_t address = 0;
  return StringToAddress(text, &address) ? address : 0;
}

bool SocketUtils::StringToAddress(const char* text, uint32_t* outAddress) {
  in_addr addr{};
  // On failure `outAddress` is left untouched.
  if (text == nullptr || inet_pton(AF_INET, text, &addr) != 1) return false;
  *outAddress = ntohl(addr.s_addr);
  return true;
}
