// Test-only driver of the tool.
//   lanrig_test_driver instance NAME [PORT]
//     runs the tool as an instance of NAME on loopback (port PORT, else an ephemeral one);
//     prints "ready" once the window shows, "message: ..." for each message box, and
//     "restored" (then quits) when another start brought the window back.
//   lanrig_test_driver titles NAME
//     on an X display: runs the tool as an instance of NAME, prints "title: ..." with the
//     title that the window system holds for the main window, the settings dialog, the
//     wait dialog and a message box, then quits.
//   lanrig_test_driver screenshot FILE
//     lists simulated terminals on loopback and saves a picture of the main window.
#include <xcb/xcb.h>

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWindowStateChangeEvent>
#include <cstdio>
#include <memory>
#include <vector>

#include "support/LanrigSimTerminal.h"
#include "ProgramBody.h"
#include "TFormOptions.h"
#include "TFrmMain.h"
#include "TFrmWaitting.h"
#include "TMessenger.h"

namespace {

void Say(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

class PrintingMessenger : public TMessenger {
 public:
  void ShowMessage(QWidget*, const QString& text) override { Say("message: " + text); }
  bool Confirm(QWidget*, const QString& text) override {
    Say("question: " + text);
    return true;
  }
};

// Reports the window's way back from minimised to normal, then closes it.
class RestoreWatch : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowStateChange) {
      auto* window = static_cast<QWidget*>(watched);
      const auto* change = static_cast<QWindowStateChangeEvent*>(event);
      if ((change->oldState() & Qt::WindowMinimized) && !(window->windowState() & Qt::WindowMinimized)) {
        Say("restored");
        QTimer::singleShot(0, window, &QWidget::close);
      }
    }
    return false;
  }
};

int RunInstance(QApplication& app, const QString& name, quint16 port) {
  PrintingMessenger messenger;
  RestoreWatch watch;
  TProgramSettings settings;
  settings.InstanceName = name;
  settings.Window.BindAddress = QHostAddress::LocalHost;
  settings.Window.UdpPort = port;
  settings.Messenger = &messenger;
  QTimer::singleShot(0, &app, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (qobject_cast<TFrmMain*>(widget)) widget->installEventFilter(&watch);
    }
    Say("ready");
  });
  return ProgramBody(app, settings);
}

const int kShowTimeout = 10000;

// Returns the window's title as the window system holds it (X11's _NET_WM_NAME), once the
// window shows.
QString ShownTitle(QWidget* window) {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || window == nullptr || !QTest::qWaitForWindowExposed(window, kShowTimeout)) {
    return "(not shown on X11)";
  }
  xcb_connection_t* connection = x11->connection();
  static const char kName[] = "_NET_WM_NAME";
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> atom(
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof kName - 1, kName), nullptr), &free);
  if (!atom) return "(no atom)";
  std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> property(
      xcb_get_property_reply(connection,
                             xcb_get_property(connection, 0, static_cast<xcb_window_t>(window->winId()), atom->atom,
                                              XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                             nullptr),
      &free);
  if (!property) return "(no title)";
  return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(property.get())),
                           xcb_get_property_value_length(property.get()));
}

// Prints the shown title of the message box being opened, then answers Cancel.
void SayBoxTitle() {
  QMessageBox* box = nullptr;
  if (!QTest::qWaitFor([&] { return (box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) != nullptr; },
                       kShowTimeout)) {
    Say("no message box");
    return;
  }
  Say("title: " + ShownTitle(box));
  box->button(QMessageBox::Cancel)->click();
}

int RunTitles(QApplication& app, const QString& name) {
  TProgramSettings settings;
  settings.InstanceName = name;
  settings.Window.BindAddress = QHostAddress::LocalHost;
  settings.Window.UdpPort = 0;
  QTimer::singleShot(0, &app, [] {
    TFrmMain* window = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* found = qobject_cast<TFrmMain*>(widget)) window = found;
    }
    auto* options = window ? window->findChild<TFormOptions*>() : nullptr;
    auto* wait = window ? window->findChild<TFrmWaitting*>() : nullptr;
    if (!options || !wait) {
      Say("windows missing");
      QCoreApplication::quit();
      return;
    }
    Say("title: " + ShownTitle(window));
    for (QWidget* dialog : {static_cast<QWidget*>(options), static_cast<QWidget*>(wait)}) {
      dialog->show();
      Say("title: " + ShownTitle(dialog));
      dialog->hide();
    }
    // Confirming with an explicit server port asks first, in a message box.
    options->findChild<QCheckBox*>("PortCheckBox")->setChecked(true);
    QTimer::singleShot(0, &SayBoxTitle);
    options->show();
    options->findChild<QPushButton*>("Button1")->click();
    options->hide();
    window->close();
  });
  return ProgramBody(app, settings);
}

std::unique_ptr<LanrigSimTerminal> StartSim(quint16 type, quint16 number, int host, quint16 framePort) {
  LanrigSimTerminal::Settings settings;
  settings.devType = type;
  settings.number = number;
  auto sim = std::make_unique<LanrigSimTerminal>(settings);
  const std::string address = "127.0.0." + std::to_string(host);
  LanrigSimTerminal::Binding binding;
  binding.frameAddress = address;
  binding.framePort = framePort;
  binding.broadcastAddress = "127.255.255.255";
  if (!sim->Start(binding)) return nullptr;
  return sim;
}

int Screenshot(const QString& file) {
  struct Terminal {
    quint16 type, number;
    int host;
  } terminals[] = {{5, 101, 21}, {5, 102, 22}, {4, 7, 23}, {6, 12, 24}, {1, 3, 25}, {2, 8, 26}, {3, 1, 27}};
  std::vector<std::unique_ptr<LanrigSimTerminal>> sims;
  for (const Terminal& t : terminals) {
    sims.push_back(StartSim(t.type, t.number, t.host, sims.empty() ? 0 : sims[0]->FramePort()));
    if (!sims.back()) return 2;
  }
  PrintingMessenger messenger;
  TFrmMainConfig config;
  config.BindAddress = QHostAddress::LocalHost;
  config.UdpPort = 0;
  config.FramePort = sims[0]->FramePort();
  config.BroadcastHost = "127.255.255.255";
  config.SearchWindow = 1000;
  TFrmMain window(config, messenger);
  if (!window.FormCreate()) return 2;
  window.show();
  window.SeachBtnClick();
  if (!QTest::qWaitFor([&] { return window.Clients().size() == qsizetype(std::size(terminals)); }, 10000)) return 3;
  auto* list = window.findChild<QTreeWidget*>("lv1");
  window.lv1ColumnClick(1);
  list->setCurrentItem(list->topLevelItem(2));
  window.lv1Click();
  QTest::qWait(300);  // let the selection paint
  if (!window.grab().save(file)) return 4;
  Say("saved " + file);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = QApplication::arguments();
  if (args.size() >= 3 && args[1] == "instance") {
    return RunInstance(app, args[2], args.size() >= 4 ? static_cast<quint16>(args[3].toUInt()) : 0);
  }
  if (args.size() == 3 && args[1] == "titles") return RunTitles(app, args[2]);
  if (args.size() == 3 && args[1] == "screenshot") return Screenshot(args[2]);
  std::fprintf(stderr, "usage: lanrig_test_driver instance NAME [PORT] | titles NAME | screenshot FILE\n");
  return 2;
}
