// Files on disk: names from the template, a suffix instead of an overwrite,
// no temporary left behind, no half row after a full disk, and the folder check.
#include "export/files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cerrno>
#include <fstream>
#include <set>

#include "tests/export/sample.hpp"

namespace {

// The message of a failure, empty on success.
std::string messageOf(const outcome::Result<void>& result) {
    // Comparing this with "" checks for success and prints the reason when the check fails.
    return result ? std::string() : result.error().message;
}

namespace fs = std::filesystem;

using exporttest::contentOf;
using exporttest::namesIn;

// Limits the size of every file this process writes, as a full disk would,
// for the lifetime of the object; SIGXFSZ is ignored so the write fails instead.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        // The signal is ignored before the limit is set. By default SIGXFSZ ends the process, so a
        // write past the limit would kill the test run instead of returning EFBIG.
        m_handler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        // The soft limit alone is lowered. The hard limit stays as it was, so the destructor may
        // raise the soft one again without privileges.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The limit goes first and the handler second, so there is no moment in which the limit
        // holds and the signal could end the process.
        setrlimit(RLIMIT_FSIZE, &m_previous);
        signal(SIGXFSZ, m_handler);
    }

  private:
    // The limits found at construction, put back by the destructor.
    rlimit m_previous{};
    sighandler_t m_handler;
};

// Replaces the writers' system calls for the lifetime of the object.
class FaultySystem {
  public:
    FaultySystem() = default;
    ~FaultySystem() { exporting::RestoreSystemCalls(); }
    // A reference to the writers' own table of calls: a function assigned through it takes effect
    // at once and stays until the destructor restores the table.
    exporting::SystemCalls& calls() { return exporting::Calls(); }
};

