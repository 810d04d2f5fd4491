#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "link/seriallink.h"
#include "link/traffic.h"
#include "protocol/decoder.h"
#include "ui/channellist.h"
#include "ui/diagnostics/diagnostics.h"
#include "ui/diagnostics/look.h"
#include "ui/docking.h"
#include "ui/instruments/angulargauge.h"
#include "ui/instruments/ledround.h"
#include "ui/instruments/switchrocker.h"
#include "ui/instruments/valuelabel.h"
#include "ui/portcompleter.h"
#include "ui/portloan.h"
#include "ui/log/logpane.h"
#include "ui/loopcheck/loopcheckhost.h"
#include "ui/trafficfanout.h"
#include "ui/statusbar.h"
#include "ui/toolcorner.h"
#include "ui/toolhost.h"

namespace kqt {

// The console's one window: serial and Modbus settings at the top, the instrument panel and the
// button panel on two tabs, the auto-read box, the operation log and the port status bar.
//
// Of the console's two state variables, SlaveAddress is a member here and WorkMode lives in the
// traffic routines (traffic().WorkMode); the window is their only owner.
class CaretRest;
class ScanWindow;
namespace loop {
class LoopCheckWindow;
}
class BusWindow;

class TfrmRTUTest : public QMainWindow,
                    public ChannelOutput,
                    public TrafficView,
                    public ToolHost,
                    public loop::LoopCheckHost {
  Q_OBJECT

 public:
  // The link, clock and pump must outlive the window. Builds every control with its design
  // values and runs FormCreate. Both timers wait for the port to open.
  TfrmRTUTest(SerialLink& link, Clock& clock, MessagePump& pump, QWidget* parent = nullptr);
  // Closes the port if it is still open.
  ~TfrmRTUTest() override;

  TfrmRTUTest(const TfrmRTUTest&) = delete;
  TfrmRTUTest& operator=(const TfrmRTUTest&) = delete;

  // Settings strip.
  TPanel* Panel1;
  QGroupBox* GroupBox3;
  QLineEdit* Edit1;
  QPushButton* Button1;
  QComboBox* ComboBox1;
  QComboBox* ComboBox6;
  QGroupBox* GroupBox4;
  QLabel* Label2;
  QLineEdit* edmodaddr;
  QPushButton* Button2;

  // Main area.
  TPanel* Panel2;
  QTabWidget* PageControl1;
  QWidget* TabSheet1;
  QWidget* TabSheet2;
  QCheckBox* CheckBox3;
  TSplitter* Splitter1;
  LogPane* Memo1;
  TStatusBar* StatusBar1;

  // Button panel.
  TPanel* Panel3;
  QGroupBox* GroupBox1;
  TPanel* Panel4;
  QLabel* Label1;
  QPushButton* BitBtn1;
  QTableWidget* ListView1;
  QGroupBox* GroupBox2;
  QPushButton* Button3;
  QPushButton* Button4;
  QPushButton* Button5;
  QPushButton* Button6;
  QPushButton* Button7;
  QPushButton* Button8;
  QPushButton* Button9;
  QPushButton* Button10;
  QGroupBox* RadioGroup1;
  QLineEdit* Edit2;
  QPushButton* Button11;

  // Instrument panel.
  QGroupBox* GroupBox5;
  QGroupBox* GroupBox6;
  TiSwitchRocker* iSwitchRocker1;
  TiSwitchRocker* iSwitchRocker2;
  TiSwitchRocker* iSwitchRocker3;
  TiSwitchRocker* iSwitchRocker4;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  QLabel* Label6;
  TiLedRound* iLedRound1;
  TiLedRound* iLedRound2;
  TiLedRound* iLedRound3;
  TiLedRound* iLedRound4;
  QLabel* Label7;
  QLabel* Label8;
  QLabel* Label9;
  QLabel* Label10;
  TiAngularGauge* iAngularGauge1;
  TiAngularGauge* iAngularGauge2;
  TiAngularGauge* iAngularGauge3;
  TiAngularGauge* iAngularGauge4;
  TiAngularGauge* iAngularGauge5;
  TiAngularGauge* iAngularGauge6;
  TiAngularGauge* iAngularGauge7;
  TiAngularGauge* iAngularGauge8;
  QLabel* Label11;
  QLabel* Label12;
  QLabel* Label13;
  QLabel* Label14;
  QLabel* Label15;
  QLabel* Label16;
  QLabel* Label17;
  QLabel* Label18;
  QLabel* Label19;
  QLabel* Label20;
  QLabel* Label21;
  QLabel* Label22;
  QLabel* Label23;
  QLabel* Label24;
  QLabel* Label25;
  QLabel* Label26;

  // Components without a shape. The receive poll (Timer1, 200 ms) and the automatic read
  // (Timer2, 500 ms) run while the console has its port open: from the moment the open sequence
  // has opened it until a press of "打开串口" leaves it closed, a tick finds it closed (the device
  // was lost) or a tool borrows it.
  QTimer* Timer1;
  QTimer* Timer2;
  SerialLink& XMODEM1;

  // The Modbus slave address; frames carry its low 8 bits. Written only by Button2Click.
  std::int32_t SlaveAddress = 1;

  [[nodiscard]] Traffic& traffic() noexcept { return traffic_; }

  // The list of ports under Edit1.
  [[nodiscard]] PortCompleter* portCompleter() const noexcept { return portCompleter_; }
  [[nodiscard]] CaretRest& caretRest() const noexcept { return *caretRest_; }

  // The tab strip's top-right corner: "回路测试", "总线总览", "查找设备", then "诊断" at the right end;
  // the tools' windows are made when first asked for.
  [[nodiscard]] ToolCorner& toolCorner() const noexcept { return *toolCorner_; }
  QWidget* cornerTools;
  QToolButton* findDeviceButton;
  QToolButton* loopCheckButton;
  QToolButton* busOverviewButton;  // and F11
  ScanWindow* findDeviceWindow() { return toolCorner_->findDeviceWindow(); }
  void showFindDevice() { toolCorner_->showFindDevice(); }
  loop::LoopCheckWindow* loopCheckWindow() { return toolCorner_->loopCheckWindow(); }
  void showLoopCheck() { toolCorner_->showLoopCheck(); }
  BusWindow* busOverviewWindow() { return toolCorner_->busOverviewWindow(); }
  void showBusOverview() { toolCorner_->showBusOverview(); }

  // The loop check's way into the console.
  [[nodiscard]] bool portIsOpen() const override;
  [[nodiscard]] std::int32_t unitAddress() const override { return SlaveAddress; }
  [[nodiscard]] std::string portName() const override;
  [[nodiscard]] std::string portSettings() const override;
  void readAllChannels() override { BitBtn1Click(); }
  void commandRelay(int relay, bool on) override { relayCommand(relay, on); }
  void watchTraffic(TrafficObserver* watcher) override { fanOut_.second = watcher; }
  void holdOperatorSends(bool held) override;
  [[nodiscard]] bool operatorSendsHeld() const noexcept { return lending_->held(); }
  [[nodiscard]] Clock& clock() override { return clock_; }

  // Why the latest opening failed (the port status panel's tool tip); empty after a success.
  [[nodiscard]] QString openFailureReason() const;

  // A tool has the port: the console's reads and receive poll pause.
  [[nodiscard]] bool portLent() const noexcept { return lending_->lent(); }

  // The device scan's and the bus overview's way into the console.
  bool lendPort(const std::string& tool) override;
  // The port lent as "查找设备" borrows it.
  bool lendPort() { return lendPort(kFindDeviceTool); }
  [[nodiscard]] std::string portHolder() const override;
  void returnPort(const std::string& statusText) override;
  [[nodiscard]] PortTexts portTexts() const override;
  void useFoundUnit(const std::string& port, const std::string& rate, const std::string& format, int address) override;
  void setPortName(const std::string& port) override;
  void setBusLineTexts(const std::string& rate, const std::string& format) override;
  void viewBusUnit(int address) override;

 signals:
  // After each press of "打开串口": why it failed, or empty when it opened.
  void openFailureChanged(const QString& reason);

 public:
  // "诊断" in the tab strip's corner (and F12) opens the diagnostics window; it watches the
  // traffic from the start and sends nothing.
  QToolButton* diagnosticsButton = nullptr;
  [[nodiscard]] diag::Diagnostics& diagnostics() noexcept { return *diagnostics_; }

  // Event handlers, bound in the constructor.
  void FormCreate();
  void Button1Click();
  void Button2Click();
  void BitBtn1Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void Button6Click();
  void Button7Click();
  void Button8Click();
  void Button9Click();
  void Button10Click();
  void Button11Click();
  void iSwitchRocker1Change();
  void iSwitchRocker2Change();
  void iSwitchRocker3Change();
  void iSwitchRocker4Change();
  void ListView1AdvancedCustomDrawItem(int Item, RowLook& Canvas);
  void Timer1Timer();
  void Timer2Timer();
  void XMODEM1Data(int count);

  // The log, the status panel and the decoder's way into the controls.
  void appendLog(const std::string& line) override;
  void setStatusText(const std::string& text) override;
  void decode(const Bytes& data) override;
  [[nodiscard]] std::int32_t slaveAddress() const override { return SlaveAddress; }
  void portOpened() override { startTimers(); }
  void setListCell(int row, const std::string& text) override;
  void setGaugePosition(int gauge, double position) override;
  [[nodiscard]] double gaugePosition(int gauge) const override;
  void setValueLabel(int gauge, const std::string& text) override;
  void setLed(int led, bool active) override;
  void setRocker(int rocker, bool active) override;

 private:
  void buildSettingsStrip(QWidget* central, DockLayout& dock);
  void buildMainArea(DockLayout& dock);
  void buildButtonPanel();
  void buildInstrumentPanel();
  void wireEvents();
  void buildDiagnostics(SerialLink& link, Clock& clock);
  // Runs one event handler, handler(origin), where `origin` says whether the decoder turned the
  // rocker it handles; an error it raises goes to the error box from here.
  template <typename Handler>
  void runHandler(const Handler& handler);
  void reportError(const QString& message);
  void relayCommand(int relay, bool on, RelayOrigin origin = RelayOrigin::Operator);
  // A rocker's change: its relay switched as the rocker now shows.
  void rockerChange(int rocker, RelayOrigin origin);
  // After a tab change: the focus goes to the tab bar rather than into the page just shown.
  void keepFocusOffTheNewTab();

  void showOpenFailure();
  // The status bar's first panel: the unit's state as the diagnostics see it, empty while the
  // console has no port open. Only a change touches the panel.
  void showUnitState();
  void startTimers();
  void stopTimers();

  Traffic traffic_;
  Clock& clock_;
  PortCompleter* portCompleter_;
  CaretRest* caretRest_;
  ToolCorner* toolCorner_ = nullptr;
  TrafficFanOut fanOut_;
  // Whether a tool has the port (lent) or the loop check holds it, and what is greyed meanwhile.
  std::unique_ptr<PortLending> lending_;
  int handlerDepth_ = 0;  // event handlers running, nested ones included
  diag::Diagnostics* diagnostics_;
  struct UnitStateKey {
    std::uint64_t revision = ~std::uint64_t{0};
    bool open = false;
    bool lent = false;
    bool operator==(const UnitStateKey& other) const noexcept {
      return revision == other.revision && open == other.open && lent == other.lent;
    }
  };
  UnitStateKey shownUnitStateKey_;    // what the first panel was last shown for
  bool handErrorsToDecoder_ = false;  // set while the decoder turns a rocker
  bool openSequenceRunning_ = false;  // set while Button1Click runs
  std::array<TiAngularGauge*, 8> gauges_{};
  std::array<ValueLabel*, 8> valueLabels_{};
  std::array<TiLedRound*, 4> leds_{};
  std::array<TiSwitchRocker*, 4> rockers_{};
};

// The single main window, set while it exists.
extern TfrmRTUTest* frmRTUTest;

}  // namespace kqt
