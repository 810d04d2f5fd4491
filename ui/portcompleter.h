#pragma once

#include <QCompleter>
#include <QLineEdit>
#include <QObject>
#include <QStandardItemModel>
#include <functional>
#include <vector>

#include "link/portlist.h"

namespace kqt {

// A pop-up list of the serial ports present now under a port-name edit, opened by the Down key
// or by typing. The list is read afresh each time it opens; each entry shows the name and what
// is known of the device, and choosing one puts just the name into the edit. The edit itself
// still takes any text.
class PortCompleter : public QObject {
  Q_OBJECT

 public:
  using PortSource = std::function<std::vector<PortInfo>()>;

  // Ports come from the system unless `source` is given.
  explicit PortCompleter(QLineEdit* edit, PortSource source = {});

  void setSource(PortSource source) { source_ = std::move(source); }
  [[nodiscard]] QCompleter* completer() const noexcept { return completer_; }
  [[nodiscard]] QStandardItemModel* model() const noexcept { return model_; }

  // Reads the ports again and sizes the pop-up to its widest entry.
  void refresh();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void onTextEdited();

  QLineEdit* edit_;
  PortSource source_;
  QStandardItemModel* model_;
  QCompleter* completer_;
};

}  // namespace kqt
