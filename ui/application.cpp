#include "ui/application.h"

#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>

#include <exception>

#include "ui/qtext.h"

namespace kqt {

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
  QMessageBox::critical(activeWindow(), applicationName(), message);
}

TApplication* TApplication::instance() { return qobject_cast<TApplication*>(QCoreApplication::instance()); }

}  // namespace kqt
