#pragma once

#include <QString>

#include "platform/messages.hpp"

namespace ui {

/// The real modal message boxes: no parent (so centred on the screen), one OK
/// button, captioned with the application title, plain text.
class MessageBoxSink final : public platform::MessageSink {
  public:
    explicit MessageBoxSink(QString title) : m_title(std::move(title)) {}
    /// A box without an icon.
    void showMessage(const QString& text) override;
    /// A box with the error icon.
    void showError(const QString& text) override;

  private:
    QString m_title;
};

}  // namespace ui
