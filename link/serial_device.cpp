/*
 * Keeps the process-wide settings behind the serial port: the device in use, the diagnostic name
 * and the handlers for messages. Each is looked up at the moment of use, so a change takes effect
 * from the next call. Settings that need construction sit in function-local statics, which exist
 * before their first use whatever the initialisation order.
 */
#include "link/serial_device.hpp"

#include <atomic>
#include <cstdio>

#include "link/qt_serial_device.hpp"

namespace comlink {

// A failed attempt is spent but leaves no gap: if the second of four fails, the bytes fill indexes
// 0 to 2 and 3 is returned.
std::size_t SerialDevice::readBlock(std::span<std::uint8_t> into) {
    std::size_t got = 0;
    for (std::size_t attempt = 0; attempt < into.size(); ++attempt) {
        std::uint8_t byte = 0;
        if (read(byte)) into[got++] = byte;
    }
    return got;
}

namespace {

SerialDevice* g_device = nullptr;

QtSerialDevice& realDevice() {
    // As a QObject it belongs to the thread that makes the first call.
    static QtSerialDevice device;
    return device;
}

}  // namespace

SerialDevice& device() {
    return g_device ? *g_device : realDevice();
}

void setDevice(SerialDevice* d) {
    g_device = d;
}

// Reaches the real device even while another one is installed.
void setDevicePath(const QString& path) {
    realDevice().setPath(path);
}

QString devicePath() {
    return realDevice().path();
}

namespace {
QString& diagnosticNameStore() {
    static QString name = QStringLiteral("specscan");
    return name;
}
}  // namespace

void setDiagnosticName(const QString& name) {
    diagnosticNameStore() = name;
}

QString diagnosticName() {
    return diagnosticNameStore();
}

namespace {
DiagnosticSink& diagnosticSinkStore() {
    static DiagnosticSink sink;
    return sink;
}
}  // namespace

void setDiagnosticSink(DiagnosticSink sink) {
    diagnosticSinkStore() = std::move(sink);
}

void emitDiagnostic(const QString& line) {
    // An empty std::function tests false, which leads to standard error.
    if (const auto& sink = diagnosticSinkStore()) {
        sink(line);
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(line));
}

namespace {
std::atomic<bool> g_lineLossDiagnostic{true};
}  // namespace

void setLineLossDiagnostic(bool on) {
    g_lineLossDiagnostic = on;
}

bool lineLossDiagnostic() {
    return g_lineLossDiagnostic;
}

namespace {
PortInUseListener& portInUseListener() {
    static PortInUseListener listener;
    return listener;
}
}  // namespace

void setPortInUseListener(PortInUseListener listener) {
    portInUseListener() = std::move(listener);
}

void reportPortInUse(const QString& sentence) {
    if (const auto& listener = portInUseListener()) listener(sentence);
}

}  // namespace comlink
