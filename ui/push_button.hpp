#pragma once

#include <QPushButton>

namespace ui {

/// A push button that Enter presses as well as the space bar, as the window's
/// buttons are pressed when they have the focus (QPushButton alone takes Enter
/// only inside dialogs).
class PushButton final : public QPushButton {
    Q_OBJECT
  public:
    using QPushButton::QPushButton;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace ui
