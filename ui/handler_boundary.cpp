/*
 * Runs the handler and turns what it throws into an error box: an exception's own text, read as
 * local 8-bit, or a fixed sentence.
 */
#include "ui/handler_boundary.hpp"

#include <QString>
#include <exception>

#include "platform/messages.hpp"

namespace ui {

bool runHandler(const std::function<void()>& handler) {
    try {
        handler();
        return true;
    } catch (const std::exception& error) {
        platform::ShowError(QString::fromLocal8Bit(error.what()) + QLatin1Char('.'));
    } catch (...) {
        platform::ShowError(QStringLiteral("Unknown error."));
    }
    return false;
}

}  // namespace ui
