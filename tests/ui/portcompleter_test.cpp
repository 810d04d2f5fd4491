/*
 * Drives the port list under Edit1 with key events sent straight to the widgets and checks what it
 * shows, when the source is read and what a choice leaves in the edit. The fixture's source hands
 * out `ports` and counts its calls in `reads`, which tells a fresh listing from one still open.
 * The last test follows a failed opening from the link's exception to the tool tip and the signal.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QFocusEvent>
#include <QKeyEvent>
#include <string>
#include <vector>

#include "link/openfailure.h"
#include "tests/ui/windowfixture.h"

namespace kqt::test {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// sendEvent delivers before it returns and does not take ownership, so the event can live on the
// stack and the checks can follow at once.
void press(QWidget* widget, Qt::Key key, const QString& text = QString()) {
  QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(widget, &event);
}

class PortListTest : public WindowTest {
 protected:
  PortListTest() {
    // The vector is read at the moment of the call, so a test can change `ports` between two
    // listings.
    window.portCompleter()->setSource([this] {
      ++reads;
      return ports;
    });
    window.show();
    // The operator's keys go to the edit that has the focus; only then does it take a choice.
    QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
    QCoreApplication::sendEvent(window.Edit1, &focusIn);
  }

  // Reads the completer's filtered model, so the result holds the rows offered for the present
  // text, not the whole source.
  [[nodiscard]] std::vector<std::string> shownEntries() const {
    std::vector<std::string> entries;
    const QAbstractItemModel* shown = window.portCompleter()->completer()->completionModel();
    for (int row = 0; row < shown->rowCount(); ++row) {
      entries.push_back(shown->index(row, 0).data(Qt::DisplayRole).toString().toStdString());
    }
    return entries;
  }

  [[nodiscard]] QAbstractItemView* popup() const { return window.portCompleter()->completer()->popup(); }

  // The ids are shown as four lower-case hex digits, 0x000A as "000a". An entry without ids,
  // description or serial shows its name alone.
  std::vector<PortInfo> ports{{"ttyUSB0", "USB-RS485 adapter", 0x0403, 0x6001, "A10K3ZQ"},
                              {"ttyS0", "", std::nullopt, std::nullopt, ""}};
  int reads = 0;
};

TEST_F(PortListTest, DownListsThePortsPresentNowReadAfreshEachTime) {
  EXPECT_EQ(window.Edit1->text(), "COM1");
  press(window.Edit1, Qt::Key_Down);
  EXPECT_TRUE(popup()->isVisible());
  // "COM1" is still in the edit, yet both ports appear: Down does not filter by the text.
  EXPECT_THAT(shownEntries(), ElementsAre("ttyUSB0 — USB-RS485 adapter 0403:6001 A10K3ZQ", "ttyS0"));
  EXPECT_EQ(reads, 1);

  // Closing the list makes the next Down a new listing, which must read the source again and find
  // the third port.
  popup()->hide();
  ports.push_back({"ttyACM0", "", 0x2E8A, 0x000A, ""});
  press(window.Edit1, Qt::Key_Down);
  EXPECT_THAT(shownEntries(),
              ElementsAre("ttyUSB0 — USB-RS485 adapter 0403:6001 A10K3ZQ", "ttyS0", "ttyACM0 — 2e8a:000a"));
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(window.Edit1->text(), "COM1") << "listing changes nothing in the edit";
}

TEST_F(PortListTest, ChoosingAnEntryPutsJustTheNameIntoTheEdit) {
  press(window.Edit1, Qt::Key_Down);
  popup()->setCurrentIndex(window.portCompleter()->completer()->completionModel()->index(0, 0));
  // While the list is open the completer handles its keys at the popup, so Return goes there and
  // not to the edit.
  press(popup(), Qt::Key_Return);
  EXPECT_EQ(window.Edit1->text(), "ttyUSB0");
  EXPECT_FALSE(popup()->isVisible());
}

TEST_F(PortListTest, TypingListsThePortsWhoseNameHoldsTheText) {
  // With "COM1" gone the typed letter is the whole filter. "u" is found inside "ttyUSB0" whatever
  // its case; "ttyS0" has none.
  window.Edit1->clear();
  press(window.Edit1, Qt::Key_U, QStringLiteral("u"));
  EXPECT_EQ(window.Edit1->text(), "u");
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(popup()->isVisible());
  EXPECT_THAT(shownEntries(), ElementsAre("ttyUSB0 — USB-RS485 adapter 0403:6001 A10K3ZQ"));
  press(window.Edit1, Qt::Key_S, QStringLiteral("s"));
  EXPECT_EQ(reads, 1) << "an open list is not read again under the typing";
  EXPECT_EQ(window.Edit1->text(), "us");
}

TEST_F(PortListTest, ThePopupIsAsWideAsItsWidestEntry) {
  press(window.Edit1, Qt::Key_Down);
  const int entryWidth =
      popup()->fontMetrics().horizontalAdvance(QStringLiteral("ttyUSB0 — USB-RS485 adapter 0403:6001 A10K3ZQ"));
  // The edit is much narrower than an entry, so a popup that took over its width would cut the
  // text.
  EXPECT_EQ(window.Edit1->width(), 62);
  EXPECT_GT(popup()->width(), entryWidth);
}

TEST_F(PortListTest, TheEditStillOpensWhateverIsTyped) {
  window.Edit1->setText(QStringLiteral("/tmp/not-listed"));
  click(window.Button1);
  ASSERT_EQ(link.openings.size(), 1U);
  EXPECT_EQ(link.openings[0].DeviceName, "/tmp/not-listed");
}

// The status text stays as it was; the reason is in its tool tip and goes out with a signal.
TEST_F(WindowTest, AFailedOpeningsReasonIsTheStatusPanelsToolTip) {
  std::vector<QString> reasons;
  QObject::connect(&window, &TfrmRTUTest::openFailureChanged, [&reasons](const QString& r) { reasons.push_back(r); });
  // The tool tip's first line comes from the kind and the device given here, its second is the
  // message unchanged. The panel text still names the port as typed in the edit.
  link.openException = std::make_exception_ptr(
      EOpenError("Unable to open port. (/dev/ttyS0: Device or resource busy)", OpenFailure::Busy, "/dev/ttyS0"));
  click(window.Button1);
  EXPECT_EQ(window.StatusBar1->panelText(1), "COM1打开失败");
  EXPECT_EQ(window.StatusBar1->panel(1)->toolTip(),
            "/dev/ttyS0 正被其他程序占用\nUnable to open port. (/dev/ttyS0: Device or resource busy)");
  EXPECT_EQ(window.openFailureReason(), window.StatusBar1->panel(1)->toolTip());
  EXPECT_TRUE(errors.empty());

  // With no exception set the next opening succeeds. It must clear the old reason and signal the
  // empty text, which makes two signals in all.
  link.openException = nullptr;
  click(window.Button1);
  EXPECT_EQ(window.StatusBar1->panelText(1), "COM1打开成功,BaudRate=9600,参数=8N1");
  EXPECT_EQ(window.StatusBar1->panel(1)->toolTip(), "");
  ASSERT_EQ(reasons.size(), 2U);
  EXPECT_THAT(reasons[0].toStdString(), StartsWith("/dev/ttyS0 正被其他程序占用"));
  EXPECT_EQ(reasons[1], "");
}

}  // namespace
}  // namespace kqt::test
