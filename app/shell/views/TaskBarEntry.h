#pragma once
// The application's entry in the task bar while the activation policy is regular: a normal
// window with the application's icon that stays minimized. Bringing it up from the task bar is
// what clicking the Dock icon is elsewhere; the window goes back down at once.

#include <QWidget>

#include <functional>

namespace vvx::app {

class TaskBarEntry final : public QWidget {
  public:
    explicit TaskBarEntry(std::function<void()> onActivated);
    void setPresent(bool present);

  protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    std::function<void()> onActivated_;
};

} // namespace vvx::app
