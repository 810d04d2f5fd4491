#include "ui/rtutest.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLocale>
#include <QScrollBar>
#include <QTabBar>

#include <exception>
#include <limits>
#include <stdexcept>
#include <vector>

#include "protocol/frames.h"
#include "ui/application.h"
#include "ui/caretrest.h"
#include "ui/fonts.h"
#include "ui/placement.h"
#include "ui/qtext.h"
#include "protocol/slaveaddress.h"
#include "ui/tablepicture.h"

namespace kqt {

TfrmRTUTest* frmRTUTest = nullptr;

namespace {

constexpr int kClientWidth = 626;
constexpr int kClientHeight = 674;
constexpr int kLeft = 213;
constexpr int kTop = 43;

const QColor kSilver(192, 192, 192);
const QColor kSettingsGroupColor(172, 196, 213);
const QColor kSkyBlue(166, 202, 240);
// The toolkit has no colour for an inactive title bar's gradient; this is its usual value.
const QColor kInactiveCaptionGradient(215, 228, 242);
const QColor kNavy(0, 0, 128);
const QColor kHeadingText(255, 255, 255);
const QColor kHeadingBackground(250, 150, 150);

// A group box's caption band and border, as the designer's group boxes leave room for them.
const QMargins kGroupBoxInsets(2, 21, 2, 2);

constexpr int kPollInterval = 200;
constexpr int kAutoReadInterval = 500;

void fillBackground(QWidget* widget, const QColor& color) {
  QPalette pal = widget->palette();
  pal.setColor(QPalette::Window, color);
  widget->setPalette(pal);
  widget->setAutoFillBackground(true);
}

QLabel* newLabel(const QString& caption, QWidget* parent, int x, int y) {
  auto* label = new QLabel(caption, parent);
  label->setTextFormat(Qt::PlainText);
  label->move(x, y);
  label->adjustSize();
  return label;
}

// An edit or list keeps the height its font gives it.
void placeField(QWidget* field, int x, int y, int width) {
  field->setGeometry(x, y, width, field->sizeHint().height());
}

QComboBox* newTextList(QWidget* parent, const QStringList& items, int current) {
  auto* box = new QComboBox(parent);
  box->setEditable(true);
  box->addItems(items);
  box->setCurrentIndex(current);
  // Typed text stays as typed: nothing is added to the list, and no completion from it, which
  // would turn "7E" into "7E1", "3" into "300" and "8n1" into "8N1".
  box->setInsertPolicy(QComboBox::NoInsert);
  box->setCompleter(nullptr);
  return box;
}

QString qNumber(int value) { return QString::number(value); }

}  // namespace

TfrmRTUTest::TfrmRTUTest(SerialLink& link, Clock& clock, MessagePump& pump, QWidget* parent)
    : QMainWindow(parent), XMODEM1(link), traffic_(link, *this, clock, pump), clock_(clock) {
  frmRTUTest = this;
  setWindowTitle(QStringLiteral("KQT5706 RTU串口测试 V1.3"));
  setFont(yaHeiFont());

  auto* central = new QWidget(this);
  fillBackground(central, kSilver);
  auto* dock = new DockLayout(central);
  setCentralWidget(central);

  buildSettingsStrip(central, *dock);
  buildMainArea(*dock);
  buildButtonPanel();
  buildInstrumentPanel();
  // While a tool has the port nothing the operator does here may send; while the loop check
  // holds it, the port and the unit stay the check's: neither reopened, changed nor lent.
  lending_ = std::make_unique<PortLending>(
      std::vector<QWidget*>{Panel1, TabSheet1, TabSheet2},
      std::vector<QWidget*>{CheckBox3, BitBtn1, Button3,   Button4,     Button5,     Button6,     Button7,
                            Button8,   Button9, Button10,  rockers_[0], rockers_[1], rockers_[2], rockers_[3],
                            Button1,   Button2, edmodaddr, Edit1,       ComboBox1,   ComboBox6});

  Timer1 = new QTimer(this);
  Timer1->setInterval(kPollInterval);
  Timer2 = new QTimer(this);
  Timer2->setInterval(kAutoReadInterval);

  wireEvents();
  buildDiagnostics(link, clock);
  caretRest_ = new CaretRest(this);

  move(kLeft, kTop);
  resize(kClientWidth, kClientHeight);

  FormCreate();
}

TfrmRTUTest::~TfrmRTUTest() {
  // A tool still running gives the port back while the window can still take it.
  toolCorner_->closeWindows();
  stopTimers();
  XMODEM1.setOnData({});
  try {
    if (XMODEM1.IsOpen()) XMODEM1.ClosePort();
  } catch (const std::exception&) {
    // Nothing is left to tell at this point.
  }
  if (frmRTUTest == this) frmRTUTest = nullptr;
}

void TfrmRTUTest::buildSettingsStrip(QWidget* central, DockLayout& dock) {
  Panel1 = new TPanel(central);
  dock.addDocked(Panel1, Dock::Top, 65);

  GroupBox3 = new QGroupBox(QStringLiteral("串口设置"), Panel1);
  GroupBox3->setFont(arialFont());
  fillBackground(GroupBox3, kSettingsGroupColor);
  Panel1->dock().addDocked(GroupBox3, Dock::Left, 424);

  // The fields keep the window's font; only the group and the open button name their own.
  Edit1 = new QLineEdit(QStringLiteral("COM1"), GroupBox3);
  Edit1->setFont(yaHeiFont());
  placeField(Edit1, 9, 25, 62);
  portCompleter_ = new PortCompleter(Edit1);
  Button1 = new QPushButton(QStringLiteral("打开串口"), GroupBox3);
  Button1->setFont(simSunFont());
  Button1->setGeometry(77, 23, 75, 25);
  ComboBox1 = newTextList(GroupBox3,
                          {"300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "28800", "38400", "57600",
                           "115200", "230400", "460800", "921600"},
                          5);
  ComboBox1->setFont(yaHeiFont());
  placeField(ComboBox1, 158, 25, 78);
  ComboBox6 =
      newTextList(GroupBox3, {"8N1", "8E1", "8O1", "7N1", "7E1", "7O1", "8N2", "8E2", "8O2", "7N2", "7E2", "7O2"}, 0);
  ComboBox6->setFont(yaHeiFont());
  placeField(ComboBox6, 254, 25, 59);

  GroupBox4 = new QGroupBox(QStringLiteral("MODBUS设置"), Panel1);
  Panel1->dock().addDocked(GroupBox4, Dock::Fill);
  edmodaddr = new QLineEdit(QStringLiteral("1"), GroupBox4);
  // The address conversion takes a text of any length; a field that cut a pasted text would
  // hand it a different address.
  edmodaddr->setMaxLength(std::numeric_limits<int>::max());
  placeField(edmodaddr, 80, 25, 41);
  Label2 = newLabel(QStringLiteral("子站地址 "), GroupBox4, 16, 0);
  Label2->move(16, 25 + (edmodaddr->height() - Label2->height()) / 2);
  Button2 = new QPushButton(QStringLiteral("确定"), GroupBox4);
  Button2->setGeometry(134, 23, 60, 25);
}

void TfrmRTUTest::buildMainArea(DockLayout& dock) {
  Panel2 = new TPanel(centralWidget());
  dock.addDocked(Panel2, Dock::Fill);

  PageControl1 = new QTabWidget(Panel2);
  TabSheet1 = new QWidget;
  TabSheet2 = new QWidget;
  PageControl1->addTab(TabSheet1, QStringLiteral("仪表面板"));
  PageControl1->addTab(TabSheet2, QStringLiteral("按钮面板"));
  PageControl1->setCurrentIndex(0);
  // Relays drive real loads: a tab change must not hand the keyboard focus to a rocker or a
  // relay button, where one press of Space would switch a relay.
  connect(PageControl1, &QTabWidget::currentChanged, this, &TfrmRTUTest::keepFocusOffTheNewTab);

  Memo1 = new LogPane(Panel2);
  StatusBar1 = new TStatusBar(Panel2);
  Splitter1 = new TSplitter(Panel2, Panel2->dock(), PageControl1, Memo1);

  Panel2->dock().addDocked(PageControl1, Dock::Top, 488);
  Panel2->dock().addDocked(Splitter1, Dock::Top, 2);
  Panel2->dock().addDocked(StatusBar1, Dock::Bottom, 19);
  Panel2->dock().addDocked(Memo1, Dock::Fill);

  // Over the strip of tab headers, right of the captions, so that it serves both tabs.
  CheckBox3 = new QCheckBox(QStringLiteral("自动读取"), Panel2);
  CheckBox3->setGeometry(160, 8, 97, 17);
  CheckBox3->raise();

  // The tools beyond the console's own controls sit in the tab strip's corner, clear of "自动读取".
  toolCorner_ = new ToolCorner(*PageControl1, *this, *this, *this, XMODEM1, clock_);
  cornerTools = toolCorner_->corner;
  loopCheckButton = toolCorner_->loopCheckButton;
  busOverviewButton = toolCorner_->busOverviewButton;
  findDeviceButton = toolCorner_->findDeviceButton;
}

void TfrmRTUTest::buildDiagnostics(SerialLink& link, Clock& clock) {
  diagnostics_ = new diag::Diagnostics(link, clock, this);
  fanOut_.first = diagnostics_;
  traffic_.setObserver(&fanOut_);
  toolCorner_->addDiagnostics(*diagnostics_);
  diagnosticsButton = toolCorner_->diagnosticsButton;
  connect(this, &TfrmRTUTest::openFailureChanged, diagnostics_, &diag::Diagnostics::setOpenFailure);
}

void TfrmRTUTest::buildButtonPanel() {
  auto* sheet = new DockLayout(TabSheet2);
  Panel3 = new TPanel(TabSheet2);
  sheet->addDocked(Panel3, Dock::Top, 480);

  GroupBox1 = new QGroupBox(QStringLiteral("RTU IO状态"), Panel3);
  fillBackground(GroupBox1, kSkyBlue);
  Panel3->dock().addDocked(GroupBox1, Dock::Left, 297);
  auto* channels = new DockLayout(GroupBox1, kGroupBoxInsets);

  Panel4 = new TPanel(GroupBox1);
  fillBackground(Panel4, kInactiveCaptionGradient);
  channels->addDocked(Panel4, Dock::Top, 34);
  Label1 = newLabel(QStringLiteral("读取所有通道状态        "), Panel4, 8, 8);
  BitBtn1 = new QPushButton(QIcon(tablePicture()), QStringLiteral("读取"), Panel4);
  BitBtn1->setIconSize(QSize(16, 16));
  BitBtn1->setGeometry(217, 6, 64, 25);

  ListView1 = createChannelList(GroupBox1);
  channels->addDocked(ListView1, Dock::Fill);

  GroupBox2 = new QGroupBox(QStringLiteral("RTU DO控制"), Panel3);
  fillBackground(GroupBox2, kSkyBlue);
  Panel3->dock().addDocked(GroupBox2, Dock::Fill);
  auto* relays = new DockLayout(GroupBox2, kGroupBoxInsets);

  const std::array<QPushButton**, 8> buttons{&Button3, &Button4, &Button5, &Button6,
                                             &Button7, &Button8, &Button9, &Button10};
  constexpr std::array<int, 4> kRowTops{56, 125, 194, 264};
  for (int relay = 1; relay <= 4; ++relay) {
    const int top = kRowTops[static_cast<std::size_t>(relay - 1)];
    QPushButton*& on = *buttons[static_cast<std::size_t>(2 * (relay - 1))];
    QPushButton*& off = *buttons[static_cast<std::size_t>(2 * (relay - 1) + 1)];
    on = new QPushButton(QStringLiteral("继电器%1开").arg(relay), GroupBox2);
    on->setGeometry(56, top, 75, 25);
    off = new QPushButton(QStringLiteral("继电器%1关").arg(relay), GroupBox2);
    off->setGeometry(176, top, 75, 25);
  }

  // The data-centre panel exists but nothing ever shows it.
  RadioGroup1 = new QGroupBox(QStringLiteral("向数据中心发送"), GroupBox2);
  RadioGroup1->hide();
  relays->addDocked(RadioGroup1, Dock::Bottom, 148);
  Edit2 = new QLineEdit(GroupBox2);
  placeField(Edit2, 32, 360, 265);
  Edit2->hide();
  Button11 = new QPushButton(QStringLiteral("发送"), GroupBox2);
  Button11->setGeometry(224, 408, 75, 25);
  Button11->hide();
}

void TfrmRTUTest::buildInstrumentPanel() {
  GroupBox5 = new QGroupBox(QStringLiteral("开关量输出控制"), TabSheet1);
  GroupBox5->setGeometry(0, 8, 305, 177);
  fillBackground(GroupBox5, QApplication::palette().color(QPalette::Button));
  constexpr std::array<int, 4> kRockerLefts{32, 93, 154, 216};
  const std::array<QLabel**, 4> rockerLabels{&Label3, &Label4, &Label5, &Label6};
  for (std::size_t i = 0; i < 4; ++i) {
    auto* rocker = new TiSwitchRocker(GroupBox5);
    // Setting up the switches is not an operator's change: no events while building.
    rocker->setLoading(true);
    rocker->setGeometry(kRockerLefts[i], 32, 33, 73);
    rocker->setIndicatorActiveColor(QColor(0, 255, 0));
    rocker->setActive(false);
    rocker->setFocusPolicy(Qt::StrongFocus);
    rocker->setLoading(false);
    rockers_[i] = rocker;
    *rockerLabels[i] = newLabel(QStringLiteral("DO%1").arg(i + 1), GroupBox5, kRockerLefts[i], 120);
  }
  iSwitchRocker1 = rockers_[0];
  iSwitchRocker2 = rockers_[1];
  iSwitchRocker3 = rockers_[2];
  iSwitchRocker4 = rockers_[3];

  GroupBox6 = new QGroupBox(QStringLiteral("开关量输入显示"), TabSheet1);
  GroupBox6->setGeometry(304, 9, 313, 176);
  fillBackground(GroupBox6, QApplication::palette().color(QPalette::Button));
  constexpr std::array<int, 4> kLedLefts{38, 95, 154, 217};
  constexpr std::array<int, 4> kLedLabelLefts{42, 103, 164, 226};
  const std::array<const char*, 4> kLedCaptions{"DI0 ", "DI1", "DI2", "DI3"};
  const std::array<QLabel**, 4> ledLabels{&Label7, &Label8, &Label9, &Label10};
  for (std::size_t i = 0; i < 4; ++i) {
    auto* led = new TiLedRound(GroupBox6);
    led->setGeometry(kLedLefts[i], 62, 35, 35);
    led->setActiveColor(QColor(0, 255, 0));
    led->setActive(false);
    leds_[i] = led;
    *ledLabels[i] = newLabel(QString::fromUtf8(kLedCaptions[i]), GroupBox6, kLedLabelLefts[i], 120);
  }
  iLedRound1 = leds_[0];
  iLedRound2 = leds_[1];
  iLedRound3 = leds_[2];
  iLedRound4 = leds_[3];

  struct GaugePlace {
    QPoint gauge;
    int height;
    const char* caption;
    QPoint captionAt;
    QPoint valueAt;
  };
  const std::array<GaugePlace, 8> places{{
      {{24, 188}, 97, "AIN0 ", {81, 277}, {75, 294}},
      {{168, 184}, 102, "AIN1", {226, 277}, {219, 294}},
      {{312, 184}, 102, "AIN2 ", {371, 277}, {369, 294}},
      {{456, 184}, 102, "AIN3", {516, 277}, {513, 294}},
      {{26, 314}, 102, "AIN4", {82, 406}, {79, 422}},
      {{168, 314}, 102, "AIN5", {227, 406}, {223, 422}},
      {{312, 314}, 102, "AIN6", {372, 406}, {369, 422}},
      {{456, 314}, 102, "AIN7", {517, 406}, {513, 422}},
  }};
  for (std::size_t i = 0; i < places.size(); ++i) {
    auto* gauge = new TiAngularGauge(TabSheet1);
    gauge->setGeometry(QRect(places[i].gauge, QSize(150, places[i].height)));
    gauge->setPositionMin(0);
    gauge->setPositionMax(20);
    gauge->setPosition(0);
    gauges_[i] = gauge;
  }
  iAngularGauge1 = gauges_[0];
  iAngularGauge2 = gauges_[1];
  iAngularGauge3 = gauges_[2];
  iAngularGauge4 = gauges_[3];
  iAngularGauge5 = gauges_[4];
  iAngularGauge6 = gauges_[5];
  iAngularGauge7 = gauges_[6];
  iAngularGauge8 = gauges_[7];
  iAngularGauge1->setTickMinorCount(3);
  iAngularGauge1->setTickMajorLength(8);
  iAngularGauge1->setTickMinorLength(4);

  // Labels after the gauges: they stand over the lower edge of the gauges' boxes.
  const std::array<QLabel**, 8> captions{&Label11, &Label12, &Label13, &Label14,
                                         &Label15, &Label16, &Label17, &Label18};
  const std::array<QLabel**, 8> values{&Label19, &Label20, &Label21, &Label22, &Label23, &Label24, &Label25, &Label26};
  for (std::size_t i = 0; i < places.size(); ++i) {
    *captions[i] =
        newLabel(QString::fromUtf8(places[i].caption), TabSheet1, places[i].captionAt.x(), places[i].captionAt.y());
    auto* value = new ValueLabel(TabSheet1);
    value->setFont(yaHeiFont());
    QPalette pal = value->palette();
    pal.setColor(QPalette::WindowText, kNavy);
    value->setPalette(pal);
    value->setText(QStringLiteral("0.0mA"));
    value->move(places[i].valueAt);
    value->adjustSize();
    *values[i] = value;
    valueLabels_[i] = value;
  }
}

template <typename Handler>
void TfrmRTUTest::runHandler(const Handler& handler) {
  // Errors end the handler here, in our own code: Qt's widget and event code is not built to
  // be unwound through. A rocker's relay command started by the decoder hands its error back to
  // the decoder, which stops where it is; handlers nested in its pause do not.
  const bool handBack = handErrorsToDecoder_;
  handErrorsToDecoder_ = false;
  // A relay frame the handler sends is a write-back exactly when the decoder turned the rocker.
  const RelayOrigin origin = handBack ? RelayOrigin::WriteBack : RelayOrigin::Operator;
  ++handlerDepth_;
  try {
    handler(origin);
  } catch (const std::exception& error) {
    --handlerDepth_;
    if (handBack) throw;
    reportError(toQString(error.what()));
    return;
  } catch (...) {
    --handlerDepth_;
    if (handBack) throw;
    reportError(QString::fromLatin1(kUnknownErrorText));
    return;
  }
  --handlerDepth_;
}

void TfrmRTUTest::reportError(const QString& message) {
  if (TApplication* app = TApplication::instance()) {
    app->ShowException(message);
  } else {
    throw std::runtime_error(message.toStdString());
  }
}

void TfrmRTUTest::wireEvents() {
  const auto bind = [this](auto* sender, auto signal, void (TfrmRTUTest::*handler)()) {
    connect(sender, signal, this,
            [this, handler] { runHandler([this, handler](RelayOrigin) { (this->*handler)(); }); });
  };
  bind(Button1, &QPushButton::clicked, &TfrmRTUTest::Button1Click);
  bind(Button2, &QPushButton::clicked, &TfrmRTUTest::Button2Click);
  bind(BitBtn1, &QPushButton::clicked, &TfrmRTUTest::BitBtn1Click);
  bind(Button3, &QPushButton::clicked, &TfrmRTUTest::Button3Click);
  bind(Button4, &QPushButton::clicked, &TfrmRTUTest::Button4Click);
  bind(Button5, &QPushButton::clicked, &TfrmRTUTest::Button5Click);
  bind(Button6, &QPushButton::clicked, &TfrmRTUTest::Button6Click);
  bind(Button7, &QPushButton::clicked, &TfrmRTUTest::Button7Click);
  bind(Button8, &QPushButton::clicked, &TfrmRTUTest::Button8Click);
  bind(Button9, &QPushButton::clicked, &TfrmRTUTest::Button9Click);
  bind(Button10, &QPushButton::clicked, &TfrmRTUTest::Button10Click);
  bind(Button11, &QPushButton::clicked, &TfrmRTUTest::Button11Click);
  // A rocker's handler learns whether the decoder turned it: its relay frame is then a write-back.
  for (int rocker = 1; rocker <= 4; ++rocker) {
    connect(rockers_[static_cast<std::size_t>(rocker - 1)], &TiSwitchRocker::OnChange, this,
            [this, rocker] { runHandler([this, rocker](RelayOrigin origin) { rockerChange(rocker, origin); }); });
  }
  ListView1->setItemDelegate(new CustomDrawDelegate(
      [this](int row, RowLook& look) { ListView1AdvancedCustomDrawItem(row, look); }, ListView1));
  bind(Timer1, &QTimer::timeout, &TfrmRTUTest::Timer1Timer);
  bind(Timer2, &QTimer::timeout, &TfrmRTUTest::Timer2Timer);
  XMODEM1.setOnData([this](int count) { XMODEM1Data(count); });
}

void TfrmRTUTest::FormCreate() {
  traffic_.WorkMode = -1;
  SlaveAddress = 1;

  appendListRow(*ListView1, QString(), QStringLiteral("AIN通道状态"));
  ListView1->setFont(font());
  ListView1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  ListView1->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 2);
  for (int i = 0; i <= 7; ++i) appendListRow(*ListView1, QStringLiteral("AIN") + qNumber(i));
  appendListRow(*ListView1, QString(), QStringLiteral("DIN通道状态"));
  for (int i = 0; i <= 3; ++i) appendListRow(*ListView1, QStringLiteral("DI") + qNumber(i));
  appendListRow(*ListView1, QString(), QStringLiteral("DO通道状态"));
  for (int i = 1; i <= 4; ++i) appendListRow(*ListView1, QStringLiteral("DO") + qNumber(i));
}

