/*
 * Describes the serial devices of this machine and turns a link to one into the node behind it.
 * ListPorts collects candidates from Qt and passes them to DescribePorts, which takes everything
 * else from the file system and so works on whatever paths and link folder it is given.
 * FormatPortLine needs only a filled entry and looks nothing up.
 */
#include "link/port_list.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <algorithm>

namespace comlink {

namespace {

// Empty when the device cannot be examined or its group id has no name.
QString ownerGroup(const QString& device) {
    struct stat st {};
    if (::stat(QFile::encodeName(device).constData(), &st) != 0) return {};
    const group* entry = ::getgrgid(st.st_gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString();
}

// Checks permissions without opening the device, so a port that another program is using still
// counts as accessible.
bool mayOpen(const QString& device) {
    return ::access(QFile::encodeName(device).constData(), R_OK | W_OK) == 0;
}

}  // namespace

std::vector<PortEntry> ListPorts() {
    std::vector<PortCandidate> candidates;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        QString description = info.description();
        if (description.isEmpty()) description = info.manufacturer();
        candidates.push_back({info.systemLocation(), description});
    }
    return DescribePorts(candidates, kSerialByIdFolder);
}

std::vector<PortEntry> DescribePorts(const std::vector<PortCandidate>& candidates,
                                     const QString& byIdFolder) {
    // The links, in name order so that the list is the same on every run.
    QStringList links;
    const QDir folder(byIdFolder);
    // QDir::System is needed because links to device nodes count as system entries and would
    // otherwise be left out.
    for (const QString& name :
         folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        links << folder.filePath(name);
    }

    std::vector<PortEntry> entries;
    entries.reserve(candidates.size());
    for (const PortCandidate& candidate : candidates) {
        PortEntry entry;
        entry.device = candidate.device;
        entry.description = candidate.description;
        entry.accessible = mayOpen(candidate.device);
        entry.group = ownerGroup(candidate.device);
        const QString target = QFileInfo(candidate.device).canonicalFilePath();
        // A missing device and a dangling link both resolve to an empty path; without this test
        // they would match each other.
        if (!target.isEmpty()) {
            // Where several links reach the same node, the first in name order wins.
            const auto link = std::find_if(links.cbegin(), links.cend(), [&](const QString& path) {
                return QFileInfo(path).canonicalFilePath() == target;
            });
            if (link != links.cend()) entry.stableName = *link;
        }
        entries.push_back(entry);
    }
    return entries;
}

QString FormatPortLine(const PortEntry& entry) {
    QString line = entry.stableName.isEmpty()
                       ? entry.device
                       : QStringLiteral("%1 (%2)").arg(entry.stableName, entry.device);
    line += QStringLiteral(": ");
    line += entry.description.isEmpty() ? QStringLiteral("no description") : entry.description;
    if (entry.accessible) {
        line += QStringLiteral(", may be opened");
    } else {
        // Serial devices belong to the dialout group on most distributions;
        // where another group owns this one, that group is named.
        const QString group = entry.group.isEmpty() || entry.group == QLatin1String("root")
                                  ? QStringLiteral("dialout")
                                  : entry.group;
        line += QStringLiteral(
                    ", no permission to open it (add your user to the %1 group, "
                    "then log in again)")
                    .arg(group);
    }
    return line;
}

QString ResolvePortPath(const QString& path) {
    const QFileInfo info(path);
    // Only the last part of the path is tested: a plain name inside a linked folder comes back
    // unchanged.
    if (!info.isSymLink()) return path;
    const QString target = info.canonicalFilePath();
    // A dangling link has no target and is returned itself, never as an empty path.
    return target.isEmpty() ? path : target;
}

}  // namespace comlink
