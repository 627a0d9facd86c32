#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace platform {

/// Where every layer shows its modal message boxes. The window installs the
/// real box; tests install a recorder.
class MessageSink {
  public:
    virtual ~MessageSink() = default;
    /// A modal box with the text, one OK button and no icon; returns when the
    /// operator has closed it.
    virtual void showMessage(const QString& text) = 0;
    /// The box for an error that escaped a handler: the error icon, one OK button.
    virtual void showError(const QString& text) = 0;
};

/// Shows a message through the installed sink (or on standard error when none is).
void ShowMessage(const QString& text);
/// Shows an error box through the installed sink (or on standard error when none is).
void ShowError(const QString& text);
/// Installs a sink (not owned); nullptr removes it.
void setMessageSink(MessageSink* sink);
MessageSink* messageSink();

/// A sink for tests: records every text in order; an optional hook runs while
/// the "box is open", as an operator's clicks would during a real modal box.
class RecordingMessageSink final : public MessageSink {
  public:
    void showMessage(const QString& text) override {
        messages << text;
        shown << text;
        if (onShow) onShow(text);
    }
    void showError(const QString& text) override {
        errors << text;
        shown << text;
        if (onShow) onShow(text);
    }
    QStringList messages;  ///< plain message boxes, in order
    QStringList errors;    ///< error boxes, in order
    QStringList shown;     ///< both, in the order they were shown
    std::function<void(const QString&)> onShow;
};

/// Installs a sink for the lifetime of the object and removes it afterwards.
class ScopedMessageSink {
  public:
    explicit ScopedMessageSink(MessageSink& sink) : m_previous(messageSink()) {
        setMessageSink(&sink);
    }
    ~ScopedMessageSink() { setMessageSink(m_previous); }
    ScopedMessageSink(const ScopedMessageSink&) = delete;
    ScopedMessageSink& operator=(const ScopedMessageSink&) = delete;

  private:
    MessageSink* m_previous;
};

/// The application title: the program file's name without its folder and
/// without everything from its first full stop on, every character but the
/// first in lower case ("/usr/bin/SpecScan.bin" gives "Specscan").
QString applicationTitle(const QString& programPath);

}  // namespace platform