// Files and folders are both flushed through fsync, so the replaced calls use this to tell which
// one they were given. A descriptor that cannot be examined counts as no folder.
bool isFolder(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

// The path a file descriptor stands for.
fs::path pathOf(int fd) {
    // The link in /proc gives the name at the moment of the call, so a temporary file is seen
    // under its temporary name.
    return fs::read_symlink("/proc/self/fd/" + std::to_string(fd));
}

// This host's name; empty when it holds what a file name of ours replaces.
std::string hostHere() {
    char buffer[256] = {};
    // The last byte is kept out of the call and stays zero, because gethostname() need not
    // terminate a name that it cuts short.
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
    const std::string name = buffer;
    constexpr const char* kKept =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._";
    // Names with other characters give an empty string and the tests that need the name skip
    // themselves, since the file names they expect are built from the name unchanged.
    return name.find_first_not_of(kKept) == std::string::npos ? name : std::string();
}

// The id of a process that has ended.
pid_t goneProcess() {
    // The child leaves through _exit(), which runs none of the parent's exit handlers and flushes
    // none of its copied buffers. It is waited for before its id is returned, because a child that
    // has ended but not been waited for still holds its id and would look alive.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(FileNames, FollowTheTemplate) {
    // The stem uses local time, so the zone is fixed for the test; tzset() makes the C library
    // take up the change.
    setenv("TZ", "UTC0", 1);
    tzset();
    // 1797455112345 ms is 2026-12-16 21:05:12.345 UTC; the milliseconds are dropped.
    const std::string stem = exporting::SeriesStem(1797455112345, "SPX204817");
    EXPECT_EQ(stem, "20261216-210512_SPX204817");
    EXPECT_EQ(exporting::SpectrumFileName(stem, 1, ".csv"), "20261216-210512_SPX204817_0001.csv");
    // The number is padded to four digits but not cut to them, so spectrum 12345 keeps its five.
    EXPECT_EQ(exporting::SpectrumFileName(stem, 12345, ".jdx"),
              "20261216-210512_SPX204817_12345.jdx");
    EXPECT_EQ(exporting::SeriesFileName(stem), "20261216-210512_SPX204817-series.csv");
    unsetenv("TZ");
    tzset();
}

TEST(FileNames, SerialNumbersAreMadeSafe) {
    // A dot is replaced at the start but kept elsewhere, so "../etc" becomes "_._etc" and can
    // neither climb out of the folder nor make a hidden file. The serial with a zero byte is built
    // with its length of 7, as the text would otherwise end at that byte. A serial of 40
    // characters is cut to 32.
    const struct {
        std::string serial, name;
    } cases[] = {
        {"SPX204817", "SPX204817"},
        {"../etc", "_._etc"},
        {".hidden", "_hidden"},
        {std::string("A\0B\n\xE9 C", 7), "A_B___C"},
        {"", "unknown"},
        {std::string(40, 'x'), std::string(32, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(exporting::FileNameSerial(c.serial), c.name) << c.serial;
}

TEST(FileNames, SuffixGoesBeforeTheEnding) {
    EXPECT_EQ(exporting::WithSuffix("a_0001.csv", 2), "a_0001-2.csv");
    EXPECT_EQ(exporting::WithSuffix("a_0001.jdx", 12), "a_0001-12.jdx");
    // "-series.csv" counts as one ending, so the suffix goes before "-series" and the name still
    // ends as a series file does.
    EXPECT_EQ(exporting::WithSuffix("a-series.csv", 3), "a-3-series.csv");
    EXPECT_EQ(exporting::WithSuffix("plain", 2), "plain-2");
}

TEST(Formats, ReadsAListOfWords) {
    EXPECT_EQ(exporting::ParseFormats("csv,series"), exporting::Formats::Of({"csv", "series"}));
    EXPECT_EQ(exporting::ParseFormats("jcamp"), exporting::Formats::Of({"jcamp"}));
    // The order of the words makes no difference to the result.
    EXPECT_EQ(exporting::ParseFormats("series,jcamp,csv"),
              exporting::Formats::Of({"csv", "jcamp", "series"}));
    // One bad word refuses the whole list: "csv,png" is not read as "csv". An empty word at either
    // end and capitals are refused too.
    for (const char* bad : {"", "csv,", "CSV", "csv,png", ",csv"}) {
        EXPECT_FALSE(exporting::ParseFormats(bad).has_value()) << bad;
    }
}

TEST(WriteFileSafely, WritesWholeAndLeavesNoTemporary) {
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    const auto result = exporting::WriteFileSafely(folder, "a_0001.csv", "hello\n");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, folder / "a_0001.csv");
    EXPECT_EQ(contentOf(*result), "hello\n");
    // The listing includes hidden names, so a temporary left in the folder would show here.
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"a_0001.csv"});
}

TEST(WriteFileSafely, NeverOverwritesAName) {
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    ASSERT_TRUE(exporting::WriteFileSafely(folder, "a_0001.csv", "first"));
    // The suffix starts at 2, since the file without one is the first, and goes up until a name is
    // free.
    const auto second = exporting::WriteFileSafely(folder, "a_0001.csv", "second");
    const auto third = exporting::WriteFileSafely(folder, "a_0001.csv", "third");
    ASSERT_TRUE(second && third);
    EXPECT_EQ(second->filename(), "a_0001-2.csv");
    EXPECT_EQ(third->filename(), "a_0001-3.csv");
    EXPECT_EQ(contentOf(folder / "a_0001.csv"), "first");
    EXPECT_EQ(contentOf(*second), "second");
    // Three names for three writes also shows that the attempts on a taken name left no temporary.
    EXPECT_EQ(namesIn(folder).size(), 3u);
}

TEST(WriteFileSafely, AFullDiskLeavesNothingBehind) {
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    // Declared outside the block so that the checks run after the limit is lifted; the limit holds
    // for the whole process, including any file the test's own output goes to.
    outcome::Result<fs::path, exporting::WriteError> result;
    {
        FileSizeLimit limit(1000);
        // 5000 bytes against a limit of 1000: the first part can be written before the failure, so
        // there is a part of a file to clean up.
        result = exporting::WriteFileSafely(folder, "a_0001.csv", std::string(5000, 'x'));
    }
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("File too large"), std::string::npos)
        << result.error().message;
    EXPECT_TRUE(result.error().path.empty());  // no file
    EXPECT_TRUE(namesIn(folder).empty());
}

