#pragma once

// The headless stand-ins for the window: an operator panel whose boxes are
// the command line's texts, and a message sink that prints each box's text as
// one line on standard error.

#include <QString>
#include <cstdio>
#include <functional>
#include <mutex>

#include "measurement/operator_panel.hpp"
#include "platform/messages.hpp"

namespace acquire {

/// The prefix of every line the program prints about itself.
inline constexpr const char* kPrefix = "specscan-acquire: ";

/// The window's boxes and buttons as plain fields.
class ConsolePanel final : public measurement::OperatorPanel {
  public:
    QString parameterText(measurement::Parameter box) const override;
    void setParameterText(measurement::Parameter box, const QString& text) override;
    void setSerialNumber(const QString& text) override { m_serialNumber = text; }
    void setTimestamp(const QString&) override {}
    void setStartScanEnabled(bool enabled) override { m_startScanEnabled = enabled; }
    bool startScanEnabled() const override { return m_startScanEnabled; }
    void setOpenEnabled(bool) override {}

    /// What the serial-number box would show.
    const QString& serialNumber() const { return m_serialNumber; }

  private:
    QString m_integrationTime;
    QString m_averages;
    QString m_measurements;
    QString m_serialNumber;
    bool m_startScanEnabled = false;
};

/// Writes whole lines to a stream: each line in one write, so lines from the
/// saving thread and the progress never mix. A progress bar being drawn on a
/// terminal is ended first.
class Console {
  public:
    explicit Console(std::FILE* stream) : m_stream(stream) {}
    /// Prints "specscan-acquire: text" on a line of its own.
    void message(const QString& text);
    /// Prints a line as it is.
    void line(const QString& text);
    /// Redraws the bar line (no line end; the next line starts on a fresh one).
    void bar(const QString& text);
    /// Ends a bar being drawn with a line end.
    void endBar();

  private:
    void write(const QByteArray& bytes);

    std::FILE* m_stream;
    std::mutex m_mutex;
    bool m_barOpen = false;
};

/// Prints every message box as a line on the console; a hook sees each text
/// first, so that the program can act on the ones that end it.
class ConsoleMessageSink final : public platform::MessageSink {
  public:
    explicit ConsoleMessageSink(Console& console) : m_console(console) {}
    void showMessage(const QString& text) override;
    void showError(const QString& text) override;
    /// Called with each text after it is printed.
    std::function<void(const QString&)> onMessage;
    /// When set, gives the line to print for a text (the window's wording of
    /// a box may not suit a program without one).
    std::function<QString(const QString&)> reword;

  private:
    Console& m_console;
};

}  // namespace acquire
