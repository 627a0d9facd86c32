#include "export/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <system_error>

#include "spectrum/text_codec.hpp"

namespace exporting {

namespace {

std::string errorText(int error) {
    return std::generic_category().message(error);
}

SystemCalls systemOwn() {
    return {[](int fd, const void* data, std::size_t size) { return ::write(fd, data, size); },
            [](int fd) { return ::fsync(fd); }, [](int fd) { return ::fdatasync(fd); },
            [](int fd, off_t size) { return ::ftruncate(fd, size); }};
}

// Writes all bytes, resuming after a signal or a short write; false with errno
// set when the disk took less.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = Calls().write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Flushes a folder's entries (a rename or a new file) to disk; 0 or the error.
int syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = Calls().fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// Every hidden file we leave for a moment starts so, followed by the writing
// process's id and host: ".specscan-1234@lab-pc@k3Xz9Q.a_0001.csv". On a
// folder shared over the network a process id means something on its own
// host only. Files of earlier versions carry no host:
// ".specscan-1234-k3Xz9Q.a_0001.csv".
constexpr std::string_view kOurs = ".specscan-";
// A series' stem is reserved by ".specscan-stem-<stem>" holding the process
// id and the host, one line each.
constexpr std::string_view kStemMarker = ".specscan-stem-";

// This host's name as a piece of a file name: no '@' and no '/'.
const std::string& hostName() {
    static const std::string name = [] {
        char buffer[256] = {};
        if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::string("localhost");
        std::string out;
        for (const char* c = buffer; *c != 0 && out.size() < 64; ++c) {
            const bool keep = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') ||
                              (*c >= '0' && *c <= '9') || *c == '-' || *c == '.' || *c == '_';
            out += keep ? *c : '_';
        }
        return out.empty() ? std::string("localhost") : out;
    }();
    return name;
}

// The start of this process's hidden names, up to the random letters.
std::string ourTemporaryPrefix() {
    return std::string(kOurs) + std::to_string(::getpid()) + "@" + hostName() + "@";
}

std::string randomLetters(int n) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, int(sizeof kLetters) - 2);
    std::string out;
    for (int i = 0; i < n; ++i) out += kLetters[pick(engine)];
    return out;
}

// Creates a new hidden temporary file in folder for name, mode 0666 less the
// umask as for any new file; the descriptor, or -1 with errno set.
int createTemporary(const std::filesystem::path& folder, std::string_view name, std::string& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        path =
            (folder / (ourTemporaryPrefix() + randomLetters(6) + "." + std::string(name))).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The process that wrote a hidden file of ours: its id (0 when the name
// carries none) and its host (empty in the names of earlier versions).
struct Writer {
    pid_t pid = 0;
    std::string host;
};

Writer writerOf(std::string_view name) {
    if (!name.starts_with(kOurs)) return {};
    name.remove_prefix(kOurs.size());
    pid_t pid = 0;
    std::size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9' && digits < 9) {
        pid = pid * 10 + (name[digits] - '0');
        ++digits;
    }
    if (digits == 0 || digits == name.size()) return {};
    if (name[digits] == '-') return {pid, {}};
    if (name[digits] != '@') return {};
    const std::string_view rest = name.substr(digits + 1);
    const std::size_t end = rest.find('@');
    if (end == std::string_view::npos || end == 0) return {};
    return {pid, std::string(rest.substr(0, end))};
}

// Only a process of this host can be looked up; one of another host (on a
// folder shared over the network) is never taken for gone. A name of an
// earlier version, without a host, was written here as far as we can tell.
bool writerGone(const Writer& writer) {
    if (!writer.host.empty() && writer.host != hostName()) return false;
    return writer.pid > 0 && ::kill(writer.pid, 0) != 0 && errno == ESRCH;
}

// The names in a folder; empty when it cannot be read.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

// True when name is one of the files of a series with this stem.
bool belongsTo(std::string_view name, std::string_view stem) {
    if (!name.starts_with(stem) || name.size() == stem.size()) return false;
    const std::string_view rest = name.substr(stem.size());
    return rest[0] == '-' ||
           (rest[0] == '_' && rest.size() > 1 && rest[1] >= '0' && rest[1] <= '9');
}

// The stem of the n-th series in the same second: stem, stem_b .. stem_z,
// stem_zb .. stem_zz, stem_zzb ...: each sorts after every name of the ones before.
std::string candidateStem(std::string_view stem, int n) {
    if (n == 0) return std::string(stem);
    return std::string(stem) + "_" + std::string(std::size_t((n - 1) / 25), 'z') +
           char('b' + (n - 1) % 25);
}

// Gives the temporary file its final name, or fails with EEXIST when that
// name is taken: never replaces a file.
int linkNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // The file system has no such rename: a hard link also refuses a taken name.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

constexpr int kMaxSuffix = 9999;
constexpr int kMaxStems = 999;

}  // namespace