TEST(SeriesWriter, AFullDiskNeverLeavesHalfARow) {
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    auto record = exporttest::sampleRecord(spectrum::Kind::SingleExposure, 1);
    const std::string header = exporting::WriteSeriesHeader({record, std::nullopt});
    const std::string row = exporting::WriteSeriesRow({record, std::nullopt});

    exporting::SeriesWriter writer;
    ASSERT_TRUE(writer.create(folder, "s-series.csv", header));
    {
        // Room for the header and two and a half rows. The header and two rows fit whole, while
        // the third append gets half a row onto the disk before it fails and has to cut that half
        // off again.
        FileSizeLimit limit(header.size() + row.size() * 5 / 2);
        EXPECT_EQ(messageOf(writer.append(row)), "");
        EXPECT_EQ(messageOf(writer.append(row)), "");
        EXPECT_NE(messageOf(writer.append(row)), "");  // the third fits only in half
        // The file is back at two whole rows, so this append meets the same limit in the same way.
        EXPECT_NE(messageOf(writer.append(row)), "");
    }
    EXPECT_EQ(messageOf(writer.append(row)), "");  // room again: the series goes on
    EXPECT_EQ(messageOf(writer.close()), "");
    // The three rows are the first two and the one appended after the limit was lifted; the two
    // failed ones left no bytes.
    EXPECT_EQ(contentOf(folder / "s-series.csv"), header + row + row + row);
}

TEST(SeriesWriter, AnExistingSeriesGetsASuffix) {
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    exporting::SeriesWriter first, second;
    ASSERT_TRUE(first.create(folder, "s-series.csv", "one\n"));
    // Both writers are open at once, so the second must find the name taken while the first is
    // still using it.
    const auto result = second.create(folder, "s-series.csv", "two\n");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->filename(), "s-2-series.csv");
    EXPECT_EQ(contentOf(folder / "s-series.csv"), "one\n");
}

TEST(WriteFileSafely, ReportsAFolderItCannotFlush) {
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    FaultySystem faults;
    // Flushing a file works as usual and flushing a folder fails with EIO, so the error comes
    // after the contents are on disk.
    faults.calls().fsync = [](int fd) {
        if (!isFolder(fd)) return ::fsync(fd);
        errno = EIO;
        return -1;
    };
    const auto result = exporting::WriteFileSafely(folder, "a_0001.csv", "hello\n");
    ASSERT_FALSE(result);
    const exporting::WriteError& error = result.error();
    EXPECT_NE(error.message.find("cannot flush the folder"), std::string::npos) << error.message;
    EXPECT_NE(error.message.find("Input/output error"), std::string::npos) << error.message;
    // A path in the error tells the caller that the file exists despite the failure; after the
    // full disk above it is empty because there is no file.
    EXPECT_EQ(error.path, folder / "a_0001.csv");  // the file is there, its name not yet safe

    // Creating a series has to flush the folder as well, so it reports the same failure.
    exporting::SeriesWriter writer;
    const auto created = writer.create(folder, "s-series.csv", "header\n");
    ASSERT_FALSE(created);
    EXPECT_NE(created.error().message.find("cannot flush the folder"), std::string::npos)
        << created.error().message;
}

class Umask : public testing::TestWithParam<mode_t> {};

