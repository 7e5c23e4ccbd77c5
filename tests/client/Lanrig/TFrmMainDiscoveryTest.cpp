// The main window against simulated terminals over loopback: broadcast discovery, sets
// of listed devices, the unicast query and the text dialect, and a burst of replies.
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "support/LanrigSimTerminal.h"
#include "AutoConfirm.h"
#include "QtPrinters.h"
#include "RecordingMessenger.h"
#include "TFormOptions.h"
#include "TFrmMain.h"
#include "TFrmWaitting.h"
#include "TIPEdit.h"

namespace {

using Kind = LanrigSimTerminal::Kind;

// Milliseconds; with 10% slack allowed, the domain-query check below needs at least 1500 * 9 / 10
// = 1350 ms between a terminal's QueryInfo and its QueryDomain.
const int kSearchWindow = 1500;
const int kDiscoveryInterval = 1000;

// Returns a fresh copy of the datagrams of one kind recorded so far, so a check after a wait must
// call it again rather than reuse an earlier result.
std::vector<LanrigSimTerminal::Datagram> Of(const LanrigSimTerminal& sim, Kind kind) { return sim.ReceivedOf(kind); }

class TFrmMainDiscoveryTest : public testing::Test {
 protected:
  void SetUp() override {
    // Two terminals share number 7; every one listens on the same frame and text ports.
    StartSim(5, 7, 0x1111, 2, "a.example");
    StartSim(4, 7, 0x2222, 3, "b.example");
    StartSim(1, 12, 0x3333, 4, "c.example");

    TFrmMainConfig config;
    config.BindAddress = QHostAddress::LocalHost;
    config.UdpPort = 0;
    config.FramePort = sims[0]->FramePort();
    config.TextPort = sims[0]->TextPort();
    // The window broadcasts to the loopback broadcast address that every terminal's binding also
    // names, so one send reaches all three.
    config.BroadcastHost = "127.255.255.255";
    config.SearchWindow = kSearchWindow;
    config.ResendInterval = kDiscoveryInterval;
    config.LocalAddress = [] { return QHostAddress("127.0.0.1"); };
    window = std::make_unique<TFrmMain>(config, messenger);
    // A fatal failure in SetUp ends it, and gtest then skips the test body.
    ASSERT_TRUE(window->FormCreate());
    list = window->findChild<QTreeWidget*>("lv1");
    options = window->findChild<TFormOptions*>();
    ASSERT_NE(options, nullptr);

    // The watchdog fires only while an event loop runs, such as a modal dialog's; it records a
    // failure and rejects both dialogs so a blocked exec returns. 90 s is longer than any single
    // wait below.
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [this] {
      ADD_FAILURE() << "exchange hung";
      options->reject();
      window->findChild<TFrmWaitting*>()->reject();
    });
    watchdog.start(90000);
  }

  void StartSim(quint16 type, quint16 number, quint16 idWord, int host, const std::string& domain) {
    LanrigSimTerminal::Settings settings;
    settings.devType = type;
    settings.number = number;
    settings.idWord = idWord;
    settings.ip = {127, 0, 0, static_cast<uint8_t>(host)};
    settings.domain = domain;
    auto sim = std::make_unique<LanrigSimTerminal>(settings);
    const std::string address = "127.0.0." + std::to_string(host);
    LanrigSimTerminal::Binding binding;
    binding.frameAddress = address;
    binding.textAddresses = {address};
    binding.broadcastAddress = "127.255.255.255";
    // The first terminal keeps the Binding's own port settings; each later one reuses the first's
    // frame and text ports on its own address, so the single FramePort and TextPort in the
    // window's config reach all three.
    if (!sims.empty()) {
      binding.framePort = sims[0]->FramePort();
      binding.textPort = sims[0]->TextPort();
    }
    ASSERT_TRUE(sim->Start(binding));
    sims.push_back(std::move(sim));
  }

