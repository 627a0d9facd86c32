#pragma once

// One program at a time on a serial device. The lock is taken on the device
// node itself (a symbolic link, such as a /dev/serial/by-id name or a link
// made for the simulated instrument, followed to it), so that every name of
// one device takes the same lock, and it is the kernel's: it goes with the
// process that held it, however that process ended, and whoever started it.
// A file in the lock folder says who holds it; it is information only, and a
// stale one that cannot be removed (another user's, in a folder where only
// its owner may remove it) stops nothing.

#include <QString>
#include <string>

#include "outcome/result.hpp"

namespace comlink {

class PortLock {
  public:
    PortLock();
    ~PortLock();
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

    /// Takes the lock of the device that path stands for. Done when it is
    /// held now (or the device cannot be opened or locked here: the port's own
    /// open then says why, or it is opened unlocked), else fails with the
    /// sentence for the operator, e.g. "COM1 is in use by another program
    /// (process 1234)", naming the process only when it is alive.
    outcome::Result<void> acquire(const QString& path);
    /// Gives the lock back and removes the file it wrote; nothing when none is held.
    void release();
    bool held() const;
    /// After acquire: a sentence about the lock file that could not be
    /// written in place of a stale one, naming it; empty when all went well.
    const std::string& note() const { return m_note; }

    /// The lock file of a device node (a resolved path).
    static QString lockFileFor(const QString& device);

  private:
    int m_fd = -1;      ///< the device, open only to hold its lock
    QString m_written;  ///< the lock file this lock wrote, removed on release
    std::string m_note;
};

}  // namespace comlink
