#include "link/port_lock.hpp"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <string>

#include "link/port_list.hpp"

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
    auto file = std::make_unique<QLockFile>(lockFileFor(ResolvePortPath(path)));
    // Stale only when its owner is gone, never for its age: a series may hold
    // the port for days.
    file->setStaleLockTime(0);
    if (file->tryLock(0)) {
        m_file = std::move(file);
        return {};
    }
    if (file->error() != QLockFile::LockFailedError) return {};
    qint64 pid = 0;
    QString host, application;
    if (file->getLockInfo(&pid, &host, &application) && pid > 0) {
        return outcome::Fail("COM1 is in use by another program (process " + std::to_string(pid) +
                             ")");
    }
    return outcome::Fail("COM1 is in use by another program");
}

void PortLock::release() {
    if (m_file) m_file->unlock();
    m_file.reset();
}

bool PortLock::held() const {
    return m_file && m_file->isLocked();
}

}  // namespace comlink
