#include "link/port_lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "link/port_list.hpp"
#include "link/serial_device.hpp"

namespace comlink {

namespace {

// The folders where serial-port locks conventionally live, in order; the
// first that takes files is used, the temporary folder when none does.
QString lockFolder() {
    for (const char* folder : {"/run/lock", "/var/lock"}) {
        if (::access(folder, W_OK | X_OK) == 0) return QString::fromLatin1(folder);
    }
    return QDir::tempPath();
}

bool alive(long pid) {
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// The process that holds the kernel's lock on the device open as fd, from
// the kernel's own list of locks; 0 when it is not found there.
long lockHolder(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return 0;
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%lu", major(info.st_dev), minor(info.st_dev),
                  static_cast<unsigned long>(info.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF"
        std::istringstream fields(line);
        std::string word, kind, mode, pid, where;
        while (fields >> word && word != "FLOCK") {
        }
        if (word != "FLOCK" || !(fields >> kind >> mode >> pid >> where)) continue;
        if (where == id) return std::atol(pid.c_str());
    }
    return 0;
}

// The process id a lock file names (its first line), or 0.
long pidInFile(const QString& file) {
    std::ifstream in(QFile::encodeName(file).toStdString());
    long pid = 0;
    return in >> pid ? pid : 0;
}

std::string refusal(long pid) {
    if (pid > 0) {
        return "COM1 is in use by another program (process " + std::to_string(pid) + ")";
    }
    return "COM1 is in use by another program";
}

}  // namespace

PortLock::PortLock() = default;

PortLock::~PortLock() {
    release();
}

QString PortLock::lockFileFor(const QString& device) {
    // /dev/pts/3 -> specscan-dev_pts_3.lock
    QString name = QDir::cleanPath(device);
    while (name.startsWith(QLatin1Char('/'))) name.remove(0, 1);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return lockFolder() + QStringLiteral("/specscan-") + name + QStringLiteral(".lock");
}

outcome::Result<void> PortLock::acquire(const QString& path) {
    release();
    m_note.clear();
    const QString device = ResolvePortPath(path);
    const QString file = lockFileFor(device);
    const QByteArray native = QFile::encodeName(device);
    // Opened only to hold the lock: no line settings are touched, and the
    // descriptor stays with this process alone.
    const int fd = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Held for exclusive use by a program that locks it so: in use.
        // Anything else (missing, no permission) the port's open reports.
        if (errno == EBUSY) {
            const long pid = pidInFile(file);
            return outcome::Fail(refusal(alive(pid) ? pid : 0));
        }
        return {};
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK) {
            // A device that takes no locks is opened unlocked.
            ::close(fd);
            return {};
        }
        long pid = lockHolder(fd);
        ::close(fd);
        // The file may still name a holder that died before it: a dead
        // process is never named.
        if (pid <= 0) pid = pidInFile(file);
        return outcome::Fail(refusal(alive(pid) ? pid : 0));
    }
    m_fd = fd;

    // The file says who holds the lock. One left by a process that ended
    // (the lock went with it) is replaced.
    const QByteArray name = QFile::encodeName(file);
    if (::unlink(name.constData()) != 0 && errno != ENOENT) {
        const int error = errno;
        const long stale = pidInFile(file);
        m_note = "the lock file " + file.toStdString() +
                 (stale > 0 ? " of process " + std::to_string(stale) : std::string()) +
                 " cannot be removed (" + std::strerror(error) +
                 "); the port is locked all the same: remove the file by hand";
        return {};
    }
    const int out = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) return {};  // no lock folder that takes files: the lock holds without it
    const QByteArray text = QByteArray::number(static_cast<qint64>(::getpid())) + '\n' +
                            diagnosticName().toUtf8() + '\n' +
                            QSysInfo::machineHostName().toUtf8() + '\n';
    [[maybe_unused]] const ssize_t n = ::write(out, text.constData(), std::size_t(text.size()));
    ::close(out);
    m_written = file;
    return {};
}

void PortLock::release() {
    // The file goes first: once the lock is given back, the next holder's
    // file may be there.
    if (!m_written.isEmpty()) ::unlink(QFile::encodeName(m_written).constData());
    m_written.clear();
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool PortLock::held() const {
    return m_fd >= 0;
}

}  // namespace comlink
