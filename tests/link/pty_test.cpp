// The real serial path: the QSerialPort device on the slave side of a
// pseudo-terminal, driven through the library layer, the de-stuffer and the
// paced sender, with the real event loop and clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "link/port_list.hpp"
#include "link/port_lock.hpp"
#include "link/qt_serial_device.hpp"
#include "link/receiver.hpp"
#include "link/serial_library.hpp"
#include "protocol/protocol.hpp"
#include "tests/support/real_port.hpp"
#include "tests/support/scripted_device.hpp"

namespace {

using testsupport::Bytes;
using testsupport::toHex;

class PtyLink : public testing::Test {
  protected:
    void SetUp() override {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(m_master, 0);
        ASSERT_EQ(::grantpt(m_master), 0);
        ASSERT_EQ(::unlockpt(m_master), 0);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        comlink::ClearWaitAbort();
        ASSERT_TRUE(testsupport::openRealPort(QString::fromLocal8Bit(::ptsname(m_master))));
        comlink::ClearReceiver();
    }

    void TearDown() override {
        comlink::ComReset(comlink::PortIndex);
        if (m_master >= 0) ::close(m_master);
        comlink::ClearReceiver();
    }

    void push(const Bytes& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else {
                // The slave's input queue is full until the event loop reads it.
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
        }
    }

    /// Reads what the master side has received until count bytes came or 5 s passed.
    Bytes pull(std::size_t count) {
        Bytes out;
        QElapsedTimer t;
        t.start();
        while (out.size() < count && t.elapsed() < 5000) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                std::uint8_t buf[4096];
                const ssize_t n = ::read(m_master, buf, sizeof buf);
                if (n > 0) out.insert(out.end(), buf, buf + n);
            }
        }
        return out;
    }

    Bytes stored() const {
        return Bytes(comlink::RxData.begin(), comlink::RxData.begin() + comlink::RxCount);
    }

    /// The QSerialPort under the layer, with every close of it counted in m_closes.
    QSerialPort* watchPort() {
        auto* device = dynamic_cast<comlink::QtSerialDevice*>(&comlink::device());
        if (!device) return nullptr;
        auto* port = device->findChild<QSerialPort*>();
        if (port)
            QObject::connect(port, &QIODevice::aboutToClose, &m_watch, [this] { ++m_closes; });
        return port;
    }

    /// Runs the event loop until the port is closed, or 5 s as a guard.
    void runUntilClosed() {
        QElapsedTimer t;
        t.start();
        while (comlink::ComValid(comlink::PortIndex) && t.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        // Anything still queued (a second close, say) runs too.
        QCoreApplication::sendPostedEvents();
    }

    int m_master = -1;
    int m_closes = 0;
    QObject m_watch;  ///< ends the close counting with the test
};

TEST_F(PtyLink, EveryByteValueArrivesDestuffed) {
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    Bytes wire;
    for (auto b : all) {
        wire.push_back(b);
        if (b == 0x10) wire.push_back(0x10);
    }
    push(wire);
    comlink::WaitForReply(256);
    EXPECT_EQ(toHex(stored()), toHex(all));
}

TEST_F(PtyLink, ADleSplitAcrossTwoWritesKeepsItsMeaning) {
    push({0x41, 0x10});
    comlink::WaitForReply(1);
    EXPECT_TRUE(comlink::RxDlePending);
    push({0x03});
    comlink::WaitForReply(3);
    EXPECT_EQ(toHex(stored()), "41 10 03");
}

TEST_F(PtyLink, TheLargestReplyArrivesWhole) {
    protocol::WavelengthCoefficients coef{200.0f, 0.44f, -1e-5f, 1e-9f, 1e-13f};
    auto reply = protocol::BuildConfigurationReply(coef);
    // Fill the unread part with a pattern that has many DLEs to stuff.
    for (std::size_t i = 101; i + 2 < reply.size(); ++i)
        reply[i] = static_cast<std::uint8_t>(i % 23 + 4);
    ASSERT_EQ(reply.size(), 63496u);
    push(protocol::Stuff(reply));
    comlink::WaitForReply(63496);
    ASSERT_EQ(comlink::UnreadCount(), 63496);
    EXPECT_TRUE(std::equal(reply.begin(), reply.end(), comlink::RxData.begin()));
    EXPECT_EQ(protocol::ReadWavelengthCoefficients(reply), coef);
}