  // Searches and waits until every listed terminal's domain has come in.
  void Search() {
    window->SeachBtnClick();
    // The info replies are expected in place as soon as SeachBtnClick returns; only the domains,
    // which come later, are polled for, up to 20 s.
    ASSERT_EQ(window->Clients().size(), 3);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          for (const TClientAttr& r : window->Clients()) {
            if (r.Domain.isEmpty()) return false;
          }
          return true;
        },
        20000));
  }

  QStringList Rows() const {
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* row = list->topLevelItem(i);
      rows << row->text(0) + " " + row->text(1) + " " + row->text(2);
    }
    return rows;
  }

  // Makes the row whose address column equals ip current, then calls lv1Click as a user click
  // would; with no match the current row stays as it was but lv1Click still runs.
  void Select(const QString& ip) {
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      if (list->topLevelItem(i)->text(1) == ip) list->setCurrentItem(list->topLevelItem(i));
    }
    window->lv1Click();
  }

  template <typename T>
  T* Get(const char* name) {
    T* child = window->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }

  // Members are destroyed in reverse order, so the window goes before the messenger it was given
  // and before the terminals.
  std::vector<std::unique_ptr<LanrigSimTerminal>> sims;
  RecordingMessenger messenger;
  std::unique_ptr<TFrmMain> window;
  QTreeWidget* list = nullptr;
  TFormOptions* options = nullptr;
  QTimer watchdog;
};

TEST_F(TFrmMainDiscoveryTest, SearchListsEveryTerminalThenReadsTheDomains) {
  Search();
  QStringList rows = Rows();
  // Rows come in reply order, so they are sorted first; QStringList::sort compares code points,
  // which yields the order of the expected list.
  rows.sort();
  EXPECT_EQ(rows, QStringList({"播放终端 127.0.0.2 7", "电源控制器 127.0.0.4 12", "网络麦克风 127.0.0.3 7"}));
  EXPECT_TRUE(messenger.messages.isEmpty());
  for (const auto& sim : sims) {
    ASSERT_EQ(Of(*sim, Kind::QueryInfo).size(), 1u);
    EXPECT_TRUE(Of(*sim, Kind::QueryInfo)[0].broadcast);
    ASSERT_EQ(Of(*sim, Kind::QueryDomain).size(), 1u);
    EXPECT_TRUE(Of(*sim, Kind::QueryDomain)[0].broadcast);
    // The domain query waits for the end of the search window.
    EXPECT_GE(Of(*sim, Kind::QueryDomain)[0].at - Of(*sim, Kind::QueryInfo)[0].at,
              std::chrono::milliseconds(kSearchWindow * 9 / 10));
  }
  for (const TClientAttr& r : window->Clients()) {
    const int host = r.Ip.section('.', 3).toInt();
    EXPECT_EQ(r.Domain, QString("%1.example").arg(QChar('a' + host - 2))) << r.Ip.toStdString();
  }
  EXPECT_FALSE(Get<QPushButton>("SetBtn")->isEnabled());
  Select("127.0.0.3");
  EXPECT_TRUE(Get<QPushButton>("SetBtn")->isEnabled());
}

TEST_F(TFrmMainDiscoveryTest, DuplicateNumberIsSetByUnicast) {
  Search();
  Select("127.0.0.2");
  AutoConfirm confirm(options, [](TFormOptions* dialog) {
    dialog->findChild<QLineEdit*>("CIDEdit")->setText("9");
    dialog->findChild<QCheckBox*>("MACCheckBox")->setChecked(false);
  });

  window->SetBtnClick();

  EXPECT_EQ(confirm.shown, 1);
  // The window first reports that duplicate numbers rule out a broadcast set, then that the set
  // succeeded.
  EXPECT_EQ(messenger.messages,
            QStringList({"列表中有相同终端编号的设备，无法使用广播方式设置参数！", "参数设置成功完成！"}));
  // Only the .2 terminal received SetParams, and as a unicast; the other number-7 terminal kept
  // its number.
  const auto sent = Of(*sims[0], Kind::SetParams);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].broadcast);
  EXPECT_TRUE(Of(*sims[1], Kind::SetParams).empty());
  EXPECT_TRUE(Of(*sims[2], Kind::SetParams).empty());
  EXPECT_EQ(sims[0]->Current().number, 9);
  EXPECT_EQ(sims[1]->Current().number, 7);
  EXPECT_TRUE(Get<QCheckBox>("CastCh")->isChecked());  // ticked again after the set
  EXPECT_TRUE(Rows().contains("播放终端 127.0.0.2 9"));
}

