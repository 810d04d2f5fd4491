#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include <array>

namespace kqt {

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
  [[nodiscard]] QLabel* panel(int index) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::array<QLabel*, kPanelCount> panels_{};
};

}  // namespace kqt
