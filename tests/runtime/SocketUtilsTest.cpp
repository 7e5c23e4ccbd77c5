// The local address table (with an injected interface list) and the address helpers.
#include "runtime/SocketUtils.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Renders a missing slice as "(null)", so an assertion on a null result fails with readable text
// instead of dereferencing it.
std::string Text(const StrPtrLen* slice) {
  return slice == nullptr ? std::string("(null)") : std::string(slice->Ptr, slice->Len);
}

// The addresses are in host byte order with the loopback first, so the loading step has to apply
// its loopback-first rule.
std::vector<uint32_t> FakeInterfaces() {
  return {0x7F000001, 0xC0A8010A, 0x0A000005};  // 127.0.0.1, 192.168.1.10, 10.0.0.5
}

class SocketUtilsTest : public ::testing::Test {
 protected:
  // Loads the table once for the whole suite from the injected list instead of the system's
  // interfaces; the tests below depend on it already being filled.
  static void SetUpTestSuite() { SocketUtils::LoadLocalAddresses(false, &FakeInterfaces); }
};

TEST_F(SocketUtilsTest, LoopbackFirstSwapsWithTheNextEntry) {
  ASSERT_EQ(SocketUtils::GetIPAddressCount(), 3u);
  EXPECT_EQ(SocketUtils::GetIPAddress(0), 0xC0A8010Au);
  EXPECT_EQ(SocketUtils::GetIPAddress(1), 0x7F000001u);
  EXPECT_EQ(SocketUtils::GetIPAddress(2), 0x0A000005u);
  EXPECT_EQ(Text(SocketUtils::GetIPAddressString(0)), "192.168.1.10");
  EXPECT_EQ(Text(SocketUtils::GetIPAddressString(1)), "127.0.0.1");
  // Without the reverse look-up the host name is the address text.
  EXPECT_EQ(Text(SocketUtils::GetHostName(2)), "10.0.0.5");
}

// A second load with a different list is ignored, so the count stays at the 3 entries from suite
// setup.
TEST_F(SocketUtilsTest, TheTableIsLoadedOnce) {
  SocketUtils::LoadLocalAddresses(false, [] { return std::vector<uint32_t>{0x01020304}; });
  EXPECT_EQ(SocketUtils::GetIPAddressCount(), 3u);
}

TEST_F(SocketUtilsTest, LocalAddressesAreTheTableEntries) {
  EXPECT_TRUE(SocketUtils::IsLocalAddress(0x0A000005));
  EXPECT_TRUE(SocketUtils::IsLocalAddress(0x7F000001));
  EXPECT_FALSE(SocketUtils::IsLocalAddress(0x0A000006));
}

TEST(SocketUtilsAddressTest, MulticastRange) {
  struct Case {
    uint32_t address;
    bool multicast;
  };
  const Case cases[] = {
      {0xE0000001, true},   // 224.0.0.1
      {0xEFFFFFFF, true},   // 239.255.255.255
      {0xDFFFFFFF, false},  // 223.255.255.255
      {0xF0000001, false},  // 240.0.0.1
      {0x7F000001, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SocketUtils::IsMulticastAddress(c.address), c.multicast) << std::hex << c.address;
  }
}

// The input is in network byte order, hence htonl. The 20-byte buffer holds the longest dotted
// text (15 characters), and Len is expected to become the text length.
TEST(SocketUtilsAddressTest, AddressToStringWritesDottedDecimal) {
  char buf[20];
  StrPtrLen out(buf, sizeof(buf));
  SocketUtils::AddressToString(htonl(0xC0A80163), &out);
  EXPECT_EQ(Text(&out), "192.168.1.99");
  SocketUtils::AddressToString(htonl(0xFFFFFFFF), &out);
  EXPECT_EQ(Text(&out), "255.255.255.255");
}

// Parsing yields a host-order address. Each invalid case fails a different way: an octet over 255,
// three parts, five parts, letters, a leading space, and empty text.
TEST(SocketUtilsAddressTest, StringToAddressRejectsWhatIsNotAnAddress) {
  struct Case {
    const char* text;
    bool valid;
    uint32_t address;
  };
  const Case cases[] = {
      {"192.168.1.99", true, 0xC0A80163},
      {"127.0.0.1", true, 0x7F000001},
      {"255.255.255.255", true, 0xFFFFFFFF},
      {"0.0.0.0", true, 0},
      {"256.1.1.1", false, 0},
      {"192.168.1", false, 0},
      {"192.168.1.99.1", false, 0},
      {"terminal", false, 0},
      {" 10.0.0.1", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t address = 12345;
    EXPECT_EQ(SocketUtils::StringToAddress(c.text, &address), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(address, c.address) << c.text;
    }
    // The plain form never turns a bad text into the broadcast address.
    EXPECT_EQ(SocketUtils::StringToAddress(c.text), c.address) << c.text;
  }
  // A null text is rejected by the two-argument form, and the one-argument form gives 0 for it.
  uint32_t address = 0;
  EXPECT_FALSE(SocketUtils::StringToAddress(nullptr, &address));
  EXPECT_EQ(SocketUtils::StringToAddress(nullptr), 0u);
}

// Reads the real interfaces. Only the loopback is required, because any other addresses differ
// from machine to machine.
TEST(SocketUtilsSystemTest, SystemInterfacesIncludeTheLoopback) {
  std::vector<uint32_t> addresses = SocketUtils::SystemInterfaceAddresses();
  bool loopback = false;
  for (uint32_t address : addresses) loopback = loopback || address == 0x7F000001;
  EXPECT_TRUE(loopback);
}

}  // namespace