// New files get 0666 less the umask, as any program's open() would give them.
TEST_P(Umask, DecidesTheModeOfEveryNewFile) {
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    // The umask belongs to the process, so it is put back right after the two files are made and
    // before an assertion can leave the test.
    const mode_t previous = ::umask(GetParam());
    const auto written = exporting::WriteFileSafely(folder, "a_0001.csv", "x");
    exporting::SeriesWriter writer;
    const auto series = writer.create(folder, "s-series.csv", "h\n");
    ::umask(previous);
    ASSERT_TRUE(written && series);
    for (const fs::path& path : {*written, *series}) {
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // A umask of 022 gives 0644, 002 gives 0664 and 077 gives 0600. A file that kept the 0600
        // of mkstemp() would pass the last case alone.
        EXPECT_EQ(info.st_mode & 0777, 0666 & ~GetParam()) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Export, Umask, testing::Values(mode_t{022}, mode_t{002}, mode_t{077}));

TEST(SweepLeftovers, RemovesOnlyWhatOurKilledWritersLeft) {
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    // The two ids decide the cases below: what a process that has ended left behind may go, what a
    // running one owns must stay. This process serves as the running one.
    const std::string gone = std::to_string(goneProcess());
    const std::string alive = std::to_string(::getpid());
    const std::string here = hostHere();
    if (here.empty()) GTEST_SKIP() << "a host name that file names do not keep as it is";
    // A process id of another host (a shared network folder) says nothing here.
    const std::string there = here + "-elsewhere";
    // These must survive: temporaries of a living process in both forms of the name, one from
    // another host whatever its process id, reservations whose content names a living process or
    // another host, and names that do not follow our pattern. ".specscan-x-1.csv" has our prefix
    // but no process id.
    const std::set<std::string> kept = {".specscan-" + alive + "-Ab12Cd.a_0002.csv",
                                        ".specscan-" + alive + "@" + here + "@Ab12Cd.a_0003.csv",
                                        ".specscan-" + gone + "@" + there + "@Zz99Yy.a_0004.csv",
                                        ".specscan-stem-20261216-210512_SPX2",
                                        ".specscan-stem-20261216-210512_SPX3",
                                        ".other",
                                        ".specscan-x-1.csv",
                                        "a_0001.csv"};
    // Each file gets the living process's id as its content, which is what keeps the SPX2
    // reservation. The next line then overwrites SPX3, so the order matters.
    for (const std::string& name : kept) std::ofstream(folder / name) << alive;
    std::ofstream(folder / ".specscan-stem-20261216-210512_SPX3") << gone << "\n" << there << "\n";
    std::ofstream(folder / (".specscan-" + gone + "-Zz99Yy.a_0001.csv")) << "half";
    std::ofstream(folder / (".specscan-" + gone + "@" + here + "@Zz99Yy.a_0005.csv")) << "half";
    // A reservation holds the process id on its first line and the host on its second. This one
    // has no host line and is judged by the id alone, as are the temporaries without a host in
    // their name.
    std::ofstream(folder / ".specscan-stem-20261216-210512_SPX1") << gone;
    std::ofstream(folder / ".specscan-stem-20261216-210512_SPX4") << gone << "\n" << here << "\n";

    // Four go: the two temporaries and the two reservations of the ended process, with and without
    // this host's name.
    EXPECT_EQ(exporting::SweepLeftovers(folder), 4);
    EXPECT_EQ(namesIn(folder), kept);
}

// What this process leaves for a moment names it and its host, so that a
// program on another host sharing the folder leaves it alone.
TEST(SweepLeftovers, OurOwnHiddenFilesNameThisHostAndProcess) {
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    const std::string here = hostHere();
    if (here.empty()) GTEST_SKIP() << "a host name that file names do not keep as it is";
    // The form of a temporary's name up to its random part: process id, then host, each closed by
    // an "@" or a dash before it.
    const std::string prefix = ".specscan-" + std::to_string(::getpid()) + "@" + here + "@";
    ASSERT_TRUE(exporting::ReserveSeriesStem(folder, "s"));
    EXPECT_EQ(contentOf(folder / ".specscan-stem-s"),
              std::to_string(::getpid()) + "\n" + here + "\n");
    FaultySystem faults;
    std::vector<std::string> temporaries;
    // The temporary's name is gone once the write returns, so it is caught while the file is being
    // flushed.
    faults.calls().fsync = [&temporaries](int fd) {
        if (!isFolder(fd)) temporaries.push_back(pathOf(fd).filename().string());
        return ::fsync(fd);
    };
    ASSERT_TRUE(exporting::WriteFileSafely(folder, "s_0001.csv", "x\n"));
    ASSERT_EQ(temporaries.size(), 1u);
    EXPECT_EQ(temporaries[0].rfind(prefix, 0), 0u) << temporaries[0];
    // The reservation of "s" is still in the folder, but it names this running process, so the
    // sweep removes nothing.
    EXPECT_EQ(exporting::SweepLeftovers(folder), 0);
}

TEST(SeriesStems, AreReservedAndGivenBack) {
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    const std::string first = exporting::ReserveSeriesStem(folder, "s").value();
    // The first reservation is still held, though no file of the series exists yet, so the second
    // caller gets a letter added.
    const std::string second = exporting::ReserveSeriesStem(folder, "s").value();
    EXPECT_EQ(first, "s");
    EXPECT_EQ(second, "s_b");
    exporting::ReleaseSeriesStem(folder, first);
    // Free again: it has no files.
    EXPECT_EQ(exporting::ReserveSeriesStem(folder, "s").value(), "s");
    exporting::ReleaseSeriesStem(folder, "s");
    std::ofstream(folder / "s_0001.csv") << "x";  // a file of an earlier series keeps it taken
    // "s" is taken by its file and "s_b" is still reserved from above, so the next free stem is
    // "s_c".
    EXPECT_EQ(exporting::ReserveSeriesStem(folder, "s").value(), "s_c");

    // Reserving does not create a missing folder; it is refused.
    const auto refused = exporting::ReserveSeriesStem(folder / "missing", "s");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("cannot create a file in"), std::string::npos)
        << refused.error().message;
}

