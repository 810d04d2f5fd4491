// Renders the main window at its design size, without a display, to PNG files:
//   rtutest-screenshot [--values] instruments.png [buttons.png]
// With --values the port is opened on a fake link and a sample answer decoded first.
#include <QApplication>
#include <QImage>
#include <QtGlobal>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fakeclock.h"
#include "tests/support/unitframes.h"
#include "tests/support/fakelink.h"
#include "ui/application.h"
#include "ui/rtutest.h"

namespace {

kqt::Bytes sampleAnswer() {
  return kqt::test::readAllAnswer(
      1, kqt::test::UnitValues{{4.0F, 20.0F, 12.5F, 7.25F, 15.8F, 0.0F, 9.9F, 18.2F}, {1, 0, 0, 1}, {1, 0, 1, 0}});
}

// Switching tabs only posts layout and paint work, so the events are run before the grab;
// otherwise the picture could show the page before it has settled.
bool save(kqt::TfrmRTUTest& window, int tab, const char* path) {
  window.PageControl1->setCurrentIndex(tab);
  QApplication::processEvents();
  if (!window.grab().toImage().save(QString::fromLocal8Bit(path), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Qt picks its platform plugin while the application object is built, so the variable has to be
  // set before app. A value already in the environment wins, which lets the same program draw on a
  // real display.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  kqt::TApplication app(argc, argv);
  app.Initialize();

  bool values = false;
  std::vector<const char*> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--values") == 0) {
      values = true;
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (paths.empty() || paths.size() > 2) {
    std::fprintf(stderr, "usage: %s [--values] instruments.png [buttons.png]\n", argv[0]);
    return 2;
  }

  kqt::test::FakeClock clock;
  clock.fixedText = "2026-12-15 10:00:00";
  kqt::test::FakeLink link(nullptr, &clock);
  kqt::test::FakePump pump;
  kqt::TfrmRTUTest window(link, clock, pump);
  window.Timer1->stop();
  window.Timer2->stop();
  window.show();
  if (values) {
    window.Button1Click();
    // The bytes wait in the fake link until a poll takes them, and no event loop runs here, so
    // Timer1Timer is called by hand. Button1Click has to come first, since a poll on a closed port
    // reads nothing.
    link.arrive(sampleAnswer());
    window.Timer1Timer();
    window.CheckBox3->setChecked(true);
  }
  // The position of a path is also the tab it shows: the first file gets tab 0, the second tab 1,
  // hence the limit of two above. A failed write ends the run with 1, against 2 for wrong usage.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!save(window, static_cast<int>(i), paths[i])) return 1;
  }
  return 0;
}