void TfrmRTUTest::Button1Click() {
  if (portLent() || operatorSendsHeld()) return;  // the loop check holds the port it runs on
  // A press that waited in the pause of a running open sequence (a burst of clicks, a held key)
  // is dropped: run inside that pause, each would open again and pause again, one level deeper
  // each time, until the stack gave out.
  if (openSequenceRunning_) return;
  openSequenceRunning_ = true;
  const struct Done {
    bool& running;
    ~Done() { running = false; }
  } done{openSequenceRunning_};
  traffic_.openPort(toStdString(Edit1->text()), toStdString(ComboBox1->currentText()),
                    toStdString(ComboBox6->currentText()));
  if (!XMODEM1.IsOpen()) stopTimers();
  showOpenFailure();
  showUnitState();
}

void TfrmRTUTest::Button2Click() {
  if (operatorSendsHeld()) return;  // the loop check holds the unit it runs on
  // A text that is no address is ignored without a word; the field keeps what was typed.
  if (const auto address = parseSlaveAddress(toStdString(edmodaddr->text()))) {
    SlaveAddress = *address;
  }
}

void TfrmRTUTest::BitBtn1Click() {
  if (portLent()) return;  // the scan's probes alone go out meanwhile
  traffic_.SendFrame(BuildReadAllRequest(SlaveAddress));
}