TEST(SeriesWriter, RowsStayDueForAFlushUntilOneSucceeds) {
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    exporting::SeriesWriter writer;
    ASSERT_TRUE(writer.create(folder, "s-series.csv", "h\n"));
    ASSERT_EQ(messageOf(writer.append("1\n")), "");
    // Declared after the writer and so destroyed before it: the real calls are back by the time
    // the writer's destructor runs.
    FaultySystem faults;
    int calls = 0;
    // The first flush fails with EIO and later ones go through to the disk.
    faults.calls().fdatasync = [&calls](int fd) {
        if (++calls == 1) {
            errno = EIO;
            return -1;
        }
        return ::fdatasync(fd);
    };
    EXPECT_NE(messageOf(writer.sync()), "");
    // A failed flush must leave the writer dirty, or the caller would take the row as stored and
    // not try again.
    EXPECT_TRUE(writer.dirty());
    EXPECT_EQ(messageOf(writer.sync()), "");
    EXPECT_FALSE(writer.dirty());
    // The second sync() made a call of its own; it did not report success on the strength of the
    // first.
    EXPECT_EQ(calls, 2);
}

// A write that the disk takes in part, and a cut that fails: no row goes after
// the part until it is cut off.
TEST(SeriesWriter, AppendsNothingAfterPartOfARowUntilItIsCutOff) {
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    exporting::SeriesWriter writer;
    ASSERT_TRUE(writer.create(folder, "s-series.csv", "h\n"));
    ASSERT_EQ(messageOf(writer.append("row 1\n")), "");
    FaultySystem faults;
    bool diskFull = true;
    // Two cuts are refused: the one right after the failed write and the one tried again before
    // row 3.
    int cutsRefused = 2;
    faults.calls().write = [&diskFull](int fd, const void* data, std::size_t size) -> ssize_t {
        if (!diskFull) return ::write(fd, data, size);
        // The disk is full for a single write. Row 3 could therefore be written, and its refusal
        // can come from nothing but the part still in the file.
        diskFull = false;
        (void)!::write(fd, data, size / 2);  // half a row, then the disk is full
        errno = ENOSPC;
        return -1;
    };
    faults.calls().ftruncate = [&cutsRefused](int fd, off_t size) {
        if (cutsRefused > 0) {
            --cutsRefused;
            errno = EIO;
            return -1;
        }
        return ::ftruncate(fd, size);
    };
    EXPECT_NE(messageOf(writer.append("row 2\n")).find("cannot remove the part of a row"),
              std::string::npos);
    EXPECT_NE(messageOf(writer.append("row 3\n")).find("ends in part of a row"), std::string::npos);
    // "row 2" and its line end are 6 bytes, of which half, "row", reached the file. Had row 3
    // followed it, the two would have become one broken line.
    EXPECT_EQ(contentOf(folder / "s-series.csv"), "h\nrow 1\nrow");
    // The third cut succeeds and takes the file back to the end of row 1 before row 4 is written.
    EXPECT_EQ(messageOf(writer.append("row 4\n")), "");  // the cut works again: whole rows only
    EXPECT_EQ(messageOf(writer.close()), "");
    EXPECT_EQ(contentOf(folder / "s-series.csv"), "h\nrow 1\nrow 4\n");
}

