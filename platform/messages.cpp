/*
 * Sends operator messages and errors to the one installed sink, or to stderr while there is none,
 * and derives a title from the program's path.
 */
#include "platform/messages.hpp"

#include <cstdio>

namespace platform {

namespace {
// Never deleted here: the sink must outlive its installation.
MessageSink* g_sink = nullptr;
}

void ShowMessage(const QString& text) {
    if (g_sink) {
        g_sink->showMessage(text);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    }
}

void ShowError(const QString& text) {
    if (g_sink) {
        g_sink->showError(text);
    } else {
        std::fprintf(stderr, "error: %s\n", qPrintable(text));
    }
}

void setMessageSink(MessageSink* sink) {
    g_sink = sink;
}

MessageSink* messageSink() {
    return g_sink;
}

QString applicationTitle(const QString& programPath) {
    QString name = programPath.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    // Cuts at the first dot, so /opt/TOOL.v2.bin becomes TOOL, then Tool below; a leading dot
    // leaves an empty title.
    if (dot >= 0) name.truncate(dot);
    if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
    return name;
}

}  // namespace platform