void TfrmRTUTest::relayCommand(int relay, bool on, RelayOrigin origin) {
  if (portLent()) return;
  traffic_.EnterModbusMode();
  // Those who watch the traffic learn whose command the frame is. The address is read after the
  // switch: its pause may have let "确定" change it.
  fanOut_.relayCommandComing(origin);
  traffic_.SendFrame(BuildRelayWriteRequest(SlaveAddress, relay, on));
}

void TfrmRTUTest::Button3Click() { relayCommand(1, true); }
void TfrmRTUTest::Button4Click() { relayCommand(1, false); }
void TfrmRTUTest::Button5Click() { relayCommand(2, true); }
void TfrmRTUTest::Button6Click() { relayCommand(2, false); }
void TfrmRTUTest::Button7Click() { relayCommand(3, true); }
void TfrmRTUTest::Button8Click() { relayCommand(3, false); }
void TfrmRTUTest::Button9Click() { relayCommand(4, true); }
void TfrmRTUTest::Button10Click() { relayCommand(4, false); }

void TfrmRTUTest::Button11Click() {
  if (portLent()) return;
  traffic_.EnterDataCenterMode();
  traffic_.SendFrame(toLocal8BitBytes(Edit2->text()));
}

void TfrmRTUTest::iSwitchRocker1Change() { rockerChange(1, RelayOrigin::Operator); }
void TfrmRTUTest::iSwitchRocker2Change() { rockerChange(2, RelayOrigin::Operator); }
void TfrmRTUTest::iSwitchRocker3Change() { rockerChange(3, RelayOrigin::Operator); }
void TfrmRTUTest::iSwitchRocker4Change() { rockerChange(4, RelayOrigin::Operator); }

