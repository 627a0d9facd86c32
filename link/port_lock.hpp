#pragma once

// One program at a time on a serial device. The lock names the device node
// itself, a symbolic link (a /dev/serial/by-id name, a link made for the
// simulated instrument) followed to it, so that every name of one device
// takes the same lock. It is a lock file holding the owner's process id: a
// program that died without removing it leaves a stale file that the next
// one takes over.

#include <QString>
#include <memory>

#include "outcome/result.hpp"

class QLockFile;

namespace comlink {

class PortLock {
  public:
    PortLock();
    ~PortLock();
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

    /// Takes the lock of the device that path stands for. Done when it is
    /// held now (or no lock folder can take files: the port is then opened
    /// unlocked), else fails with the sentence for the operator, e.g. "COM1 is
    /// in use by another program (process 1234)".
    outcome::Result<void> acquire(const QString& path);
    /// Gives the lock back; nothing when none is held.
    void release();
    bool held() const;

    /// The lock file of a device node (a resolved path).
    static QString lockFileFor(const QString& device);

  private:
    std::unique_ptr<QLockFile> m_file;
};

}  // namespace comlink
