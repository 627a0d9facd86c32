// The window tests need a QApplication; the shared main() makes one when asked.
#include "tests/ui/ui_test_support.hpp"

#include <QApplication>
#include <QDeadlineTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include "tests/support/test_main.hpp"

namespace uitest {

bool processEventsUntil(const std::function<bool()>& condition, int deadlineMs) {
    QDeadlineTimer deadline(deadlineMs);
    // A ticking timer bounds every blocking wait for the next event.
    QTimer tick;
    tick.start(5);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

namespace {
const bool kWidgets = [] {
    testsupport::applicationFactory() = [](int& argc, char** argv) {
        // Test discovery runs this program without CTest's environment; the
        // window tests always run offscreen.
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // What the window remembers goes to a folder of this run, never to
        // the user's own settings.
        static QTemporaryDir settingsDir;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        return std::unique_ptr<QCoreApplication>(new QApplication(argc, argv));
    };
    return true;
}();
}  // namespace

}  // namespace uitest
