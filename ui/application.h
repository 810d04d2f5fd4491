#pragma once

#include <QApplication>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kqt {

// The application object: creates the forms, runs the message loop, and shows every error that
// escapes an event handler in an error box, after which the program goes on.
class TApplication : public QApplication {
  Q_OBJECT

 public:
  // Shows one error message to the operator and returns when the operator has seen it.
  using ErrorPresenter = std::function<void(const QString& message)>;

  TApplication(int& argc, char** argv);
  ~TApplication() override;

  // Names the program and loads Qt's own translation for Simplified Chinese.
  void Initialize();

  // Creates a form; the first one created is the main form, shown by Run.
  template <class Form, class... Args>
  Form* CreateForm(Args&&... args) {
    auto form = std::make_unique<Form>(std::forward<Args>(args)...);
    Form* created = form.get();
    forms_.push_back(std::move(form));
    return created;
  }

  // Shows the main form and handles messages until it is closed; the forms are destroyed
  // before Run returns.
  int Run();

  // Every event handler runs inside; whatever it throws ends up in ShowException.
  bool notify(QObject* receiver, QEvent* event) override;

  // Ends the run as closing the main window does: every message loop returns, Run returns 0 and
  // destroys the forms. Errors raised on the way out are not shown: with the loops ending, no box
  // could wait for the operator.
  void Terminate();

  // Replaces the modal error box, e.g. to see the message in a test.
  void setErrorPresenter(ErrorPresenter presenter);

  // Shows the message in an error box. While one box is open, further errors (a timer that
  // keeps failing behind the box) are dropped rather than stacked on top of it.
  void ShowException(const QString& message);

  [[nodiscard]] bool isShowingError() const noexcept { return showingError_; }

  [[nodiscard]] static TApplication* instance();

 private:
  void showErrorBox(const QString& message);

  ErrorPresenter presenter_;
  bool showingError_ = false;
  bool terminating_ = false;
  std::vector<std::unique_ptr<QWidget>> forms_;
};

inline constexpr const char* kUnknownErrorText = "Unknown exception.";

}  // namespace kqt
