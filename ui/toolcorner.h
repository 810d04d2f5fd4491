#pragma once

#include <QObject>
#include <QTabWidget>
#include <QToolButton>
#include <QWidget>

#include "link/seriallink.h"
#include "link/traffic.h"
#include "ui/toolhost.h"

namespace kqt {

class ScanWindow;
class BusWindow;
namespace loop {
class LoopCheckHost;
class LoopCheckWindow;
}  // namespace loop
namespace diag {
class Diagnostics;
}

// The tools beyond the console's own controls: their buttons in the tab strip's top-right corner
// ("回路测试", "总线总览", "查找设备", then "诊断" at the right end), F11 and F12, and their windows,
// each made when first asked for, with the console as their parent.
class ToolCorner : public QObject {
  Q_OBJECT

 public:
  // Puts the corner into `tabs`, and F11 onto `console`. The hosts, link and clock must outlive
  // the corner.
  ToolCorner(QTabWidget& tabs, QWidget& console, ToolHost& host, loop::LoopCheckHost& loopHost, SerialLink& link,
             Clock& clock);
  ~ToolCorner() override;

  ToolCorner(const ToolCorner&) = delete;
  ToolCorner& operator=(const ToolCorner&) = delete;

  // "诊断" at the right end, and F12: the diagnostics' window.
  void addDiagnostics(diag::Diagnostics& diagnostics);

  // The tools' windows go, while the console can still take its port back: a scan or an
  // overview still running gives it back, a loop check still running gives the held controls
  // back and stops watching.
  void closeWindows();

  QWidget* corner;
  QToolButton* loopCheckButton;
  QToolButton* busOverviewButton;
  QToolButton* findDeviceButton;
  QToolButton* diagnosticsButton = nullptr;

  ScanWindow* findDeviceWindow();
  void showFindDevice();
  loop::LoopCheckWindow* loopCheckWindow();
  void showLoopCheck();
  BusWindow* busOverviewWindow();
  void showBusOverview();

 private:
  QWidget& console_;
  ToolHost& host_;
  loop::LoopCheckHost& loopHost_;
  SerialLink& link_;
  Clock& clock_;
  ScanWindow* scanWindow_ = nullptr;
  loop::LoopCheckWindow* loopCheckWindow_ = nullptr;
  BusWindow* busWindow_ = nullptr;
};

}  // namespace kqt