TEST_F(PtyLink, FramesLeaveStuffedAndUnaltered) {
    // Every byte value between the markers, CR, LF, XON, XOFF and ^C included.
    Bytes frame{0x10, 0x02};
    for (int i = 0; i < 256; ++i) frame.push_back(static_cast<std::uint8_t>(i));
    frame.push_back(0x10);
    frame.push_back(0x03);
    EXPECT_TRUE(comlink::SendPacedFrame(frame));
    const Bytes wire = protocol::Stuff(frame);
    EXPECT_EQ(toHex(pull(wire.size())), toHex(wire));
}

TEST_F(PtyLink, ALostLineClosesThePortOnce) {
    ::close(m_master);
    m_master = -1;
    QElapsedTimer t;
    t.start();
    while (comlink::ComValid(comlink::PortIndex) && t.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_FALSE(comlink::ComValid(comlink::PortIndex));
    EXPECT_EQ(comlink::WaitAbortReason(), comlink::WaitAbort::LineLost);
    EXPECT_FALSE(comlink::ComWrite(comlink::PortIndex, 0x41));
    std::uint8_t b = 0;
    EXPECT_FALSE(comlink::ComRead(comlink::PortIndex, &b));
}

// A wait for a reply that will never come, because the other end hung up
// part-way through it, ends at the hang-up with the line-lost reason instead
// of running out its 10 s.
TEST_F(PtyLink, AWaitEndsWhenTheLineGoesAway) {
    push({0x41, 0x42});
    QTimer::singleShot(50, [this] {
        ::close(m_master);
        m_master = -1;
    });
    // A wait that ran out its time would answer true.
    EXPECT_FALSE(comlink::WaitForReply(100));
    EXPECT_EQ(comlink::WaitAbortReason(), comlink::WaitAbort::LineLost);
    EXPECT_EQ(toHex(stored()), "41 42");
    runUntilClosed();
    EXPECT_FALSE(comlink::ComValid(comlink::PortIndex));
}

// A line that takes no setting any more (the other end hung up, so every
// terminal control call on it fails) keeps its old settings: each refused one
// is named, with the device, in one line on standard error.
TEST_F(PtyLink, RefusedLineSettingsAreNamed) {
    const QString path = comlink::devicePath();
    ::close(m_master);
    m_master = -1;
    testing::internal::CaptureStderr();
    comlink::ComSetState(comlink::PortIndex, 115200, 8, 1, 'N', 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // The first refusal also ends the line (every call fails): that has a line of its own.
    const QStringList lines = QString::fromStdString(err).split('\n', Qt::SkipEmptyParts);
    const QStringList refused = lines.filter(QStringLiteral("refused"));
    ASSERT_EQ(refused.size(), 1) << err;
    EXPECT_TRUE(refused[0].startsWith(QStringLiteral("specscan: COM1 (%1): ").arg(path))) << err;
    for (const char* setting :
         {"baud rate 115200", "8 data bits", "1 stop bit", "parity N", "no flow control"}) {
        EXPECT_NE(err.find(setting), std::string::npos) << setting << " in " << err;
    }
}

// Settings the line takes print nothing.
TEST_F(PtyLink, AcceptedLineSettingsSayNothing) {
    testing::internal::CaptureStderr();
    comlink::ComSetState(comlink::PortIndex, 115200, 8, 1, 'N', 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(PtyLink, RegisteringTheProcedureAnnouncesBytesAlreadyTaken) {
    // Bytes that came while no procedure was registered: the layer has
    // already moved them out of QSerialPort into its own buffer (counting
    // them does that), so no read-ready event will come for them again.
    comlink::ComGetSetEventProc(comlink::PortIndex, nullptr);
    push({0x41, 0x10, 0x10, 0x42});
    QElapsedTimer t;
    t.start();
    while (comlink::ComBufCount(comlink::PortIndex, 0) < 4 && t.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_EQ(comlink::ComBufCount(comlink::PortIndex, 0), 4u);
    ASSERT_EQ(comlink::RxCount, 0);
    comlink::ComGetSetEventProc(comlink::PortIndex, comlink::OnPortEvent);
    comlink::WaitForReply(3);
    EXPECT_EQ(toHex(stored()), "41 10 42");
}

TEST_F(PtyLink, OpeningAgainDiscardsWhatIsStillComingFromBefore) {
    // The instrument goes on sending the reply an earlier connection walked
    // away from, in pieces, while the port is closed and opened again.
    comlink::ComReset(comlink::PortIndex);
    std::atomic<bool> writing{true};
    std::thread instrument([this, &writing] {
        const std::uint8_t stale[64] = {0x55};
        for (int piece = 0; piece < 40; ++piece) {
            if (::write(m_master, stale, sizeof stale) < 0 && errno != EAGAIN && errno != EIO)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        writing = false;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(testsupport::openRealPort(QString::fromLocal8Bit(::ptsname(m_master))));
    // The open returns once the line was quiet: the pieces have all come.
    EXPECT_FALSE(writing);
    instrument.join();
    comlink::ClearReceiver();
    push({0x10, 0x02, 0x41, 0x10, 0x03});
    comlink::WaitForReply(5);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(toHex(stored()), "10 02 41 10 03");
}

TEST_F(PtyLink, AWriteThatMeetsALostLineIsNotAccepted) {
    ASSERT_NE(watchPort(), nullptr);
    EXPECT_TRUE(comlink::ComWrite(comlink::PortIndex, 0x41));
    EXPECT_EQ(toHex(pull(1)), "41");
    ::close(m_master);
    m_master = -1;
    // The event loop has not run: the write itself finds the line gone.
    EXPECT_FALSE(comlink::ComWrite(comlink::PortIndex, 0x42));
    EXPECT_EQ(comlink::WaitAbortReason(), comlink::WaitAbort::LineLost);
    EXPECT_FALSE(comlink::ComWrite(comlink::PortIndex, 0x43));
    runUntilClosed();
    EXPECT_FALSE(comlink::ComValid(comlink::PortIndex));
    EXPECT_EQ(m_closes, 1);
}

struct PortErrorCase {
    const char* name;
    QSerialPort::SerialPortError error;
    bool closes;
};

class PtyPortError : public PtyLink, public testing::WithParamInterface<PortErrorCase> {};

// An error that means the line is gone closes the port once, from the event
// loop (never inside the signal), however often the port reports it.
TEST_P(PtyPortError, ClosesThePortOnlyForALostLine) {
    QSerialPort* port = watchPort();
    ASSERT_NE(port, nullptr);
    emit port->errorOccurred(GetParam().error);
    emit port->errorOccurred(GetParam().error);
    EXPECT_EQ(comlink::WaitAbortReason(),
              GetParam().closes ? comlink::WaitAbort::LineLost : comlink::WaitAbort::None);
    EXPECT_TRUE(comlink::ComValid(comlink::PortIndex));
    EXPECT_EQ(comlink::ComWrite(comlink::PortIndex, 0x41), !GetParam().closes);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(comlink::ComValid(comlink::PortIndex), !GetParam().closes);
    EXPECT_EQ(m_closes, GetParam().closes ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Link, PtyPortError,
    testing::Values(PortErrorCase{"read_error", QSerialPort::ReadError, true},
                    PortErrorCase{"resource_error", QSerialPort::ResourceError, true},
                    PortErrorCase{"write_error", QSerialPort::WriteError, true},
                    PortErrorCase{"timeout_error", QSerialPort::TimeoutError, false}),
    [](const auto& info) { return std::string(info.param.name); });

class PtyRefill : public PtyLink, public testing::WithParamInterface<std::uint32_t> {};

// With a receive buffer far smaller than what arrives, every event takes only
// a little and the rest waits in QSerialPort with no new read-ready event to
// come: the layer announces it again until all of it is through, and the
// doubled DLEs and markers that the small buffer cuts apart keep their meaning.
TEST_P(PtyRefill, ASmallBufferPassesEveryByteInOrder) {
    comlink::ComSetBufSize(comlink::PortIndex, GetParam(), 256);
    Bytes expected;
    Bytes wire;
    for (int f = 0; f < 8; ++f) {
        Bytes frame{0x10, 0x02};
        for (int i = 0; i < 500; ++i) {
            frame.push_back(i % 3 == 0 ? 0x10 : static_cast<std::uint8_t>(f * 31 + i));
        }
        frame.push_back(0x10);
        frame.push_back(0x03);
        expected.insert(expected.end(), frame.begin(), frame.end());
        const Bytes stuffed = protocol::Stuff(frame);
        wire.insert(wire.end(), stuffed.begin(), stuffed.end());
    }
    ASSERT_GT(wire.size(), expected.size() + 8 * 160);
    push(wire);
    comlink::WaitForReply(static_cast<std::int32_t>(expected.size()));
    ASSERT_EQ(comlink::UnreadCount(), static_cast<std::int32_t>(expected.size()));
    const Bytes got = stored();
    const auto diff = std::mismatch(expected.begin(), expected.end(), got.begin());
    EXPECT_EQ(diff.first - expected.begin(), static_cast<long>(expected.size()))
        << "first difference at byte " << (diff.first - expected.begin());
    EXPECT_FALSE(comlink::RxDlePending);
    EXPECT_EQ(comlink::ComBufCount(comlink::PortIndex, 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Link, PtyRefill, testing::Values(1u, 16u, 1000u),
                         [](const auto& info) { return "rx" + std::to_string(info.param); });

// Two programs on one line would each take half of every reply. The port
// open here (through the layer, by its own name) refuses a second opening
// under another name of the same device, by the process that holds it, and
// lets it once closed.
TEST_F(PtyLink, ASecondOpeningUnderAnotherNameIsRefusedWhileThePortIsOpen) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("spectrometer"));
    ASSERT_TRUE(QFile::link(comlink::devicePath(), link));
    comlink::QtSerialDevice second;
    second.setPath(link);
    testing::internal::CaptureStderr();
    second.init();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(second.valid());
    const std::string expected = "specscan: COM1 is in use by another program (process " +
                                 std::to_string(::getpid()) + "): " + link.toStdString() + "\n";
    EXPECT_EQ(err, expected);
    EXPECT_EQ(err.find("dialout"), std::string::npos) << err;

    comlink::ComReset(comlink::PortIndex);
    second.init();
    EXPECT_TRUE(second.valid());
    // Now the layer's own port is the second opening of the device.
    comlink::ComInit(comlink::PortIndex);
    EXPECT_FALSE(comlink::ComValid(comlink::PortIndex));
    second.reset();
    comlink::ComInit(comlink::PortIndex);
    EXPECT_TRUE(comlink::ComValid(comlink::PortIndex));
}

// The lock is a file beside the other serial-port locks; closing the port
// removes it, and one whose owner died is taken over.
TEST_F(PtyLink, ClosingThePortRemovesItsLockAndAStaleLockIsTakenOver) {
    const QString device = comlink::ResolvePortPath(comlink::devicePath());
    const QString lockFile = comlink::PortLock::lockFileFor(device);
    EXPECT_TRUE(QFileInfo::exists(lockFile)) << lockFile.toStdString();
    comlink::ComReset(comlink::PortIndex);
    EXPECT_FALSE(QFileInfo::exists(lockFile)) << lockFile.toStdString();

    // A lock left by a process that has ended: a child that exits at once.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    {
        QFile stale(lockFile);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write(QByteArray::number(child) + "\nspecscan\n" +
                    QSysInfo::machineHostName().toUtf8() + "\n");
    }
    comlink::ComInit(comlink::PortIndex);
    EXPECT_TRUE(comlink::ComValid(comlink::PortIndex));
}

// The kernel's lock decides; the file only says who holds it. A holder whose
// file still names a process that died is named by its own id, and a stale
// file that cannot be removed (here: a folder in its place) stops nothing and
// is named.
TEST_F(PtyLink, TheLockIsTheKernelsAndItsFileOnlyInformation) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    const QString device = comlink::ResolvePortPath(comlink::devicePath());
    const QString lockFile = comlink::PortLock::lockFileFor(device);
    {
        QFile stale(lockFile);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly | QIODevice::Truncate));
        stale.write(QByteArray::number(child) + "\nspecscan\n");
    }
    comlink::PortLock second;
    const auto refused = second.acquire(device);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "COM1 is in use by another program (process " + std::to_string(::getpid()) + ")");

    comlink::ComReset(comlink::PortIndex);
    ASSERT_FALSE(QFileInfo::exists(lockFile));
    ASSERT_TRUE(QDir().mkpath(lockFile + QStringLiteral("/kept")));
    testing::internal::CaptureStderr();
    comlink::ComInit(comlink::PortIndex);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(comlink::ComValid(comlink::PortIndex));
    EXPECT_NE(err.find("the lock file " + lockFile.toStdString() + " cannot be removed"),
              std::string::npos)
        << err;
    EXPECT_FALSE(second.acquire(device)) << "the port is locked all the same";
    comlink::ComReset(comlink::PortIndex);
    QDir(lockFile).removeRecursively();
    EXPECT_TRUE(second.acquire(device));
}

TEST(PortPath, AMissingOrOddDeviceIsNotPresent) {
    comlink::setDevice(nullptr);
    for (const char* path : {"/nonexistent/ttyS9", "/", "/etc/hostname"}) {
        comlink::setDevicePath(QString::fromLatin1(path));
        EXPECT_EQ(comlink::ComPortPresent(comlink::PortIndex), 0) << path;
        comlink::ComInit(comlink::PortIndex);
        EXPECT_FALSE(comlink::ComValid(comlink::PortIndex)) << path;
        EXPECT_FALSE(comlink::ComWrite(comlink::PortIndex, 0x10)) << path;
    }
    // Only port index 0 exists.
    EXPECT_EQ(comlink::ComPortPresent(1), 0);
}

}  // namespace
