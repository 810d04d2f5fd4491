#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include <array>

namespace kqt {

// One sunken panel of the status bar. Its text stays whole (text()); where the panel is too
// narrow for it, it is shown shortened in the middle, and its tool tip begins with the whole text.
class TStatusPanel : public QLabel {
  Q_OBJECT

 public:
  explicit TStatusPanel(QWidget* parent);

  void setPanelText(const QString& text);
  // What the panel shows: the text, or the text shortened to the panel's width with "…".
  [[nodiscard]] QString shownText() const { return elided_.isNull() ? text() : elided_; }
  // What resting the mouse on the panel shows: the whole text first when it is shortened, then
  // the tool tip.
  [[nodiscard]] QString shownToolTip() const;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fitText();

  QString elided_;  // null while the whole text fits
};

// A status bar of two sunken panels: the first 100 pixels wide, the second from pixel 100 to the
// right end of the bar.
class TStatusBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPanelCount = 2;
  static constexpr int kFirstPanelWidth = 100;

  explicit TStatusBar(QWidget* parent);

  [[nodiscard]] QString panelText(int index) const;
  void setPanelText(int index, const QString& text);
  [[nodiscard]] TStatusPanel* panel(int index) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::array<TStatusPanel*, kPanelCount> panels_{};
};

}  // namespace kqt