void TfrmRTUTest::rockerChange(int rocker, RelayOrigin origin) {
  if (operatorSendsHeld()) return;
  relayCommand(rocker, rockers_.at(static_cast<std::size_t>(rocker - 1))->Active(), origin);
}

void TfrmRTUTest::ListView1AdvancedCustomDrawItem(int Item, RowLook& Canvas) {
  // Heading rows are the ones without a channel name.
  const QTableWidgetItem* name = ListView1->item(Item, kNameColumn);
  if (name == nullptr || !name->text().isEmpty()) return;
  Canvas.textColor = kHeadingText;
  Canvas.bold = true;
  Canvas.background = kHeadingBackground;
}

void TfrmRTUTest::Timer1Timer() {
  // While the scan has the port, its answers are the scan's: none is decoded here.
  if (portLent()) return;
  if (!XMODEM1.IsOpen()) {
    stopTimers();
    return;
  }
  traffic_.receivePoll();
  showUnitState();
}

void TfrmRTUTest::Timer2Timer() {
  if (portLent()) return;
  if (!XMODEM1.IsOpen()) {
    stopTimers();
    return;
  }
  if (operatorSendsHeld()) return;
  if (CheckBox3->isChecked()) BitBtn1Click();
}

// Each start begins a full period: the first poll comes 200 ms after it, the first automatic
// read 500 ms after it. The intervals stay as set.
void TfrmRTUTest::startTimers() {
  Timer1->start();
  Timer2->start();
}

