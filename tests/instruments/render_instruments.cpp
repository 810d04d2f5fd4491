/*
 * Builds each instrument in a fixed set of states and passes it to save(), which writes two
 * pictures of it and reports the outcome. Results are gathered in one flag, so a failed picture
 * does not stop the rest but makes the exit code 1; wrong usage gives 2.
 */
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTextStream>

#include <cstdio>
#include <functional>

#include "ui/instruments/angulargauge.h"
#include "ui/instruments/ledround.h"
#include "ui/instruments/switchrocker.h"

// Renders every instrument in its states to PNG files, on the window's face colour, for the README.
namespace {

constexpr int kScale = 3;

bool save(QWidget& widget, const QString& directory, const QString& name) {
  QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
  // The instruments leave pixels untouched, and render() is not asked for a window background, so
  // the colour must be laid down first.
  image.fill(widget.palette().color(QPalette::Window));
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  const QString path = QDir(directory).filePath(name + ".png");
  const QString zoomedPath = QDir(directory).filePath(name + "@3x.png");
  // Fast scaling repeats pixels without smoothing: 150 x 102 becomes 450 x 306 in clean 3 x 3
  // blocks. If the plain file fails, the enlarged one is not attempted.
  const bool ok = image.save(path) &&
                  image.scaled(image.size() * kScale, Qt::IgnoreAspectRatio, Qt::FastTransformation).save(zoomedPath);
  QTextStream(stdout) << (ok ? "wrote " : "FAILED ") << path << '\n';
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // Must precede QApplication, which picks its platform on construction. A value already set wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Checked after QApplication has removed the options it recognises from argc, so those do not
  // count as a directory.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
    return 2;
  }
  const QString directory = QString::fromLocal8Bit(argv[1]);
  if (!QDir().mkpath(directory)) {
    std::fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }
  bool ok = true;

  for (const double position : {0.0, 4.0, 10.0, 12.35, 20.0}) {
    kqt::TiAngularGauge gauge;
    gauge.resize(150, 102);
    gauge.setPosition(position);
    // &= always calls save(), where && would skip it after a failure. Two fixed decimals turn 4
    // into gauge_4.00.
    ok &= save(gauge, directory, QStringLiteral("gauge_%1").arg(position, 0, 'f', 2));
  }
  {
    // The first gauge of the panel: a box 97 high, 3 minor ticks, longer ticks.
    kqt::TiAngularGauge gauge;
    gauge.resize(150, 97);
    gauge.setTickMinorCount(3);
    gauge.setTickMajorLength(8);
    gauge.setTickMinorLength(4);
    gauge.setPosition(4.0);
    ok &= save(gauge, directory, QStringLiteral("gauge1_4.00"));
  }
  for (const bool active : {false, true}) {
    kqt::TiLedRound led;
    led.resize(35, 35);
    led.setActive(active);
    ok &= save(led, directory, active ? QStringLiteral("led_on") : QStringLiteral("led_off"));
  }
  for (const bool active : {false, true}) {
    for (const bool focused : {false, true}) {
      kqt::TiSwitchRocker rocker;
      rocker.resize(33, 73);
      rocker.setLoading(true);
      rocker.setActive(active);
      // A widget gains focus only in an active window, so it is shown and activated first, and the
      // events are processed before the picture is taken.
      if (focused) {
        rocker.show();
        rocker.activateWindow();
        rocker.setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
      }
      ok &= save(rocker, directory, QStringLiteral("rocker_%1%2").arg(active ? "on" : "off", focused ? "_focus" : ""));
    }
  }
  {
    // All three side by side on one sheet, as an overview.
    QWidget sheet;
    sheet.resize(490, 112);
    sheet.setAutoFillBackground(true);
    // Running left edge: gauges at 5 and 155, lamps at 310 and 355, rockers at 400 and 443. The
    // last ends at 476, within the 490 of the sheet.
    int left = 5;
    for (const double position : {4.0, 12.35}) {
      // Owned by the sheet, which deletes its children at the end of the block.
      auto* gauge = new kqt::TiAngularGauge(&sheet);
      gauge->setGeometry(left, 5, 150, 102);
      gauge->setPosition(position);
      left += 150;
    }
    for (const bool active : {true, false}) {
      auto* led = new kqt::TiLedRound(&sheet);
      led->setGeometry(left + 5, 38, 35, 35);
      led->setActive(active);
      left += 45;
    }
    for (const bool active : {true, false}) {
      auto* rocker = new kqt::TiSwitchRocker(&sheet);
      rocker->setGeometry(left + 5, 19, 33, 73);
      rocker->setLoading(true);
      rocker->setActive(active);
      left += 43;
    }
    ok &= save(sheet, directory, QStringLiteral("overview"));
  }
  return ok ? 0 : 1;
}
