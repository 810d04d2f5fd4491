#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMenu>
#include <QMessageBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QKeySequence>
#include <QWindow>
#include <QTimer>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/fakeclock.h"
#include "tests/support/fakelink.h"
#include "tests/ui/windowfixture.h"
#include "ui/application.h"

namespace kqt::test {
namespace {

using Messages = std::vector<std::string>;

class ApplicationTest : public ::testing::Test {
 protected:
  ApplicationTest() {
    app->setErrorPresenter([this](const QString& message) {
      messages.push_back(message.toStdString());
      if (whileBoxIsOpen) whileBoxIsOpen();
    });
  }
  ~ApplicationTest() override {
    app->setErrorPresenter({});
    QCoreApplication::removePostedEvents(nullptr);
  }

  // Runs `handler` as the event loop would: as a queued call delivered through the application.
  static void post(const std::function<void()>& handler) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), handler, Qt::QueuedConnection);
  }

  TApplication* app = TApplication::instance();
  Messages messages;
  std::function<void()> whileBoxIsOpen;
};

TEST_F(ApplicationTest, ErrorEscapingAHandlerIsShownAndTheLoopGoesOn) {
  bool laterHandlerRan = false;
  post([] { throw EDeviceError("Unable to write to port. (errno 5: Input/output error)"); });
  post([&] { laterHandlerRan = true; });
  QCoreApplication::processEvents();
  EXPECT_EQ(messages, (Messages{"Unable to write to port. (errno 5: Input/output error)"}));
  EXPECT_TRUE(laterHandlerRan);
  EXPECT_FALSE(app->isShowingError());
}

TEST_F(ApplicationTest, ErrorOfUnknownKindIsShownAsUnknown) {
  post([] { throw 42; });
  QCoreApplication::processEvents();
  EXPECT_EQ(messages, (Messages{kUnknownErrorText}));
}

TEST_F(ApplicationTest, HandlerNestedInThePumpFailsAloneAndTheOuterHandlerGoesOn) {
  bool outerWentOn = false;
  post([&] {
    post([] { throw std::runtime_error("inner"); });
    QCoreApplication::processEvents();
    outerWentOn = true;
  });
  QCoreApplication::processEvents();
  EXPECT_EQ(messages, (Messages{"inner"}));
  EXPECT_TRUE(outerWentOn);
}

TEST_F(ApplicationTest, ErrorsWhileABoxIsOpenAreDroppedLaterOnesShowAgain) {
  QTimer failing;
  failing.setInterval(std::chrono::hours(1));
  int ticks = 0;
  QObject::connect(&failing, &QTimer::timeout, [&] {
    ++ticks;
    throw EDeviceError("Unable to read from port. (errno 5: Input/output error)");
  });
  failing.start();
  const auto tick = [&] {
    QTimerEvent event(failing.timerId());
    QCoreApplication::sendEvent(&failing, &event);
  };
  // The timer keeps failing behind the open box.
  whileBoxIsOpen = [&] {
    tick();
    tick();
  };
  tick();
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(messages.size(), 1U);

  whileBoxIsOpen = nullptr;
  tick();
  EXPECT_EQ(ticks, 4) << "a timer whose handler failed keeps ticking";
  EXPECT_EQ(messages.size(), 2U);
}

TEST_F(ApplicationTest, TwoFailingAutoReadTicksOpenOneBox) {
  EventTrace trace;
  FakeClock clock(&trace);
  FakeLink link(&trace, &clock);
  FakePump pump(&trace);
  TfrmRTUTest window(link, clock, pump);
  window.Timer2->setInterval(std::chrono::hours(1));
  link.open = true;
  window.CheckBox3->setChecked(true);
  link.writeError = EDeviceError("Unable to write to port. (errno 5: Input/output error)");
  whileBoxIsOpen = [&] { tick(window.Timer2); };
  tick(window.Timer2);
  EXPECT_EQ(messages, (Messages{"Unable to write to port. (errno 5: Input/output error)"}));
  EXPECT_EQ(trace.events, (Messages{"write failed 01 03 00 00 00 18 45 C0", "write failed 01 03 00 00 00 18 45 C0"}));
  EXPECT_TRUE(window.Memo1->toPlainText().isEmpty());
}

TEST_F(ApplicationTest, ClosingTheMainWindowEndsRunAndReleasesThePort) {
  EventTrace trace;
  FakeClock clock(&trace);
  FakeLink link(&trace, &clock);
  FakePump pump(&trace);
  auto* form = app->CreateForm<TfrmRTUTest>(link, clock, pump);
  form->Timer1->setInterval(std::chrono::hours(1));
  form->Timer2->setInterval(std::chrono::hours(1));
  link.open = true;
  QTimer::singleShot(0, form, [form] { form->close(); });
  EXPECT_EQ(app->Run(), 0);
  EXPECT_FALSE(link.open);
  EXPECT_EQ(trace.events, (Messages{"close"}));
  EXPECT_EQ(frmRTUTest, nullptr);
}