TEST(PrepareFolder, CreatesAMissingFolderAndRefusesWhatCannotTakeFiles) {
    QTemporaryDir dir;
    const fs::path base = dir.path().toStdString();
    const fs::path nested = base / "a" / "b" / "c";
    // Three levels are missing, and one call makes them all.
    EXPECT_TRUE(exporting::PrepareFolder(nested).has_value());
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_TRUE(namesIn(nested).empty());  // the probe is gone

    std::ofstream(base / "file") << "x";
    // A file in the folder's place, a folder below a file, and an empty path each have wording of
    // their own, so the user can tell what to change.
    const struct {
        fs::path folder;
        const char* words;
    } refused[] = {
        {base / "file", "it is a file, not a folder"},
        {base / "file" / "sub", "Cannot create the folder"},
        {"", "No folder"},
    };
    for (const auto& c : refused) {
        const auto prepared = exporting::PrepareFolder(c.folder);
        ASSERT_FALSE(prepared.has_value()) << c.folder;
        EXPECT_NE(prepared.error().message.find(c.words), std::string::npos)
            << prepared.error().message;
    }
}

TEST(PrepareFolder, FlushesEachNewFolderInItsParent) {
    QTemporaryDir dir;
    // The paths read from /proc have their symbolic links resolved, so the base must be resolved
    // too, or the comparison below would fail where the temporary folder lies behind a link.
    const fs::path base = fs::canonical(dir.path().toStdString());
    fs::create_directory(base / "a");
    FaultySystem faults;
    std::vector<fs::path> flushed;
    // Records the folders flushed and still flushes them.
    faults.calls().fsync = [&flushed](int fd) {
        if (isFolder(fd)) flushed.push_back(pathOf(fd));
        return ::fsync(fd);
    };
    // The trailing slash leaves an empty last part in the path, which must not count as one more
    // folder.
    ASSERT_EQ(messageOf(exporting::PrepareFolder(base / "a" / "b" / "c/")), "");
    // A new folder's entry is kept by its parent: "a" is flushed for "b" and "b" for "c". The base
    // is not in the list because "a" was there already.
    EXPECT_EQ(flushed, (std::vector<fs::path>{base / "a", base / "a" / "b"}));

    // A folder that is there already is not flushed again.
    flushed.clear();
    ASSERT_EQ(messageOf(exporting::PrepareFolder(base / "a" / "b")), "");
    EXPECT_TRUE(flushed.empty());

    // A flush that fails is refused, naming the new folder.
    faults.calls().fsync = [](int) {
        errno = EIO;
        return -1;
    };
    EXPECT_EQ(messageOf(exporting::PrepareFolder(base / "d")),
              "Cannot flush the new folder " + (base / "d").string() +
                  " to disk: " + std::generic_category().message(EIO) + ".");
}

