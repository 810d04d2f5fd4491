#include "ui/toolcorner.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QShortcut>

#include "ui/bus/buswindow.h"
#include "ui/diagnostics/diagnostics.h"
#include "ui/loopcheck/loopcheckwindow.h"
#include "ui/placement.h"
#include "ui/scan/scanwindow.h"

namespace kqt {
namespace {

QToolButton* newToolButton(QWidget* corner, const QString& text) {
  auto* button = new QToolButton(corner);
  button->setText(text);
  button->setAutoRaise(true);
  corner->layout()->addWidget(button);
  return button;
}

}  // namespace

ToolCorner::ToolCorner(QTabWidget& tabs, QWidget& console, ToolHost& host, loop::LoopCheckHost& loopHost,
                       SerialLink& link, Clock& clock)
    : QObject(&console), console_(console), host_(host), loopHost_(loopHost), link_(link), clock_(clock) {
  corner = new QWidget(&tabs);
  auto* row = new QHBoxLayout(corner);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // The tools that came later stand to the left: "查找设备" keeps its place beside "诊断".
  loopCheckButton = newToolButton(corner, QStringLiteral("回路测试"));
  busOverviewButton = newToolButton(corner, QStringLiteral("总线总览"));
  busOverviewButton->setToolTip(QStringLiteral("总线上多台设备轮询总览 (F11)"));
  findDeviceButton = newToolButton(corner, QStringLiteral("查找设备"));
  tabs.setCornerWidget(corner, Qt::TopRightCorner);
  connect(findDeviceButton, &QToolButton::clicked, this, &ToolCorner::showFindDevice);
  connect(loopCheckButton, &QToolButton::clicked, this, &ToolCorner::showLoopCheck);
  connect(busOverviewButton, &QToolButton::clicked, this, &ToolCorner::showBusOverview);
  auto* f11 = new QShortcut(QKeySequence(Qt::Key_F11), &console);
  connect(f11, &QShortcut::activated, this, &ToolCorner::showBusOverview);
}

ToolCorner::~ToolCorner() { closeWindows(); }

void ToolCorner::addDiagnostics(diag::Diagnostics& diagnostics) {
  // At the right end of the corner; the tab control keeps the strip's height.
  diagnosticsButton = newToolButton(corner, QStringLiteral("诊断"));
  diagnosticsButton->setToolTip(QStringLiteral("通信诊断 (F12)"));
  connect(diagnosticsButton, &QToolButton::clicked, &diagnostics, &diag::Diagnostics::showWindow);
  auto* f12 = new QShortcut(QKeySequence(Qt::Key_F12), &console_);
  connect(f12, &QShortcut::activated, &diagnostics, &diag::Diagnostics::showWindow);
}

void ToolCorner::closeWindows() {
  delete scanWindow_;
  scanWindow_ = nullptr;
  delete loopCheckWindow_;
  loopCheckWindow_ = nullptr;
  delete busWindow_;
  busWindow_ = nullptr;
}

ScanWindow* ToolCorner::findDeviceWindow() {
  if (scanWindow_ == nullptr) {
    scanWindow_ = new ScanWindow(host_, link_, clock_, &console_);
    // Units the scan found go to the overview, on the port and at the rate and format they answered.
    connect(scanWindow_, &ScanWindow::addToBusOverview, this,
            [this](const QList<int>& addresses, const QString& rate, const QString& format) {
              host_.setPortName(scanWindow_->engine().plan().portName);
              busOverviewWindow()->addScanResults(addresses, rate, format);
              showBusOverview();
            });
  }
  return scanWindow_;
}

void ToolCorner::showFindDevice() { showInFront(*findDeviceWindow()); }

loop::LoopCheckWindow* ToolCorner::loopCheckWindow() {
  if (loopCheckWindow_ == nullptr) loopCheckWindow_ = new loop::LoopCheckWindow(loopHost_, &console_);
  return loopCheckWindow_;
}

void ToolCorner::showLoopCheck() { showInFront(*loopCheckWindow()); }

BusWindow* ToolCorner::busOverviewWindow() {
  if (busWindow_ == nullptr) busWindow_ = new BusWindow(host_, link_, clock_, &console_);
  return busWindow_;
}

void ToolCorner::showBusOverview() { showInFront(*busOverviewWindow()); }

}  // namespace kqt