// With the port closed nothing is polled or read: the window's thread sleeps until the operator
// acts.
void TfrmRTUTest::stopTimers() {
  Timer1->stop();
  Timer2->stop();
  showUnitState();
}

void TfrmRTUTest::showUnitState() {
  // Between the model's events only the answer timeout can change the state: the poll's tick
  // looks at it, and sends nothing for it.
  diag::DiagnosticsModel& model = diagnostics_->model();
  model.checkTimeout();
  // The look follows the model's revision, the port and the loan: a tick that changed none of
  // them builds no text.
  const UnitStateKey key{model.revision(), XMODEM1.IsOpen(), portLent()};
  if (key == shownUnitStateKey_) return;
  shownUnitStateKey_ = key;
  const diag::StatusPanelLook look = portLent() ? diag::StatusPanelLook{} : diag::statusPanelLook(model);
  TStatusPanel* panel = StatusBar1->panel(0);
  panel->setPanelText(look.text);
  // The tool tip alone (the time of the last answer) repaints nothing; the colour only when it changes.
  if (panel->toolTip() != look.toolTip) panel->setToolTip(look.toolTip);
  // An empty panel is the bar's own, as before any state was known.
  const bool filled = !look.text.isEmpty();
  if (filled && panel->palette().color(QPalette::Window) != look.color) {
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, look.color);
    panel->setPalette(pal);
  }
  if (panel->autoFillBackground() != filled) {
    panel->setAutoFillBackground(filled);
    panel->update();
  }
}

