/*
 * Holds the parameter texts in plain fields and puts console output in order. The printing calls
 * convert their text first, then take m_mutex and pass the bytes to write(); m_barOpen, under the
 * same mutex, remembers whether the cursor still stands behind a bar. The message sink prints
 * through message(), so its lines end an open bar too.
 */
#include "acquire/console.hpp"

namespace acquire {

QString ConsolePanel::parameterText(measurement::Parameter box) const {
    switch (box) {
        case measurement::Parameter::IntegrationTime:
            return m_integrationTime;
        case measurement::Parameter::Averages:
            return m_averages;
        case measurement::Parameter::Measurements:
            return m_measurements;
    }
    return {};
}

void ConsolePanel::setParameterText(measurement::Parameter box, const QString& text) {
    switch (box) {
        case measurement::Parameter::IntegrationTime:
            m_integrationTime = text;
            break;
        case measurement::Parameter::Averages:
            m_averages = text;
            break;
        case measurement::Parameter::Measurements:
            m_measurements = text;
            break;
    }
}

void Console::message(const QString& text) {
    line(QString::fromLatin1(kPrefix) + text);
}

void Console::line(const QString& text) {
    QByteArray bytes = text.toLocal8Bit();
    bytes += '\n';
    const std::lock_guard lock(m_mutex);
    if (m_barOpen) bytes.prepend('\n');
    m_barOpen = false;
    write(bytes);
}

void Console::bar(const QString& text) {
    // The line is cleared to its end, so a shorter text leaves nothing behind.
    QByteArray bytes = "\r" + text.toLocal8Bit() + "\x1b[K";
    const std::lock_guard lock(m_mutex);
    m_barOpen = true;
    write(bytes);
}

void Console::endBar() {
    const std::lock_guard lock(m_mutex);
    if (!m_barOpen) return;
    m_barOpen = false;
    write("\n");
}

// Runs with m_mutex held by the caller; locking it again here would deadlock. The flush brings out
// a bar, which has no line end to trigger one.
void Console::write(const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), m_stream);
    std::fflush(m_stream);
}

// The hook gets the text as it came, not the reworded one.
void ConsoleMessageSink::showMessage(const QString& text) {
    m_console.message(reword ? reword(text) : text);
    if (onMessage) onMessage(text);
}

void ConsoleMessageSink::showError(const QString& text) {
    m_console.message(reword ? reword(text) : text);
    if (onMessage) onMessage(text);
}

}  // namespace acquire