// Ticks that fall due while the thread is busy do not pile up: one tick follows.
TEST_F(ApplicationTest, BusyThreadGetsOneTickNotOnePerInterval) {
  QTimer timer;
  timer.setInterval(std::chrono::milliseconds(2));
  int ticks = 0;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // ten intervals' worth
  QCoreApplication::processEvents();
  EXPECT_EQ(ticks, 1);
}

// The real error box, answered by keys sent to its window as the window system delivers them.
class ErrorBox : public ::testing::Test {
 protected:
  struct Seen {
    std::string text;
    bool openAfterRepeats = false;
  };

  static void key(QWindow* window, QEvent::Type type, int key, bool autoRepeat, quint64 time) {
    QKeyEvent event(type, key, Qt::NoModifier, QString(), autoRepeat);
    event.setTimestamp(time);
    QCoreApplication::sendEvent(window, &event);
  }

  // Shows `message` in the box; once it is open, delivers `heldKey` repeating, as a key held down
  // before the box opened does, then pressed anew (without its release, which goes elsewhere).
  // A repeat is a release and a press at the same moment: marked as such, or not where the
  // window system's reader took the release before the press had arrived.
  Seen show(const QString& message, int heldKey) {
    Seen seen;
    QObject whileShowing;  // a box that never opened leaves nothing behind for later tests
    QTimer::singleShot(0, &whileShowing, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      seen.text = box->text().toStdString();
      QWindow* window = box->windowHandle();
      for (const auto& [time, marked] : {std::pair{1000, true}, {1040, false}, {1080, true}, {1120, false}}) {
        key(window, QEvent::KeyRelease, heldKey, marked, time);
        key(window, QEvent::ShortcutOverride, heldKey, marked, time);
        key(window, QEvent::KeyPress, heldKey, marked, time);
      }
      seen.openAfterRepeats = box->isVisible();
      key(window, QEvent::ShortcutOverride, heldKey, false, 2000);
      key(window, QEvent::KeyPress, heldKey, false, 2000);
      if (box->isVisible()) {
        ADD_FAILURE() << "a key pressed anew does not answer the box";
        box->reject();
      }
    });
    app->ShowException(message);
    return seen;
  }

  TApplication* app = TApplication::instance();
};

TEST_F(ErrorBox, KeysHeldDownDoNotCloseItUnseenAndEveryErrorOpensItAgain) {
  for (const int heldKey : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    SCOPED_TRACE(QKeySequence(heldKey).toString().toStdString());
    for (const char* message : {"Device not opened.", "Unable to write to port. (errno 5: Input/output error)"}) {
      const Seen seen = show(QString::fromLatin1(message), heldKey);
      EXPECT_EQ(seen.text, message) << "no box opened";
      EXPECT_TRUE(seen.openAfterRepeats) << message;
      EXPECT_FALSE(app->isShowingError());
    }
  }
}

// Qt's own texts in a Chinese window are Chinese too, whatever the system language: the error
// box's button and the edits' context menus (the log's menu is the console's own).
TEST(QtOwnTexts, AreSimplifiedChineseOnceTheApplicationIsInitialized) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("rtutest"), QStringLiteral("Device not opened."),
                  QMessageBox::Ok);
  ASSERT_NE(box.button(QMessageBox::Ok), nullptr);
  EXPECT_EQ(box.button(QMessageBox::Ok)->text().remove(QLatin1Char('&')).toStdString(), "确定");

  FakeClock clock;
  FakeLink link;
  FakePump pump;
  TfrmRTUTest window(link, clock, pump);
  const std::unique_ptr<QMenu> menu(window.Edit1->createStandardContextMenu());
  std::vector<std::string> items;
  for (const QAction* action : menu->actions()) {
    if (!action->isSeparator()) items.push_back(action->text().toStdString());
  }
  EXPECT_THAT(items, ::testing::Contains(::testing::StartsWith("复制"))) << ::testing::PrintToString(items);
  EXPECT_THAT(items, ::testing::Contains(::testing::StartsWith("粘贴")));
  EXPECT_THAT(items, ::testing::Not(::testing::Contains(::testing::HasSubstr("Copy"))));
  EXPECT_EQ(window.Button1->text().toStdString(), "打开串口") << "the console's own texts stay";
}

}  // namespace
}  // namespace kqt::test
