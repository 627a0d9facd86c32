#include "link/qt_serial_device.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QSignalBlocker>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "link/port_list.hpp"
#include "link/receiver.hpp"

namespace comlink {

namespace {

/// The line is taken to be free of what an earlier connection left on it once
/// it has been quiet this long: well above the gaps within a message.
constexpr int kQuietMs = 10;
/// The longest that is waited for that: the wire time of the longest spectrum
/// (8282 bytes at 115200 baud 8N1 take 719 ms).
constexpr int kStaleLimitMs = 750;

void printDiagnosis(const QString& path, const QString& reason) {
    emitDiagnostic(QStringLiteral("%1: COM1 (%2): %3").arg(diagnosticName(), path, reason));
}

}  // namespace

QtSerialDevice::QtSerialDevice() {
    connect(&m_port, &QSerialPort::readyRead, this, &QtSerialDevice::onReadyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &QtSerialDevice::onError);
}

QtSerialDevice::~QtSerialDevice() = default;

void QtSerialDevice::diagnose(const QString& reason) {
    // A missing device fails both the presence check and the open with the
    // same reason: one line says it.
    if (reason == m_lastDiagnosis) return;
    m_lastDiagnosis = reason;
    printDiagnosis(m_path, reason);
}

bool QtSerialDevice::present() {
    m_lastDiagnosis.clear();  // each connection attempt says what it finds
    struct stat st {};
    const QByteArray native = QFile::encodeName(m_path);
    if (::stat(native.constData(), &st) != 0) {
        diagnose(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!S_ISCHR(st.st_mode)) {
        diagnose(QStringLiteral("not a character device"));
        return false;
    }
    return true;
}

void QtSerialDevice::init() {
    if (m_port.isOpen()) m_port.close();
    m_closePending = false;
    m_openFailure = OpenFailure::None;
    // Every name of the device opens and locks the node itself, so that a
    // second program reaching it under another name is refused too.
    const QString device = ResolvePortPath(m_path);
    if (const auto locked = m_lock.acquire(device); !locked) {
        const QString inUse = QString::fromStdString(locked.error().message);
        m_openFailure = OpenFailure::Busy;
        m_lastDiagnosis = inUse;
        emitDiagnostic(QStringLiteral("%1: %2: %3").arg(diagnosticName(), inUse, m_path));
        reportPortInUse(inUse);
        return;
    }
    reportPortInUse({});
    if (!m_lock.note().empty()) printDiagnosis(m_path, QString::fromStdString(m_lock.note()));
    m_port.setPortName(device);
    if (m_port.open(QIODevice::ReadWrite)) {
        discardStale();
        return;
    }
    m_lock.release();
    QString reason = m_port.errorString();
    m_openFailure = OpenFailure::Other;
    if (m_port.error() == QSerialPort::DeviceNotFoundError) m_openFailure = OpenFailure::NotFound;
    // The group advice only where the device itself refuses us: a port that
    // we may open but that is locked otherwise needs none.
    if (m_port.error() == QSerialPort::PermissionError) {
        m_openFailure = OpenFailure::Busy;
        if (::access(QFile::encodeName(device).constData(), R_OK | W_OK) != 0) {
            m_openFailure = OpenFailure::Denied;
            reason += QStringLiteral(" (to use a serial port, add your user to the dialout group)");
        }
    }
    diagnose(reason);
}

void QtSerialDevice::discardStale() {
    // Nothing read here is announced: it belongs to no request of this connection.
    const QSignalBlocker quiet(m_port);
    QDeadlineTimer limit(kStaleLimitMs);
    m_port.clear(QSerialPort::Input);
    while (!limit.hasExpired()) {
        const auto wait = static_cast<int>(std::min<qint64>(kQuietMs, limit.remainingTime()));
        if (!m_port.waitForReadyRead(wait)) break;
        m_port.readAll();
    }
    m_port.readAll();
    m_port.clear(QSerialPort::Input);
}

bool QtSerialDevice::valid() {
    return m_port.isOpen();
}

void QtSerialDevice::setState(std::uint32_t baud, std::uint8_t dataBits, std::uint8_t stopBits,
                              char parity, std::uint8_t handshake) {
    if (!m_port.isOpen()) return;
    // A port that refuses a setting keeps its old one, and every reply would
    // then time out without a word: each refusal is named on standard error.
    QStringList refused;
    const auto apply = [&refused](bool ok, const QString& setting) {
        if (!ok) refused << setting;
    };
    apply(baud <= std::uint32_t{INT32_MAX} && m_port.setBaudRate(static_cast<qint32>(baud)),
          QStringLiteral("baud rate %1").arg(baud));
    apply(dataBits >= 5 && dataBits <= 8 &&
              m_port.setDataBits(static_cast<QSerialPort::DataBits>(dataBits)),
          QStringLiteral("%1 data bits").arg(dataBits));
    apply(m_port.setStopBits(stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop),
          stopBits == 2 ? QStringLiteral("2 stop bits") : QStringLiteral("1 stop bit"));
    QSerialPort::Parity parityMode = QSerialPort::NoParity;
    switch (parity) {
        case 'E':
            parityMode = QSerialPort::EvenParity;
            break;
        case 'O':
            parityMode = QSerialPort::OddParity;
            break;
        case 'M':
            parityMode = QSerialPort::MarkParity;
            break;
        case 'S':
            parityMode = QSerialPort::SpaceParity;
            break;
        default:
            break;
    }
    apply(m_port.setParity(parityMode),
          QStringLiteral("parity %1")
              .arg(parityMode == QSerialPort::NoParity ? QLatin1Char('N') : QLatin1Char(parity)));
    QSerialPort::FlowControl flow = QSerialPort::NoFlowControl;
    if (handshake == 1) flow = QSerialPort::HardwareControl;
    if (handshake == 2) flow = QSerialPort::SoftwareControl;
    static const char* const kFlowNames[] = {"no flow control", "hardware flow control",
                                             "software flow control"};
    apply(m_port.setFlowControl(flow), QString::fromLatin1(kFlowNames[flow]));
    if (refused.isEmpty()) return;
    printDiagnosis(m_path, QStringLiteral("the port refused the setting%1 %2 (%3)")
                               .arg(refused.size() > 1 ? QStringLiteral("s") : QString(),
                                    refused.join(QStringLiteral(", ")), m_port.errorString()));
}

void QtSerialDevice::setBufSize(std::uint32_t rxSize, std::uint32_t) {
    // Our own buffer only; QSerialPort's stays unlimited so nothing is dropped.
    m_rxSize = rxSize == 0 ? 1 : rxSize;
}

void QtSerialDevice::setEventProc(ComEventProc proc) {
    m_proc = proc;
    // Bytes may wait in our buffer too (moved there while no procedure was
    // registered): no read-ready event will come for those again. They are
    // announced from the event loop, like every other arrival.
    if (proc && !m_announcePending &&
        (!m_rx.empty() || (m_port.isOpen() && m_port.bytesAvailable() > 0))) {
        m_announcePending = true;
        QMetaObject::invokeMethod(
            this, [this] { onReadyRead(); }, Qt::QueuedConnection);
    }
}

void QtSerialDevice::bufClear(int selector) {
    if (selector == 0) {
        m_rx.clear();
        if (m_port.isOpen()) m_port.clear(QSerialPort::Input);
    } else if (selector == 1) {
        if (m_port.isOpen()) m_port.clear(QSerialPort::Output);
    }
}

std::uint32_t QtSerialDevice::bufCount(int selector) {
    if (selector != 0) return 0;
    refill();
    return static_cast<std::uint32_t>(m_rx.size());
}

bool QtSerialDevice::read(std::uint8_t& byte) {
    if (m_rx.empty()) refill();
    if (m_rx.empty()) return false;
    byte = m_rx.front();
    m_rx.pop_front();
    return true;
}

std::size_t QtSerialDevice::readBlock(std::span<std::uint8_t> into) {
    // Attempt for attempt what read() does: a run of bytes already here is
    // taken at once, and an attempt that finds nothing even after a refill is
    // spent.
    std::size_t got = 0;
    std::size_t attempts = 0;
    while (attempts < into.size()) {
        if (m_rx.empty()) refill();
        if (m_rx.empty()) {
            ++attempts;
            continue;
        }
        const std::size_t n = std::min(into.size() - attempts, m_rx.size());
        const auto end = m_rx.begin() + static_cast<std::ptrdiff_t>(n);
        std::copy(m_rx.begin(), end, into.begin() + static_cast<std::ptrdiff_t>(got));
        m_rx.erase(m_rx.begin(), end);
        got += n;
        attempts += n;
    }
    return got;
}

bool QtSerialDevice::write(std::uint8_t byte) {
    if (!m_port.isOpen() || m_closePending) return false;
    if (!m_port.putChar(static_cast<char>(byte))) return false;
    // flush() hands the byte to the line now, so that a paced byte really
    // leaves. When it fails with a write error, onError has already seen it and
    // scheduled the close: the byte was not handed on. A byte that the line
    // could not take yet stays queued in the working port and is accepted.
    if (!m_port.flush() && m_closePending) return false;
    return true;
}

void QtSerialDevice::reset() {
    m_closePending = false;
    if (m_port.isOpen()) m_port.close();
    m_lock.release();
    m_rx.clear();
}

void QtSerialDevice::refill() {
    if (!m_port.isOpen()) return;
    while (m_rx.size() < m_rxSize) {
        char chunk[4096];
        const qint64 room =
            static_cast<qint64>(std::min<std::size_t>(m_rxSize - m_rx.size(), sizeof chunk));
        const qint64 n = m_port.read(chunk, room);
        if (n <= 0) break;
        m_rx.insert(m_rx.end(), chunk, chunk + n);
    }
}

void QtSerialDevice::onReadyRead() {
    refill();
    announce();
}

void QtSerialDevice::announce() {
    m_announcePending = false;
    if (!m_proc || m_rx.empty()) return;
    m_proc(0, 1);
    // More may be waiting than one event took (our buffer was full, or bytes
    // came while it ran): announce again from the event loop.
    if (!m_announcePending && (!m_rx.empty() || (m_port.isOpen() && m_port.bytesAvailable() > 0))) {
        m_announcePending = true;
        QMetaObject::invokeMethod(
            this, [this] { onReadyRead(); }, Qt::QueuedConnection);
    }
}

void QtSerialDevice::onError(QSerialPort::SerialPortError error) {
    if (error != QSerialPort::ReadError && error != QSerialPort::WriteError &&
        error != QSerialPort::ResourceError) {
        return;
    }
    if (m_closePending || !m_port.isOpen()) return;
    // The line went away (the other end of a pseudo-terminal closed, an adapter
    // was pulled) or takes no more bytes. QSerialPort would report this without
    // end at full CPU, so the port is closed, outside this signal's call stack.
    m_closePending = true;
    QMetaObject::invokeMethod(this, &QtSerialDevice::closeAfterLineLoss, Qt::QueuedConnection);
    // The error text QSerialPort keeps for a line that went away comes from an
    // unrelated earlier call, so none is given.
    if (lineLossDiagnostic()) {
        diagnose(QStringLiteral("the line was lost; open it again when it is back"));
    }
    // A sequence waiting on this line ends now instead of running out its waits
    // (and may reset the port before the close above comes).
    ReportLineLost();
}

void QtSerialDevice::closeAfterLineLoss() {
    if (!m_closePending) return;
    m_closePending = false;
    if (m_port.isOpen()) m_port.close();
    m_lock.release();
}

}  // namespace comlink