// Reception is polled by Timer1. Those who watch the traffic learn from the notice of arriving
// bytes when an answer began. On a serial port the notice reads nothing; over a network link the
// whole frames that have come are taken at once, so an answer delayed on the way is still the
// read's it answers, not the next one's. While a tool has the port, what comes is the tool's.
void TfrmRTUTest::XMODEM1Data(int) {
  traffic_.bytesArrived();
  if (XMODEM1.Framing() == AnswerFraming::ByPause || portLent()) return;
  runHandler([this](RelayOrigin) { traffic_.takeArrivedFrames(); });
}

void TfrmRTUTest::appendLog(const std::string& line) { Memo1->appendLine(line); }

void TfrmRTUTest::setStatusText(const std::string& text) {
  // One line: a newline in a typed text would hide what follows it.
  StatusBar1->setPanelText(1, withControlsShown(toQString(text)));
}

void TfrmRTUTest::keepFocusOffTheNewTab() {
  // The tab control moves the focus from the page it hides onto the page it shows. Focus
  // outside the pages stays where it is.
  QWidget* focused = focusWidget();
  QWidget* page = PageControl1->currentWidget();
  if (focused != nullptr && page != nullptr && (focused == page || page->isAncestorOf(focused))) {
    PageControl1->tabBar()->setFocus(Qt::TabFocusReason);
  }
}