std::string FileNameSerial(std::string_view serialNumber) {
    std::string out;
    for (const char c : serialNumber) {
        if (out.size() == 32) break;
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '+' || c == '.';
        out += keep ? c : '_';
    }
    if (out.empty()) return "unknown";
    if (out.front() == '.') out.front() = '_';
    return out;
}

std::string SeriesStem(std::int64_t startedUtcMs, std::string_view serialNumber) {
    return spectrum::codec::FileStamp(startedUtcMs) + "_" + FileNameSerial(serialNumber);
}

std::string SpectrumFileName(std::string_view stem, int index, std::string_view extension) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", index);
    return std::string(stem) + "_" + digits + std::string(extension);
}

std::string SeriesFileName(std::string_view stem) {
    return std::string(stem) + "-series.csv";
}

std::string WithSuffix(std::string_view name, int n) {
    std::size_t cut = name.size();
    if (name.ends_with("-series.csv")) {
        cut -= std::string_view("-series.csv").size();
    } else if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) {
        cut = dot;
    }
    return std::string(name.substr(0, cut)) + "-" + std::to_string(n) +
           std::string(name.substr(cut));
}

SystemCalls& Calls() {
    static SystemCalls calls = systemOwn();
    return calls;
}

void RestoreSystemCalls() {
    Calls() = systemOwn();
}

std::string DarkFileName(std::string_view stem) {
    return std::string(stem) + "-dark.csv";
}

std::string ReferenceFileName(std::string_view stem) {
    return std::string(stem) + "-reference.csv";
}

outcome::Result<std::string> ReserveSeriesStem(const std::filesystem::path& folder,
                                               std::string_view stem) {
    for (int n = 0; n <= kMaxStems; ++n) {
        const std::string candidate = candidateStem(stem, n);
        const std::filesystem::path marker = folder / (std::string(kStemMarker) + candidate);
        const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;  // a series in progress has it
        if (fd < 0) {
            return outcome::Fail("cannot create a file in " + folder.string() + ": " +
                                 errorText(errno));
        }
        const std::string writer = std::to_string(::getpid()) + "\n" + hostName() + "\n";
        (void)writeAll(fd, writer);
        ::close(fd);
        // Reserved: now only files of earlier series can hold the stem.
        bool taken = false;
        for (const std::string& name : namesIn(folder)) {
            if (belongsTo(name, candidate)) {
                taken = true;
                break;
            }
        }
        if (!taken) return candidate;
        ::unlink(marker.c_str());
    }
    return outcome::Fail("every stem up to " + candidateStem(stem, kMaxStems) + " is taken");
}

void ReleaseSeriesStem(const std::filesystem::path& folder, std::string_view stem) {
    if (stem.empty()) return;
    ::unlink((folder / (std::string(kStemMarker) + std::string(stem))).c_str());
}

