#pragma once

// Files on disk, written so that a kill, a crash or a full disk never leaves a
// half file or a half row, and never overwrites a file that is there.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "export/format_registry.hpp"
#include "export/formats.hpp"
#include "outcome/result.hpp"

namespace exporting {

/// The serial number as a piece of a file name: ASCII letters, digits, '-',
/// '_', '+' and '.' kept, every other byte '_', never a leading '.', at most
/// 32 characters, "unknown" when empty.
std::string FileNameSerial(std::string_view serialNumber);

/// The stem shared by the files of a series: local date and time, serial
/// number, e.g. 20261216-210512_SPX204817.
std::string SeriesStem(std::int64_t startedUtcMs, std::string_view serialNumber);
/// The name of a spectrum file: stem, index of 4 digits or more, extension
/// (".csv" or ".jdx"), e.g. 20261216-210512_SPX204817_0001.csv.
std::string SpectrumFileName(std::string_view stem, int index, std::string_view extension);
/// The name of a series file: stem + "-series.csv".
std::string SeriesFileName(std::string_view stem);
/// The name with suffix n (n >= 2) put before its "-series.csv" or extension:
/// a_0001.csv -> a_0001-2.csv, a-series.csv -> a-2-series.csv.
std::string WithSuffix(std::string_view name, int n);

/// The system calls the writers make that can fail after a file was opened.
/// Tests replace them to inject a fault; replace them only while no Saver or
/// writer runs.
struct SystemCalls {
    std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
    std::function<int(int fd)> fsync;
    std::function<int(int fd)> fdatasync;
    std::function<int(int fd, off_t size)> ftruncate;
};
/// The calls in use: the system's own unless a test replaced them.
SystemCalls& Calls();
/// Puts the system's own calls back.
void RestoreSystemCalls();

/// The stem of a series that no other series in folder has or is using: stem
/// itself, else stem_b, stem_c, ... stem_z, stem_zb ... (names that sort after
/// those of the stems before). It is reserved atomically by a hidden marker
/// file until ReleaseSeriesStem, so that two programs saving into one folder
/// at once never share one. Fails when nothing can be created in folder.
outcome::Result<std::string> ReserveSeriesStem(const std::filesystem::path& folder,
                                               std::string_view stem);
/// Gives a reserved stem back (its files keep it taken).
void ReleaseSeriesStem(const std::filesystem::path& folder, std::string_view stem);

/// The name of a series' dark or reference: stem + "-dark.csv" or "-reference.csv".
std::string DarkFileName(std::string_view stem);
std::string ReferenceFileName(std::string_view stem);

/// Removes what killed writers left in folder: our hidden temporaries and
/// stem markers whose writing process is gone. Each names its writer's host;
/// a process of another host (the folder shared over the network) is never
/// taken for gone. Returns how many were removed.
int SweepLeftovers(const std::filesystem::path& folder);

/// Why a file was not written, or not made safe.
struct WriteError {
    std::string message;
    /// The file, when it was written and named but the folder's flush failed
    /// (its name may not survive a power cut); empty when there is no file.
    std::filesystem::path path;
};

/// Writes bytes to a new file in folder under name, or under name with a
/// suffix when that exists: under a hidden temporary name first (its mode
/// 0666 less the umask), flushed to disk, renamed without replacing anything,
/// then the folder flushed. Gives the name the file got (suffix included). On
/// failure nothing is left behind, except when only the folder's flush failed:
/// then the file is there, and the error names it.
outcome::Result<std::filesystem::path, WriteError> WriteFileSafely(
    const std::filesystem::path& folder, std::string_view name, std::string_view bytes);

/// Writes bytes to folder/name, replacing the file there only once the new one
/// is whole on disk: under a hidden temporary name first, flushed, renamed
/// over it, then the folder flushed. On failure the file there is left as it
/// was. Gives the file's path; a failure of the folder's flush alone names
/// the file, as WriteFileSafely's does.
outcome::Result<std::filesystem::path, WriteError> ReplaceFileSafely(
    const std::filesystem::path& folder, std::string_view name, std::string_view bytes);

/// Keeps a copy of a spectrum that can be loaded again (LoadSpectrumFile):
/// folder/name with the extension of the registry's first format that reads
/// whole spectra back ("dark" -> dark.csv), written with ReplaceFileSafely.
/// The record goes through spectrum::ForFiles, as every spectrum saved does.
/// The folder is created, with its parents, when missing.
outcome::Result<std::filesystem::path, WriteError> WriteSpectrumCopy(
    const std::filesystem::path& folder, std::string_view name,
    const std::shared_ptr<const spectrum::Record>& record);

/// A series CSV file open for appending, one whole row per write.
class SeriesWriter {
  public:
    SeriesWriter() = default;
    ~SeriesWriter();
    SeriesWriter(const SeriesWriter&) = delete;
    SeriesWriter& operator=(const SeriesWriter&) = delete;

    /// Creates the file (a suffix when the name exists) and writes the header;
    /// gives the name it got. On failure nothing is left behind.
    outcome::Result<std::filesystem::path> create(const std::filesystem::path& folder,
                                                  std::string_view name, std::string_view header);
    /// Appends one row in one write; a row the disk took only in part is cut
    /// off again, so the file never ends in half a row. When that cut fails,
    /// it is tried again before the next row, and no row is appended until it
    /// succeeds.
    outcome::Result<void> append(std::string_view row);
    /// Flushes the data to disk (fdatasync); rows stay due for a flush until one
    /// succeeds.
    outcome::Result<void> sync();
    /// True when rows were written since the last sync.
    bool dirty() const { return m_dirty; }
    /// Flushes and closes (closed even when the flush fails).
    outcome::Result<void> close();
    bool isOpen() const { return m_fd >= 0; }
    const std::filesystem::path& path() const { return m_path; }

  private:
    int m_fd = -1;
    std::uint64_t m_size = 0;  ///< bytes of whole rows
    bool m_dirty = false;
    bool m_partRow = false;  ///< the file may end in part of a row past m_size
    std::filesystem::path m_path;
};

/// Makes sure spectra can be saved in folder: creates it (with its parents)
/// when missing, each new folder flushed in its parent, refuses a file or a
/// folder that cannot be written. Fails with a sentence for the operator.
outcome::Result<void> PrepareFolder(const std::filesystem::path& folder);
/// PrepareFolder's refusals without creating the folder: a program checks
/// its output folder before it opens anything and creates it only once
/// there is something to save. A missing folder passes when its nearest
/// existing parent takes a new folder (a hidden one is made and removed).
outcome::Result<void> CheckFolder(const std::filesystem::path& folder);

/// Reads a file of ours that holds one whole spectrum from disk (at most
/// 64 MiB), with the reader of the format its extension asks for, else the
/// first of the registry that reads whole spectra (spectrum CSV).
outcome::Result<SpectrumFile, LoadError> LoadSpectrumFile(const std::filesystem::path& path);

}  // namespace exporting
