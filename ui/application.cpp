#include "ui/application.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>

#include <exception>
#include <optional>
#include <utility>

#include "ui/qtext.h"

namespace kqt {
namespace {

// Keeps a held key from answering the error box. A key still down as the box opens (the Return
// that closed the box before, a key held in a field) repeats into the box once it has the focus,
// and the box's button takes Return, Enter or Escape on the first repeat: the box would close
// before the operator saw it, every time for as long as the key stays down. Only a key pressed
// while the box is open answers it. A repeat is a release and a press of the same key at the same
// moment; Qt marks the pair as a repeat only when both had arrived by the time it read the
// release, so the moment is compared here too.
class HeldKeyFilter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride) {
      const auto* key = static_cast<const QKeyEvent*>(event);
      if (key->isAutoRepeat()) return true;
      if (type == QEvent::KeyRelease) {
        lastRelease_ = {key->key(), key->timestamp()};
      } else if (lastRelease_ && lastRelease_->first == key->key() && lastRelease_->second == key->timestamp()) {
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::optional<std::pair<int, quint64>> lastRelease_;
};

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

TApplication::~TApplication() { forms_.clear(); }

void TApplication::Initialize() {
  setApplicationName(QStringLiteral("rtutest"));
  setQuitOnLastWindowClosed(true);
  // Qt's own texts (the error box's button, the log's context menu, file dialogs) in Simplified
  // Chinese like the rest of the window, whatever the system language: Qt's catalogue where Qt
  // is installed, or beside the program where it ships with its own copy of Qt (Windows).
  // Without the catalogue they stay in English.
  auto* translator = new QTranslator(this);
  if (translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      translator->load(QStringLiteral("qtbase_zh_CN"), applicationDirPath() + QStringLiteral("/translations"))) {
    installTranslator(translator);
  } else {
    delete translator;
  }
}

int TApplication::Run() {
  if (forms_.empty()) return 0;
  forms_.front()->show();
  const int result = exec();
  // Destroying the forms releases what they hold, the serial port included.
  forms_.clear();
  return result;
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    ShowException(toQString(error.what()));
  } catch (...) {
    ShowException(QString::fromLatin1(kUnknownErrorText));
  }
  return false;
}

void TApplication::Terminate() {
  terminating_ = true;
  exit(0);
}

void TApplication::setErrorPresenter(ErrorPresenter presenter) { presenter_ = std::move(presenter); }

void TApplication::ShowException(const QString& message) {
  if (showingError_ || terminating_) return;
  showingError_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{showingError_};
  if (presenter_) {
    presenter_(message);
  } else {
    showErrorBox(message);
  }
}

void TApplication::showErrorBox(const QString& message) {
  QMessageBox box(QMessageBox::Critical, applicationName(), message, QMessageBox::Ok, activeWindow());
  // The box is modal: while it is open, every key goes to it.
  HeldKeyFilter heldKeys;
  installEventFilter(&heldKeys);
  box.exec();
  removeEventFilter(&heldKeys);
}

TApplication* TApplication::instance() { return qobject_cast<TApplication*>(QCoreApplication::instance()); }

}  // namespace kqt