TEST_F(TFrmMainDiscoveryTest, UniqueNumberIsSetByBroadcast) {
  Search();
  Select("127.0.0.4");
  AutoConfirm confirm(options, [](TFormOptions* dialog) {
    dialog->findChild<QLineEdit*>("CIDEdit")->setText("13");
    dialog->findChild<QCheckBox*>("MACCheckBox")->setChecked(false);
  });

  window->SetBtnClick();

  EXPECT_EQ(messenger.messages, QStringList{"参数设置成功完成！"});
  // Every terminal hears the set; only the one it names takes it. The others record it on
  // their own threads, perhaps after the named terminal's acknowledgement has arrived.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (const auto& sim : sims)
          if (Of(*sim, Kind::SetParams).empty()) return false;
        return true;
      },
      5000));
  for (const auto& sim : sims) {
    const auto sent = Of(*sim, Kind::SetParams);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].broadcast);
  }
  // Only sims[2], the .4 terminal, took the new number.
  EXPECT_EQ(sims[2]->Current().number, 13);
  EXPECT_EQ(sims[0]->Current().number, 7);
  EXPECT_EQ(sims[1]->Current().number, 7);
  EXPECT_TRUE(Get<QCheckBox>("CastCh")->isChecked());
}

TEST_F(TFrmMainDiscoveryTest, SortingByNumberIsByText) {
  Search();
  window->lv1ColumnClick(2);
  EXPECT_EQ(Rows().first(), "电源控制器 127.0.0.4 12");  // "12" before "7"
  window->lv1ColumnClick(2);
  EXPECT_EQ(Rows().last(), "电源控制器 127.0.0.4 12");
  window->lv1ColumnClick(1);
  EXPECT_EQ(Rows().first(), "播放终端 127.0.0.2 7");
  // The hidden index still names each row's record after sorting.
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = list->topLevelItem(i);
    // Column 3 holds the row's index into Clients(), so the record it names must carry the row's
    // address.
    EXPECT_EQ(window->Clients()[row->text(3).toInt()].Ip, row->text(1));
  }
}

TEST_F(TFrmMainDiscoveryTest, UnicastQueryWritesTheTerminalInTheFrameDialect) {
  Get<TIPEdit>("IPEdit1")->SetIPString("127.0.0.3");
  AutoConfirm confirm(options, [](TFormOptions* dialog) {
    dialog->findChild<QLineEdit*>("CIDEdit")->setText("30");
    dialog->findChild<QRadioButton*>("DNSRBox")->click();
    dialog->findChild<QLineEdit*>("Edit3")->setText("new.example");
    dialog->findChild<QCheckBox*>("MACCheckBox")->setChecked(false);
  });

  window->Button1Click();
  // Button1Click returns with the row showing the values read before the write, still number 7.
  EXPECT_TRUE(Rows().contains("网络麦克风 127.0.0.3 7"));
  // The write finishes after Button1Click returns, so its success message is awaited first, up to
  // 30 s, and then the emptying of the list.
  ASSERT_TRUE(QTest::qWaitFor([&] { return messenger.messages.contains("参数设置成功完成！"); }, 30000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->topLevelItemCount() == 0; }, 5000));

  EXPECT_EQ(confirm.shown, 1);
  EXPECT_TRUE(window->Clients().isEmpty());
  EXPECT_FALSE(Get<QPushButton>("SetBtn")->isEnabled());
  EXPECT_TRUE(Get<QCheckBox>("CastCh")->isChecked());
  const auto query = Of(*sims[1], Kind::QueryInfo);
  ASSERT_EQ(query.size(), 1u);
  EXPECT_FALSE(query[0].broadcast);
  ASSERT_EQ(Of(*sims[1], Kind::SetDomain).size(), 1u);
  ASSERT_EQ(Of(*sims[1], Kind::SetParams).size(), 1u);
  EXPECT_FALSE(Of(*sims[1], Kind::SetParams)[0].broadcast);
  EXPECT_EQ(sims[1]->Current().number, 30);
  EXPECT_EQ(sims[1]->Current().domain, "new.example");
  EXPECT_EQ(sims[1]->Current().flags, 2);
  EXPECT_TRUE(Of(*sims[0], Kind::SetParams).empty());
}

TEST_F(TFrmMainDiscoveryTest, UnicastQueryWithoutAnswerFails) {
  Get<TIPEdit>("IPEdit1")->SetIPString("127.0.0.9");
  AutoConfirm confirm(options, [](TFormOptions*) {});
  window->Button1Click();
  EXPECT_EQ(messenger.messages, QStringList{"终端信息读取失败！"});
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_EQ(confirm.shown, 0);
  for (const auto& sim : sims) EXPECT_TRUE(Of(*sim, Kind::QueryDomain).empty());
}

