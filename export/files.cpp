#include "export/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <system_error>

namespace exporting {

namespace {

std::string errorText(int error) {
    return std::generic_category().message(error);
}

// Writes all bytes, resuming after a signal or a short write; false with errno
// set when the disk took less.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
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

// Flushes a folder's entries (a rename or a new file) to disk.
void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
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

std::string localStamp(std::int64_t utcMs) {
    const std::time_t seconds = static_cast<std::time_t>(utcMs / 1000 - (utcMs % 1000 < 0));
    std::tm t{};
    if (!localtime_r(&seconds, &t)) return "00000000-000000";
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", (t.tm_year + 1900) % 10000,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

}  // namespace

std::optional<Formats> ParseFormats(std::string_view text) {
    Formats formats{false, false, false};
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view word = text.substr(0, comma);
        if (word == "csv") {
            formats.csv = true;
        } else if (word == "jcamp") {
            formats.jcamp = true;
        } else if (word == "series") {
            formats.series = true;
        } else {
            return std::nullopt;
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return formats;
}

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
    return localStamp(startedUtcMs) + "_" + FileNameSerial(serialNumber);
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

WriteResult WriteFileSafely(const std::filesystem::path& folder, std::string_view name,
                            std::string_view bytes) {
    WriteResult result;
    // Hidden (leading full stop) so that nobody takes it for a whole file.
    std::string hidden(".");
    hidden.append(name).append(".XXXXXX");
    std::string temp = (folder / hidden).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        result.error = "cannot create a file in " + folder.string() + ": " + errorText(errno);
        return result;
    }
    ::fchmod(fd, 0644);
    auto abandon = [&](const std::string& what, int error) {
        ::close(fd);
        ::unlink(temp.c_str());
        result.error = what + ": " + errorText(error);
        return result;
    };
    const std::filesystem::path first = folder / name;
    if (!writeAll(fd, bytes)) return abandon("cannot write " + first.string(), errno);
    if (::fsync(fd) != 0) return abandon("cannot write " + first.string(), errno);
    ::close(fd);
    for (int n = 1; n <= kMaxSuffix; ++n) {
        const std::filesystem::path target = n == 1 ? first : folder / WithSuffix(name, n);
        const int error = linkNoReplace(temp, target);
        if (error == 0) {
            syncFolder(folder);
            result.path = target;
            return result;
        }
        if (error != EEXIST) {
            ::unlink(temp.c_str());
            result.error = "cannot name " + target.string() + ": " + errorText(error);
            return result;
        }
    }
    ::unlink(temp.c_str());
    result.error = "cannot name " + first.string() + ": every suffix up to " +
                   std::to_string(kMaxSuffix) + " is taken";
    return result;
}

SeriesWriter::~SeriesWriter() {
    close();
}

WriteResult SeriesWriter::create(const std::filesystem::path& folder, std::string_view name,
                                 std::string_view header) {
    close();
    WriteResult result;
    for (int n = 1; n <= kMaxSuffix; ++n) {
        const std::filesystem::path target = n == 1 ? folder / name : folder / WithSuffix(name, n);
        const int fd =
            ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            result.error = "cannot create " + target.string() + ": " + errorText(errno);
            return result;
        }
        if (!writeAll(fd, header) || ::fdatasync(fd) != 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(target.c_str());
            result.error = "cannot write " + target.string() + ": " + errorText(error);
            return result;
        }
        syncFolder(folder);
        m_fd = fd;
        m_size = header.size();
        m_dirty = false;
        m_path = target;
        result.path = target;
        return result;
    }
    result.error = "cannot name " + (folder / name).string() + ": every suffix up to " +
                   std::to_string(kMaxSuffix) + " is taken";
    return result;
}

std::string SeriesWriter::append(std::string_view row) {
    if (m_fd < 0) return "the series file is not open";
    if (!writeAll(m_fd, row)) {
        const int error = errno;
        // Cut off whatever part of the row the disk took.
        if (::ftruncate(m_fd, static_cast<off_t>(m_size)) != 0) {
            return "cannot write " + m_path.string() + ": " + errorText(error) +
                   ", and cannot remove the part of a row written";
        }
        return "cannot write " + m_path.string() + ": " + errorText(error);
    }
    m_size += row.size();
    m_dirty = true;
    return {};
}

std::string SeriesWriter::sync() {
    if (m_fd < 0 || !m_dirty) return {};
    m_dirty = false;
    if (::fdatasync(m_fd) != 0) return "cannot flush " + m_path.string() + ": " + errorText(errno);
    return {};
}

std::string SeriesWriter::close() {
    if (m_fd < 0) return {};
    std::string error = sync();
    if (::close(m_fd) != 0 && error.empty()) {
        error = "cannot close " + m_path.string() + ": " + errorText(errno);
    }
    m_fd = -1;
    return error;
}

std::optional<std::string> PrepareFolder(const std::filesystem::path& folder) {
    if (folder.empty()) return "No folder was given to save spectra in.";
    std::error_code ec;
    const auto status = std::filesystem::status(folder, ec);
    if (std::filesystem::exists(status)) {
        if (!std::filesystem::is_directory(status)) {
            return "Cannot save spectra in " + folder.string() + ": it is a file, not a folder.";
        }
    } else if (!std::filesystem::create_directories(folder, ec) && ec) {
        return "Cannot create the folder " + folder.string() + ": " + ec.message() + ".";
    }
    // Only writing tells whether writing works (permissions, read-only mounts,
    // access lists): create and remove a hidden probe.
    std::string probe = (folder / ".specscan-probe.XXXXXX").string();
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) {
        return "Cannot save spectra in " + folder.string() + ": " + errorText(errno) + ".";
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return std::nullopt;
}

Loaded<SpectrumFile> LoadSpectrumCsvFile(const std::filesystem::path& path) {
    constexpr std::uintmax_t kLimit = 64u << 20;
    auto unreadable = [&](const std::string& why) {
        return Loaded<SpectrumFile>{
            std::nullopt,
            {LoadFailure::Unreadable, "Cannot read " + path.string() + ": " + why + "."}};
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return unreadable(errorText(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return unreadable("it is not a regular file");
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
            return {std::nullopt,
                    {LoadFailure::NotOurs, "This is not a spectrum file saved by specscan: " +
                                               path.string() + " is far too large."}};
        }
    }
    ::close(fd);
    return ReadSpectrumCsv(bytes);
}

}  // namespace exporting