// CheckFolder refuses what PrepareFolder refuses and passes what it would
// create, creating nothing itself.
TEST(CheckFolder, RefusesAsPrepareFolderDoesWithoutCreatingAnything) {
    QTemporaryDir dir;
    const fs::path base = dir.path().toStdString();
    std::ofstream(base / "file") << "x";
    fs::create_directory(base / "there");
    const struct {
        fs::path folder;
        const char* refusal;  ///< empty: passes
    } cases[] = {
        {base / "there", ""},
        {base / "new", ""},
        {base / "new" / "deeper" / "still/", ""},
        {base / "file", "it is a file, not a folder"},
        {base / "file" / "sub", "Cannot create the folder"},
        {"/proc/self/spectra", "Cannot create the folder /proc/self/spectra: "},
        {"", "No folder"},
    };
    for (const auto& c : cases) {
        // The check runs before PrepareFolder creates anything, so both see the folder in the same
        // state.
        const std::string checked = messageOf(exporting::CheckFolder(c.folder));
        const std::string prepared = messageOf(exporting::PrepareFolder(c.folder));
        // The first 40 characters are compared, enough to show that both give the same kind of
        // refusal while the ends of the messages may differ.
        EXPECT_EQ(checked.substr(0, 40), prepared.substr(0, 40)) << c.folder;
        if (*c.refusal == 0) {
            EXPECT_EQ(checked, "") << c.folder;
        } else {
            EXPECT_NE(checked.find(c.refusal), std::string::npos) << checked;
        }
        // Removes what PrepareFolder made, so that the next case finds "new" missing again.
        fs::remove_all(base / "new");
    }
    // No PrepareFolder follows this call, so the listing below shows what CheckFolder leaves by
    // itself: nothing.
    EXPECT_EQ(exporting::CheckFolder(base / "new" / "deeper").has_value(), true);
    EXPECT_EQ(namesIn(base), (std::set<std::string>{"file", "there"}));
}

TEST(PrepareFolder, RefusesAFolderWithoutWritePermission) {
    // Root may write whatever the permission bits say, so the refusal could not occur.
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root; a path under a file does";
    QTemporaryDir dir;
    const fs::path folder = fs::path(dir.path().toStdString()) / "locked";
    fs::create_directory(folder);
    // The folder can be listed and entered but takes no new file, so that it exists and is a
    // folder is not enough to pass.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    const auto prepared = exporting::PrepareFolder(folder);
    // Put back before the assertions, which may leave the test early.
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_FALSE(prepared.has_value());
    EXPECT_NE(prepared.error().message.find("Permission denied"), std::string::npos)
        << prepared.error().message;
}

TEST(LoadSpectrumFile, ReadsOurFileAndNamesWhatItCannotOpen) {
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    auto record = exporttest::sampleRecord(spectrum::Kind::Averaged);
    const auto written = exporting::WriteFileSafely(
        folder, "dark.csv", exporting::WriteSpectrumCsv({record, std::nullopt}));
    ASSERT_TRUE(written);
    const auto loaded = exporting::LoadSpectrumFile(*written);
    ASSERT_TRUE(loaded) << loaded.error().message;
    // The sums are compared as stored, so the file must keep them whole and not just the averaged
    // values.
    EXPECT_EQ(loaded->record.sums, record->sums);

    // A file whose format keeps no whole spectrum is refused, not misread.
    const auto jcamp = exporting::WriteFileSafely(folder, "dark.jdx",
                                                  exporting::WriteJcamp({record, std::nullopt}));
    ASSERT_TRUE(jcamp);
    const auto notWhole = exporting::LoadSpectrumFile(*jcamp);
    ASSERT_FALSE(notWhole);
    // The reason separates a file that was read but is not of the right format from one that could
    // not be read at all, as in the cases below.
    EXPECT_EQ(notWhole.error().reason, exporting::LoadFailure::NotOurs);

    // The ending must not decide. On Linux a folder can even be opened for reading, and the
    // failure comes with the first read.
    const fs::path namedLikeAFile = folder / "folder.csv";
    fs::create_directory(namedLikeAFile);
    const std::pair<fs::path, std::string> refusals[] = {
        {folder / "missing.csv", "No such file"},
        {folder, "is a folder, not a file"},
        {namedLikeAFile, "is a folder, not a file"}};
    for (const auto& [bad, says] : refusals) {
        const auto refused = exporting::LoadSpectrumFile(bad);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().reason, exporting::LoadFailure::Unreadable);
        EXPECT_NE(refused.error().message.find(bad.string()), std::string::npos);
        EXPECT_NE(refused.error().message.find(says), std::string::npos) << refused.error().message;
    }
}

