#pragma once

#include <QFrame>
#include <QLayout>
#include <QMargins>
#include <QWidget>

#include <vector>

namespace kqt {

// How a control sits in its container when the window is resized.
enum class Dock {
  Top,     // keeps its height, spans the width, stacked from the top
  Bottom,  // keeps its height, spans the width, stacked from the bottom
  Left,    // keeps its width, spans the height that top and bottom controls leave
  Right,   // as Left, from the right
  Fill,    // takes what is left
};

// Places a container's docked children: first the top controls, then bottom, left, right, and
// last the filling one, each in the order added. Hidden children take no room; children that
// were not added keep their own place. The container's whole rectangle less `insets` is shared
// out, so the container's own frame or caption band is given as insets.
class DockLayout : public QLayout {
 public:
  explicit DockLayout(QWidget* container, QMargins insets = {});
  ~DockLayout() override;

  DockLayout(const DockLayout&) = delete;
  DockLayout& operator=(const DockLayout&) = delete;

  // `size` is the height of a top or bottom control, the width of a left or right one.
  void addDocked(QWidget* widget, Dock dock, int size = 0);
  void setDockSize(const QWidget* widget, int size);
  [[nodiscard]] int dockSize(const QWidget* widget) const;

  void addItem(QLayoutItem* item) override;  // docked as Fill
  [[nodiscard]] QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  [[nodiscard]] int count() const override;
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  struct Entry {
    QLayoutItem* item;
    Dock dock;
    int size;
  };
  Entry* find(const QWidget* widget);
  [[nodiscard]] const Entry* find(const QWidget* widget) const;

  std::vector<Entry> entries_;
  QMargins insets_;
};

// A panel: button-face background, a raised one-pixel bevel, no caption; docks its children
// inside the bevel.
class TPanel : public QFrame {
  Q_OBJECT

 public:
  explicit TPanel(QWidget* parent);
  [[nodiscard]] DockLayout& dock() noexcept { return *dock_; }

 private:
  DockLayout* dock_;
};

// The size a splitter gives the control before it, for a drag asking for `requested` when that
// control and the one after it share `shared` pixels: the one after keeps at least `minSize`,
// and asking for `minSize` or less snaps the one before shut.
[[nodiscard]] int splitterSize(int requested, int shared, int minSize) noexcept;

// A bar between a top-docked control and the filling control below it; dragging it moves the
// border between them.
class TSplitter : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMinSize = 30;

  // `before` is docked in `layout`; `after` is the filling control on the other side.
  TSplitter(QWidget* parent, DockLayout& layout, QWidget* before, QWidget* after);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  DockLayout& layout_;
  QWidget* before_;
  QWidget* after_;
  bool dragging_ = false;
  double pressY_ = 0;
  int pressSize_ = 0;
  int shared_ = 0;
};

}  // namespace kqt