TEST_F(TFrmMainDiscoveryTest, TextDialectReadsAndWritesTheTypedTerminal) {
  Get<TIPEdit>("IPEdit1")->SetIPString("127.0.0.4");
  QString readNumber;
  // Captures the number the dialog shows before replacing it, proving it was read from the .4
  // terminal.
  AutoConfirm confirm(options, [&](TFormOptions* dialog) {
    readNumber = dialog->findChild<QLineEdit*>("CIDEdit")->text();
    dialog->findChild<QLineEdit*>("CIDEdit")->setText("44");
    dialog->findChild<QCheckBox*>("MACCheckBox")->setChecked(true);
  });

  window->XP_Button2Click();

  EXPECT_EQ(confirm.shown, 1);
  EXPECT_EQ(readNumber, "12");
  EXPECT_EQ(messenger.questions.size(), 1);  // the terminal's port 8901 is not the default 8900
  EXPECT_EQ(messenger.messages, QStringList{"终端属性设置成功！"});
  const auto& sim = *sims[2];
  EXPECT_EQ(Of(sim, Kind::ReadIp).size(), 1u);
  EXPECT_EQ(Of(sim, Kind::SetupMac).size(), 1u);
  EXPECT_EQ(Of(sim, Kind::SetupIP4).size(), 1u);
  EXPECT_EQ(sim.Current().number, 44);
  EXPECT_EQ(sim.SetupMacBytes()[1], 0xE0);
  // The other terminals share the text port but are bound to other addresses, so none saw the
  // read.
  for (const auto* other : {sims[0].get(), sims[1].get()}) EXPECT_TRUE(Of(*other, Kind::ReadIp).empty());
}

// Answers one QueryInfo with a burst of InfoReply frames, as fast as the socket takes them.
class BurstResponder {
 public:
  // Binds to loopback with port 0 so the system picks a port, which getsockname reads back for
  // Port().
  explicit BurstResponder(int replies) : replies_(replies) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    // The 30 s receive timeout lets Serve give up when no query comes, so the destructor's join
    // cannot wait forever.
    timeval timeout{30, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    thread_ = std::thread([this] { Serve(); });
  }
  ~BurstResponder() {
    // Joins before closing, so the socket stays open while Serve may use it; this can take up to
    // the 30 s timeout.
    thread_.join();
    close(fd_);
  }
  quint16 Port() const { return port_; }
  int Sent() const { return sent_; }

 private:
  void Serve() {
    char query[64];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    // Any receive that is not exactly 4 bytes, including the timeout's -1, ends Serve without a
    // reply.
    if (recvfrom(fd_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &len) != 4) return;
    for (int i = 1; i <= replies_; ++i) {
      // 39 bytes: the four listed, the rest zero-filled by the initializer.
      unsigned char frame[39] = {0xAA, 37, 0x00, 0x0A};
      // The number goes low byte first at offsets 18 and 19; for i = 2000 that is 0xD0 then 0x07,
      // so numbers 1 to 2000 are all distinct.
      frame[4 + 14] = static_cast<unsigned char>(i & 0xFF);
      frame[4 + 15] = static_cast<unsigned char>(i >> 8);
      frame[4 + 34] = 5;
      if (sendto(fd_, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&from), len) == sizeof frame) ++sent_;
    }
  }

  int replies_;
  int fd_ = -1;
  quint16 port_ = 0;
  // Counted on the serving thread and read by Sent() on the test thread, hence atomic.
  std::atomic<int> sent_{0};
  std::thread thread_;
};

TEST(TFrmMainBurstTest, NoReplyOfABurstOf2000IsLost) {
  const int kReplies = 2000;
  // Declared before the window, so it outlives the window and joins its serving thread last.
  BurstResponder responder(kReplies);
  RecordingMessenger messenger;
  TFrmMainConfig config;
  config.BindAddress = QHostAddress::LocalHost;
  config.UdpPort = 0;
  config.FramePort = responder.Port();
  config.BroadcastHost = "127.0.0.1";
  config.SearchWindow = 500;
  TFrmMain window(config, messenger);
  ASSERT_TRUE(window.FormCreate());

  window.SeachBtnClick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.Clients().size() >= kReplies; }, 60000))
      << window.Clients().size() << " of " << responder.Sent();

  EXPECT_EQ(window.Clients().size(), kReplies);
  std::set<int> numbers;
  for (const TClientAttr& r : window.Clients()) numbers.insert(r.Number);
  // Each reply carries its own number, so 2000 distinct numbers mean no reply was lost or merged.
  EXPECT_EQ(numbers.size(), size_t(kReplies));
  EXPECT_EQ(window.findChild<QTreeWidget*>("lv1")->topLevelItemCount(), kReplies);
}

}  // namespace
