#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace comlink {

/// The receive event procedure: the first argument is unused, the second is the
/// event code (1: received bytes are waiting). The result is always 0.
using ComEventProc = std::int32_t (*)(std::int32_t, std::int32_t);

/// Why the last init() left the port closed.
enum class OpenFailure {
    None,      ///< it opened
    NotFound,  ///< no such device
    Denied,    ///< this user may not open it
    Busy,      ///< another program holds it
    Other,     ///< anything else (not a serial port, an I/O error)
};

/// One serial port as the library layer drives it. The real one sits on
/// QSerialPort; tests put a scripted one in its place.
class SerialDevice {
  public:
    virtual ~SerialDevice() = default;
    virtual bool present() = 0;
    virtual void init() = 0;
    virtual bool valid() = 0;
    /// Why the last init() did not open the port (asked only after it failed).
    virtual OpenFailure openFailure() const { return OpenFailure::Other; }
    virtual void setState(std::uint32_t baud, std::uint8_t dataBits, std::uint8_t stopBits,
                          char parity, std::uint8_t handshake) = 0;
    virtual void setBufSize(std::uint32_t rxSize, std::uint32_t txSize) = 0;
    /// Registers the event procedure, called with code 1 whenever bytes arrive.
    virtual void setEventProc(ComEventProc proc) = 0;
    /// Selector 0 empties everything received, selector 1 everything unsent.
    virtual void bufClear(int selector) = 0;
    /// Received bytes waiting in selector 0's buffer.
    virtual std::uint32_t bufCount(int selector) = 0;
    virtual bool read(std::uint8_t& byte) = 0;
    /// One read attempt per byte of the span, as read() makes them; the bytes
    /// read are kept in order from its start. Returns how many were read. A
    /// device that can hand over many bytes at once does it in one go.
    virtual std::size_t readBlock(std::span<std::uint8_t> into);
    virtual bool write(std::uint8_t byte) = 0;
    virtual void reset() = 0;
};

/// The device that port index 0 stands for; the QSerialPort device unless a
/// test installed another.
SerialDevice& device();
/// Installs a device (not owned) or, with nullptr, goes back to the real one.
void setDevice(SerialDevice* device);

/// The path of the real device (default /dev/ttyS0): what every message calls COM1.
void setDevicePath(const QString& path);
QString devicePath();

/// The program's name that starts the device's diagnostic lines on standard
/// error ("specscan" unless a program sets its own).
void setDiagnosticName(const QString& name);
QString diagnosticName();
/// Where the device's diagnostic lines go (given without their line end):
/// standard error, unless a program takes them itself (the Python module turns
/// them into warnings). An empty sink goes back to standard error.
using DiagnosticSink = std::function<void(const QString& line)>;
void setDiagnosticSink(DiagnosticSink sink);
/// Hands one diagnostic line to the sink.
void emitDiagnostic(const QString& line);
/// Whether a lost line gets a diagnostic line of its own (on unless a program
/// that reports the loss in its own words turns it off).
void setLineLossDiagnostic(bool on);
bool lineLossDiagnostic();

/// Told at every opening of the real device whether another program holds
/// it: the sentence why it was not opened ("COM1 is in use by another program
/// (process 1234)"), else an empty one. A window shows it where its user
/// looks; nullptr tells no one.
using PortInUseListener = std::function<void(const QString& sentence)>;
void setPortInUseListener(PortInUseListener listener);
/// Tells the listener, when there is one.
void reportPortInUse(const QString& sentence);

}  // namespace comlink
