#pragma once

#include <QObject>
#include <QSerialPort>
#include <cstdint>
#include <deque>

#include "link/port_lock.hpp"
#include "link/serial_device.hpp"

namespace comlink {

/// The real port: a QSerialPort on the event loop of the GUI thread. Received
/// bytes are moved into the layer's own buffer and announced to the event
/// procedure with code 1; bytes that do not fit stay in QSerialPort's
/// unlimited buffer until there is room, so none is ever dropped.
class QtSerialDevice final : public QObject, public SerialDevice {
    Q_OBJECT
  public:
    QtSerialDevice();
    ~QtSerialDevice() override;

    /// The device; a symbolic link is opened and locked as the node it points to.
    void setPath(const QString& path) { m_path = path; }
    QString path() const { return m_path; }

    bool present() override;
    void init() override;
    bool valid() override;
    OpenFailure openFailure() const override { return m_openFailure; }
    void setState(std::uint32_t baud, std::uint8_t dataBits, std::uint8_t stopBits, char parity,
                  std::uint8_t handshake) override;
    void setBufSize(std::uint32_t rxSize, std::uint32_t txSize) override;
    void setEventProc(ComEventProc proc) override;
    void bufClear(int selector) override;
    std::uint32_t bufCount(int selector) override;
    bool read(std::uint8_t& byte) override;
    std::size_t readBlock(std::span<std::uint8_t> into) override;
    bool write(std::uint8_t byte) override;
    void reset() override;

  private:
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);
    void closeAfterLineLoss();
    /// Right after the port is opened: discards what still comes from before
    /// (the rest of a reply that an earlier connection walked away from, which
    /// the instrument goes on sending) until the line has been quiet a few
    /// milliseconds, for at most one spectrum's wire time.
    void discardStale();
    /// Moves what QSerialPort holds into our buffer, up to its size.
    void refill();
    void announce();
    /// One line on standard error about the device, unless it repeats the last.
    void diagnose(const QString& reason);

    QString m_path = QStringLiteral("/dev/ttyS0");
    QSerialPort m_port{this};  ///< a child, so that findChild reaches it
    std::deque<std::uint8_t> m_rx;
    std::size_t m_rxSize = 65536;
    ComEventProc m_proc = nullptr;
    bool m_announcePending = false;
    bool m_closePending = false;
    QString m_lastDiagnosis;  ///< reason of the last line printed in this connection attempt
    PortLock m_lock;          ///< held while the port is open
    OpenFailure m_openFailure = OpenFailure::None;
};

}  // namespace comlink