void TfrmRTUTest::decode(const Bytes& data) {
  const NumberFormat format{toStdString(QLocale::system().decimalPoint())};
  DecodeChannelStatus(data, SlaveAddress, *this, format);
}

void TfrmRTUTest::setListCell(int row, const std::string& text) {
  if (QTableWidgetItem* cell = ListView1->item(row, kDataColumn)) cell->setText(toQString(text));
}

void TfrmRTUTest::setGaugePosition(int gauge, double position) {
  gauges_.at(static_cast<std::size_t>(gauge - 1))->setPosition(position);
}

double TfrmRTUTest::gaugePosition(int gauge) const {
  return gauges_.at(static_cast<std::size_t>(gauge - 1))->Position();
}

void TfrmRTUTest::setValueLabel(int gauge, const std::string& text) {
  valueLabels_.at(static_cast<std::size_t>(gauge - 1))->setValueText(toQString(text));
}

void TfrmRTUTest::setLed(int led, bool active) { leds_.at(static_cast<std::size_t>(led - 1))->setActive(active); }

void TfrmRTUTest::setRocker(int rocker, bool active) {
  handErrorsToDecoder_ = true;  // taken by the change handler, if the rocker changes
  try {
    rockers_.at(static_cast<std::size_t>(rocker - 1))->setActive(active);
  } catch (...) {
    handErrorsToDecoder_ = false;
    throw;
  }
  handErrorsToDecoder_ = false;
}

