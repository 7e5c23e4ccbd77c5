// The chain end to end over loopback: this core's cascade client logs in to the core's own
// cascade service, the host accepts the sub-server's login through the service, and a RUN
// that the host sends down through the service reaches the client as its own record.
#include <gtest/gtest.h>

#include <string>

#include "Mervane/Core/QXCascadeServiceListenerSocket.h"
#include "Mervane/Core/QXCtrlFamily.h"
#include "Mervane/Core/TLXCascadeClientInterface.h"
#include "Mervane/Core/TLXCascadeInterface.h"
#include "UpperLinkFixture.h"
#include "runtime/TestRuntime.h"

using namespace upperlink;

namespace {

constexpr uint16_t kServiceKind = 5;
// Offsets in the service's kind-5 records.
constexpr size_t kSubHandleOffset = 4;
constexpr size_t kSubLoginIdOffset = 8;
constexpr size_t kSubCSeqOffset = 12;
constexpr size_t kSubUserOffset = 20;
constexpr size_t kSubServerOffset = 84;

class CascadeChainTest : public UpperLinkFixture {
 protected:
  void SetUp() override {
    UpperLinkFixture::SetUp();
    service_ = std::make_unique<BusCapture>(
        kServiceKind, std::map<uint16_t, RecordLayout>{{0, {20}}, {1, {88}}, {26, {20}}});
    QXCascadeServiceListenerSocket::family().setBindAddress(0x7F000001);
    ASSERT_EQ(tlx_startCascadeService(0), 0);
    port_ = QXCascadeServiceListenerSocket::family().listenerPort();
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    UpperLinkFixture::TearDown();  // ends the client: the service's session sees it go
    EXPECT_EQ(tlx_stopCascadeService(), 0);
    EXPECT_TRUE(service_->waitForCount(0, 1));
    EXPECT_TRUE(PollUntil(
        [] { return QXCascadeServiceListenerSocket::family().table()->GetCount() == 0; }));
  }

  std::unique_ptr<BusCapture> service_;
  uint16_t port_ = 0;
};

TEST_F(CascadeChainTest, ClientLogsInToTheServiceAndTakesItsRun) {
  const uint32_t client = tlx_createCascadeClient("127.0.0.1", port_, 7, 42, "sub-a");
  ASSERT_NE(client, 0u);

  // The service posts the sub-server's login; the host accepts it.
  ASSERT_TRUE(service_->waitForCount(1, 1));
  auto login = service_->next();
  ASSERT_TRUE(login.has_value());
  ASSERT_EQ(login->u16(2), 1);
  EXPECT_EQ(login->u32(kSubLoginIdOffset), 42u);
  EXPECT_EQ(login->text(kSubUserOffset), "sub-a");
  EXPECT_EQ(login->u32(kSubServerOffset), 7u);
  const uint32_t sub = login->u32(kSubHandleOffset);
  ASSERT_EQ(tlx_cascadeReplyOk(sub, login->text(kSubCSeqOffset).c_str()), 0);

  // The client is logged in; its keep-alives reach the service.
  ASSERT_TRUE(cascadeRecords().waitForCount(1, 1));
  auto loggedIn = cascadeRecords().next();
  ASSERT_TRUE(loggedIn.has_value());
  EXPECT_EQ(loggedIn->u32(kSourceOffset), client);
  EXPECT_FALSE(loggedIn->texts[0].present);
  EXPECT_TRUE(service_->waitForCount(26, 1));

  ASSERT_EQ(tlx_cascadeSubRun(sub, "Task", "payload"), 0);
  ASSERT_TRUE(cascadeRecords().waitForCount(20, 1));
  auto run = cascadeRecords().next();
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->u16(0), 6);
  EXPECT_EQ(run->u16(2), 20);
  EXPECT_EQ(run->u32(kSourceOffset), client);
  EXPECT_EQ(run->texts[0].text, "Task");
  EXPECT_EQ(run->texts[1].text, "payload");
  EXPECT_EQ(cascadeState(client), QXServerLink::kOnline);
}

}  // namespace