// The copy of a stored dark or reference: written where it can be loaded from
// again, replacing the one before only once whole, its folder made first.
TEST(WriteSpectrumCopy, ReplacesTheCopyBeforeAndLoadsBack) {
    QTemporaryDir dir;
    // Neither "data" nor "specscan" exists yet, so the first copy has to make both.
    const fs::path folder = fs::path(dir.path().toStdString()) / "data" / "specscan";
    const auto first = exporting::WriteSpectrumCopy(
        folder, "dark", exporttest::sampleRecord(spectrum::Kind::Averaged, 1));
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, folder / "dark.csv");
    const auto record = exporttest::sampleRecord(spectrum::Kind::SingleExposure, 2);
    const auto second = exporting::WriteSpectrumCopy(folder, "dark", record);
    ASSERT_TRUE(second) << second.error().message;
    // The same path again: unlike WriteFileSafely, this replaces the earlier file and adds no
    // suffix.
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"dark.csv"});
    const auto loaded = exporting::LoadSpectrumFile(*second);
    ASSERT_TRUE(loaded) << loaded.error().message;
    // The index is that of the second record, so the file holds the new copy and not the one
    // before.
    EXPECT_EQ(loaded->record.index, 2);
    EXPECT_EQ(loaded->record.counts, record->counts);

    // A folder that cannot be made: nothing is written, nothing is touched.
    const fs::path blocked = fs::path(dir.path().toStdString()) / "file";
    std::ofstream(blocked) << "x";
    // The parent is a file, so the folder cannot be made, and the empty path in the error says
    // that no copy was written.
    const auto refused = exporting::WriteSpectrumCopy(blocked / "sub", "dark", record);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().path.empty());
    EXPECT_EQ(contentOf(blocked), "x");
}

// The copy is written as every spectrum file is: no calibration that the
// connection did not read, values over the averages the instrument echoed.
TEST(WriteSpectrumCopy, KeepsOnlyWhatTheInstrumentConfirmed) {
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    auto record = exporttest::sampleRecord(spectrum::Kind::Averaged, 1);
    record->calibrationRead = false;
    // The two counts differ on purpose: a sum of 700 is 140 over the 5 echoed averages but 100
    // over the 7 asked for, so using the wrong one would show in the values.
    record->averagesEcho = 5;  // 7 were asked for
    const auto written = exporting::WriteSpectrumCopy(folder, "reference", record);
    ASSERT_TRUE(written) << written.error().message;
    const auto loaded = exporting::LoadSpectrumFile(*written);
    ASSERT_TRUE(loaded) << loaded.error().message;
    // With the calibration marked as not read, the file must load with default coefficients
    // instead of presenting unconfirmed ones as the instrument's.
    EXPECT_EQ(loaded->metadata.coefficients, protocol::WavelengthCoefficients{});
    EXPECT_EQ(loaded->metadata.averagesEcho, 5u);
    // The expected record comes from the same correction for the echo, so the values and the
    // number of saturated pixels in the file must both follow it.
    const spectrum::Record expected = spectrum::WithEchoedAverages(*record);
    EXPECT_EQ(loaded->record.values, expected.values);
    EXPECT_EQ(loaded->record.saturatedCount, expected.saturatedCount);
}

}  // namespace