void TfrmRTUTest::showOpenFailure() {
  const QString reason = toQString(traffic_.openFailure());
  StatusBar1->panel(1)->setToolTip(reason);
  emit openFailureChanged(reason);
}

QString TfrmRTUTest::openFailureReason() const { return StatusBar1->panel(1)->toolTip(); }

std::string TfrmRTUTest::portHolder() const { return lending_->refusal(); }

bool TfrmRTUTest::lendPort(const std::string& tool) {
  if (handlerDepth_ > 0 || !lending_->lend(tool)) return false;
  diagnostics_->model().setPortLent(true);
  // The port is the tool's: the console neither polls nor reads until it comes back.
  stopTimers();
  setStatusText(portLentText(tool));
  StatusBar1->panel(1)->setToolTip(QString());
  return true;
}

void TfrmRTUTest::returnPort(const std::string& statusText) {
  // The tool closed the port: no working mode has been commanded on it since.
  traffic_.WorkMode = -1;
  lending_->giveBack();
  diagnostics_->model().setPortLent(false);
  setStatusText(statusText);
  if (XMODEM1.IsOpen()) startTimers();
  showUnitState();
}

PortTexts TfrmRTUTest::portTexts() const {
  return {toStdString(Edit1->text()), toStdString(ComboBox1->currentText()), toStdString(ComboBox6->currentText())};
}

void TfrmRTUTest::useFoundUnit(const std::string& port, const std::string& rate, const std::string& format,
                               int address) {
  if (operatorSendsHeld()) return;
  Edit1->setText(toQString(port));
  ComboBox1->setCurrentText(toQString(rate));
  ComboBox6->setCurrentText(toQString(format));
  edmodaddr->setText(QString::number(address));
  Button2->click();
}

void TfrmRTUTest::setPortName(const std::string& port) {
  if (!portLent() && !operatorSendsHeld()) Edit1->setText(toQString(port));
}

void TfrmRTUTest::setBusLineTexts(const std::string& rate, const std::string& format) {
  ComboBox1->setCurrentText(toQString(rate));
  ComboBox6->setCurrentText(toQString(format));
}

void TfrmRTUTest::viewBusUnit(int address) {
  if (operatorSendsHeld()) return;
  edmodaddr->setText(QString::number(address));
  Button2->click();
  Button1->click();
}

bool TfrmRTUTest::portIsOpen() const { return XMODEM1.IsOpen(); }

std::string TfrmRTUTest::portName() const { return XMODEM1.DeviceName(); }

std::string TfrmRTUTest::portSettings() const { return appliedSettingsText(traffic_.lineSettings()); }

void TfrmRTUTest::holdOperatorSends(bool held) {
  // The rockers keep showing what the unit reports; their changes send nothing meanwhile.
  lending_->hold(kLoopCheckTool, held);
}

}  // namespace kqt