int SweepLeftovers(const std::filesystem::path& folder) {
    int removed = 0;
    for (const std::string& name : namesIn(folder)) {
        if (!name.starts_with(kOurs)) continue;
        const std::filesystem::path path = folder / name;
        Writer writer = writerOf(name);
        if (name.starts_with(kStemMarker)) {
            std::ifstream in(path);
            long pid = 0;
            writer = {};
            if (in >> pid && pid > 0) {
                writer.pid = static_cast<pid_t>(pid);
                in >> writer.host;
            }
        }
        if (writerGone(writer) && ::unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

namespace {

outcome::Unexpected<WriteError> writeFailed(std::string message) {
    return outcome::Fail(WriteError{std::move(message), {}});
}

/// Writes bytes to a hidden temporary of folder (a leading full stop, so that
/// nobody takes it for a whole file) and flushes it to disk: its name, or why
/// not (nothing is left behind then). name is the file it stands for.
outcome::Result<std::string, WriteError> writeTemporary(const std::filesystem::path& folder,
                                                        std::string_view name,
                                                        std::string_view bytes) {
    std::string temp;
    const int fd = createTemporary(folder, name, temp);
    if (fd < 0) {
        return writeFailed("cannot create a file in " + folder.string() + ": " + errorText(errno));
    }
    if (!writeAll(fd, bytes) || Calls().fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return writeFailed("cannot write " + (folder / name).string() + ": " + errorText(error));
    }
    ::close(fd);
    return temp;
}

/// target, just named in folder, once the folder is flushed; else an error
/// that names the file, which is there but may not survive a power cut.
outcome::Result<std::filesystem::path, WriteError> withFolderFlushed(
    const std::filesystem::path& folder, const std::filesystem::path& target) {
    if (const int folderError = syncFolder(folder)) {
        return outcome::Fail(WriteError{"cannot flush the folder " + folder.string() +
                                            " after writing " + target.string() + ": " +
                                            errorText(folderError),
                                        target});
    }
    return target;
}

}  // namespace

outcome::Result<std::filesystem::path, WriteError> WriteFileSafely(
    const std::filesystem::path& folder, std::string_view name, std::string_view bytes) {
    const auto written = writeTemporary(folder, name, bytes);
    if (!written) return outcome::Fail(written.error());
    const std::string& temp = *written;
    const std::filesystem::path first = folder / name;
    for (int n = 1; n <= kMaxSuffix; ++n) {
        const std::filesystem::path target = n == 1 ? first : folder / WithSuffix(name, n);
        const int error = linkNoReplace(temp, target);
        if (error == 0) return withFolderFlushed(folder, target);
        if (error != EEXIST) {
            ::unlink(temp.c_str());
            return writeFailed("cannot name " + target.string() + ": " + errorText(error));
        }
    }
    ::unlink(temp.c_str());
    return writeFailed("cannot name " + first.string() + ": every suffix up to " +
                       std::to_string(kMaxSuffix) + " is taken");
}

outcome::Result<std::filesystem::path, WriteError> ReplaceFileSafely(
    const std::filesystem::path& folder, std::string_view name, std::string_view bytes) {
    const auto written = writeTemporary(folder, name, bytes);
    if (!written) return outcome::Fail(written.error());
    const std::filesystem::path target = folder / name;
    if (::rename(written->c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(written->c_str());
        return writeFailed("cannot name " + target.string() + ": " + errorText(error));
    }
    return withFolderFlushed(folder, target);
}

namespace {

// A folder as the operator named it, and what of it is on disk.
struct FolderOnDisk {
    /// The nearest of the folder and its parents that is there (or that
    /// cannot be looked at: then error says why).
    std::filesystem::path existing;
    int error = 0;
    /// The folders to create, outermost first; empty when the folder is there.
    std::vector<std::filesystem::path> missing;
};

FolderOnDisk lookAt(std::filesystem::path folder) {
    // "out/" names the folder "out": its trailing separator is no folder of its own.
    while (folder.has_relative_path() && !folder.has_filename()) folder = folder.parent_path();
    FolderOnDisk found;
    for (std::filesystem::path at = folder;;) {
        struct stat info {};
        if (::stat(at.c_str(), &info) == 0) {
            found.existing = at;
            break;
        }
        if (errno != ENOENT && errno != ENOTDIR) {
            found.existing = at;
            found.error = errno;
            break;
        }
        found.missing.push_back(at);
        const std::filesystem::path parent = at.parent_path();
        if (parent.empty() || parent == at) {
            found.existing = parent.empty() ? std::filesystem::path(".") : parent;
            break;
        }
        at = parent;
    }
    std::reverse(found.missing.begin(), found.missing.end());
    return found;
}

// The folder in which `folder` is an entry, for flushing that entry.
std::filesystem::path parentOf(const std::filesystem::path& folder) {
    const std::filesystem::path parent = folder.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

outcome::Unexpected<outcome::Error> cannotCreate(const std::filesystem::path& folder, int error) {
    return outcome::Fail("Cannot create the folder " + folder.string() + ": " + errorText(error) +
                         ".");
}

// Creates the missing folders, outermost first, each flushed in its parent:
// a new folder that is not on disk yet would vanish with every file in it at
// a power cut, however carefully the files themselves were flushed.
outcome::Result<void> createFolders(const std::filesystem::path& folder,
                                    const std::vector<std::filesystem::path>& missing) {
    for (const std::filesystem::path& each : missing) {
        if (::mkdir(each.c_str(), 0777) != 0) {
            const int error = errno;
            struct stat info {};
            // "a/." or a folder made meanwhile by another program: there is one.
            if (error == EEXIST && ::stat(each.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                continue;
            }
            return cannotCreate(folder, error);
        }
        if (const int error = syncFolder(parentOf(each)); error != 0) {
            return outcome::Fail("Cannot flush the new folder " + each.string() +
                                 " to disk: " + errorText(error) + ".");
        }
    }
    return {};
}

// Only writing tells whether writing works (permissions, read-only mounts,
// access lists): a hidden probe is created in the folder and removed.
outcome::Result<void> probeFolder(const std::filesystem::path& folder) {
    std::string probe;
    const int fd = createTemporary(folder, "probe", probe);
    if (fd < 0) {
        return outcome::Fail("Cannot save spectra in " + folder.string() + ": " + errorText(errno) +
                             ".");
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

// What both checks refuse without creating anything: no folder named, a
// file in its place, a place that cannot be looked at.
outcome::Result<void> refuseAtOnce(const std::filesystem::path& folder, const FolderOnDisk& found) {
    if (folder.empty()) return outcome::Fail("No folder was given to save spectra in.");
    if (found.error != 0) {
        return outcome::Fail("Cannot save spectra in " + folder.string() + ": " +
                             errorText(found.error) + ".");
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(found.existing, ec)) {
        if (found.missing.empty()) {
            return outcome::Fail("Cannot save spectra in " + folder.string() +
                                 ": it is a file, not a folder.");
        }
        return cannotCreate(folder, ENOTDIR);
    }
    return {};
}

}  // namespace

outcome::Result<std::filesystem::path, WriteError> WriteSpectrumCopy(
    const std::filesystem::path& folder, std::string_view name,
    const std::shared_ptr<const spectrum::Record>& record) {
    const auto& formats = FileFormats();
    const auto whole = std::find_if(formats.begin(), formats.end(),
                                    [](const FileFormat& f) { return f.readSpectrum; });
    if (!record || whole == formats.end()) {
        return outcome::Fail(WriteError{"nothing to write", {}});
    }
    if (auto created = createFolders(folder, lookAt(folder).missing); !created) {
        return outcome::Fail(WriteError{std::move(created).error().message, {}});
    }
    return ReplaceFileSafely(folder, std::string(name) + std::string(whole->extension),
                             whole->write({spectrum::ForFiles(record), std::nullopt}));
}

SeriesWriter::~SeriesWriter() {
    (void)close();
}

outcome::Result<std::filesystem::path> SeriesWriter::create(const std::filesystem::path& folder,
                                                            std::string_view name,
                                                            std::string_view header) {
    (void)close();
    for (int n = 1; n <= kMaxSuffix; ++n) {
        const std::filesystem::path target = n == 1 ? folder / name : folder / WithSuffix(name, n);
        const int fd =
            ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            return outcome::Fail("cannot create " + target.string() + ": " + errorText(errno));
        }
        if (!writeAll(fd, header) || Calls().fdatasync(fd) != 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(target.c_str());
            return outcome::Fail("cannot write " + target.string() + ": " + errorText(error));
        }
        if (const int error = syncFolder(folder)) {
            ::close(fd);
            ::unlink(target.c_str());
            return outcome::Fail("cannot flush the folder " + folder.string() + " after creating " +
                                 target.string() + ": " + errorText(error));
        }
        m_fd = fd;
        m_size = header.size();
        m_dirty = false;
        m_partRow = false;
        m_path = target;
        return target;
    }
    return outcome::Fail("cannot name " + (folder / name).string() + ": every suffix up to " +
                         std::to_string(kMaxSuffix) + " is taken");
}

outcome::Result<void> SeriesWriter::append(std::string_view row) {
    if (m_fd < 0) return outcome::Fail("the series file is not open");
    // Rows go after whole rows only: a part left by a failed write is cut off
    // first, and while that fails nothing more is appended.
    if (m_partRow) {
        if (Calls().ftruncate(m_fd, static_cast<off_t>(m_size)) != 0) {
            return outcome::Fail("cannot write " + m_path.string() +
                                 ": it ends in part of a row that cannot be removed (" +
                                 errorText(errno) + ")");
        }
        m_partRow = false;
    }
    if (!writeAll(m_fd, row)) {
        const int error = errno;
        // Cut off whatever part of the row the disk took.
        if (Calls().ftruncate(m_fd, static_cast<off_t>(m_size)) != 0) {
            m_partRow = true;
            return outcome::Fail("cannot write " + m_path.string() + ": " + errorText(error) +
                                 ", and cannot remove the part of a row written");
        }
        return outcome::Fail("cannot write " + m_path.string() + ": " + errorText(error));
    }
    m_size += row.size();
    m_dirty = true;
    return {};
}

outcome::Result<void> SeriesWriter::sync() {
    if (m_fd < 0 || !m_dirty) return {};
    if (Calls().fdatasync(m_fd) != 0)
        return outcome::Fail("cannot flush " + m_path.string() + ": " + errorText(errno));
    m_dirty = false;
    return {};
}

outcome::Result<void> SeriesWriter::close() {
    if (m_fd < 0) return {};
    // The first failure is the one reported; the file is closed whatever fails.
    outcome::Result<void> result;
    if (m_partRow && Calls().ftruncate(m_fd, static_cast<off_t>(m_size)) != 0) {
        result = outcome::Fail("cannot write " + m_path.string() +
                               ": it ends in part of a row that cannot be removed (" +
                               errorText(errno) + ")");
    }
    m_partRow = false;
    if (outcome::Result<void> synced = sync(); result) result = std::move(synced);
    if (::close(m_fd) != 0 && result) {
        result = outcome::Fail("cannot close " + m_path.string() + ": " + errorText(errno));
    }
    m_fd = -1;
    return result;
}

outcome::Result<void> CheckFolder(const std::filesystem::path& folder) {
    const FolderOnDisk found = lookAt(folder);
    if (auto refused = refuseAtOnce(folder, found); !refused) return refused;
    if (found.missing.empty()) return probeFolder(folder);
    // Whether the first missing folder could be made: a hidden one is, and
    // goes again at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path probe =
            found.existing / (ourTemporaryPrefix() + randomLetters(6) + ".probe");
        if (::mkdir(probe.c_str(), 0700) == 0) {
            ::rmdir(probe.c_str());
            return {};
        }
        if (errno != EEXIST) return cannotCreate(folder, errno);
    }
    return cannotCreate(folder, EEXIST);
}

outcome::Result<void> PrepareFolder(const std::filesystem::path& folder) {
    const FolderOnDisk found = lookAt(folder);
    if (auto refused = refuseAtOnce(folder, found); !refused) return refused;
    if (auto created = createFolders(folder, found.missing); !created) return created;
    return probeFolder(folder);
}

outcome::Result<SpectrumFile, LoadError> LoadSpectrumFile(const std::filesystem::path& path) {
    constexpr std::uintmax_t kLimit = 64u << 20;
    auto unreadable = [&](const std::string& why) {
        return outcome::Fail(
            LoadError{LoadFailure::Unreadable, "Cannot read " + path.string() + ": " + why + "."});
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return unreadable(errorText(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        // A folder is the likeliest mistake (a --dark naming the output
        // folder): said as such, not as a kind of file.
        return unreadable(S_ISDIR(info.st_mode) ? "it is a folder, not a file"
                                                : "it is not a regular file");
    }
    std::string bytes;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return unreadable(errorText(error));
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > kLimit) {
            ::close(fd);
            return outcome::Fail(
                LoadError{LoadFailure::NotOurs, "This is not a spectrum file saved by specscan: " +
                                                    path.string() + " is far too large."});
        }
    }
    ::close(fd);
    // The format its name asks for when that one's files hold whole spectra,
    // else the first of the registry's that do.
    const std::string extension = path.extension().string();
    const FileFormat* format =
        extension.empty() ? nullptr : FormatOfExtension(std::string_view(extension).substr(1));
    if (!format || !format->readSpectrum) {
        const auto& formats = FileFormats();
        const auto whole = std::find_if(formats.begin(), formats.end(),
                                        [](const FileFormat& f) { return f.readSpectrum; });
        format = whole == formats.end() ? nullptr : &*whole;
    }
    if (!format) {
        return outcome::Fail(
            LoadError{LoadFailure::NotOurs, "No format of ours reads " + path.string() + "."});
    }
    return format->readSpectrum(bytes);
}

}  // namespace exporting
