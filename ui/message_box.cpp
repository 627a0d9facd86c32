/*
 * Shows each message in a modal box built for that one call, which returns only when the operator
 * closes it.
 */
#include "ui/message_box.hpp"

#include <QMessageBox>

namespace ui {

namespace {

void showBox(const QString& title, const QString& text, QMessageBox::Icon icon) {
    QMessageBox box;
    box.setWindowTitle(title);
    // Without this Qt guesses the format, and text that looks like markup would be rendered.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setIcon(icon);
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

}  // namespace

void MessageBoxSink::showMessage(const QString& text) {
    showBox(m_title, text, QMessageBox::NoIcon);
}

void MessageBoxSink::showError(const QString& text) {
    showBox(m_title, text, QMessageBox::Critical);
}

}  // namespace ui
