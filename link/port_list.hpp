#pragma once

// Finding the port: the serial devices present, each with the stable name
// that udev gives it under /dev/serial/by-id (which survives re-plugging and
// re-numbering), its description, and whether this user may open it.

#include <QString>
#include <vector>

namespace comlink {

/// Where udev keeps one symbolic link per serial adapter, named after it.
inline const QString kSerialByIdFolder = QStringLiteral("/dev/serial/by-id");

/// A device that the system reports as a serial port.
struct PortCandidate {
    QString device;       ///< e.g. /dev/ttyUSB0
    QString description;  ///< what the driver or adapter calls itself; may be empty
};

/// One line of the port list.
struct PortEntry {
    QString device;           ///< the device node
    QString stableName;       ///< its /dev/serial/by-id name, or empty when it has none
    QString description;      ///< may be empty
    bool accessible = false;  ///< this user may open it for reading and writing
    QString group;            ///< the group that owns the device node, when known
};

/// The devices that Qt finds as serial ports, described.
std::vector<PortEntry> ListPorts();
/// Describes the candidates: their stable names from the links in byIdFolder
/// (pointing at the device, directly or through other links), and their access.
std::vector<PortEntry> DescribePorts(const std::vector<PortCandidate>& candidates,
                                     const QString& byIdFolder);
/// One line per entry: the stable name and the device in brackets (or the
/// device alone), the description, and the access with a hint when it is denied.
QString FormatPortLine(const PortEntry& entry);

/// The device node that a path stands for: a symbolic link (such as a
/// /dev/serial/by-id name) is followed to its target, so that the port's
/// lock file carries the node's own name; any other path comes back as it is.
QString ResolvePortPath(const QString& path);

}  // namespace comlink
