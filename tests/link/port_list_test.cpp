// The port list: stable names found through the by-id links (also through a
// chain of links), the line printed for each device, and a by-id name
// followed to its device.

#include "link/port_list.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Checks port listing and link resolving against a temporary folder in which empty files play the
// devices and symbolic links play the by-id names, so no hardware is needed. Each test gets a
// fresh folder with three devices, adds the links it needs and then calls the library with paths
// inside that folder. The printed line is checked apart from this, from literal entries in a
// parameterized suite.
class PortList : public testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test works on a
        // half-built folder.
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("by-id")));
        // Opening for writing creates the file, and it stays on disk after the QFile closes at the
        // end of each pass.
        for (const char* name : {"ttyUSB0", "ttyUSB1", "ttyS0"}) {
            QFile device(path(QLatin1String(name)));
            ASSERT_TRUE(device.open(QIODevice::WriteOnly));
        }
    }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // Only builds the name; the link itself is made by each test, inside the by-id folder from
    // SetUp.
    QString byId(const QString& name) const {
        return m_dir.filePath(QStringLiteral("by-id/") + name);
    }

    // Deletes the folder with its files and links when the fixture is destroyed after each test.
    QTemporaryDir m_dir;
};

TEST_F(PortList, FindsTheStableNameOfEachDeviceThatHasOne) {
    // QFile::link takes the existing target first and the name of the new link second.
    ASSERT_TRUE(
        QFile::link(path(QStringLiteral("ttyUSB1")), byId(QStringLiteral("usb-Acme_B-if00"))));
    // A relative link through a second link, as udev may make them.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("ttyUSB0")), path(QStringLiteral("alias"))));
    // A relative target counts from the link's own folder: by-id/../alias is alias, which in turn
    // points to ttyUSB0, so two links lie between this name and its device.
    ASSERT_TRUE(QFile::link(QStringLiteral("../alias"), byId(QStringLiteral("usb-Acme_A-if00"))));
    // A dangling link names nothing.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("gone")), byId(QStringLiteral("usb-Gone-if00"))));

    // The links were made for ttyUSB1 first, but the devices are passed with ttyUSB0 first: the
    // entries must follow the order of this list.
    const auto entries =
        comlink::DescribePorts({{path(QStringLiteral("ttyUSB0")), QStringLiteral("A")},
                                {path(QStringLiteral("ttyUSB1")), QString()},
                                {path(QStringLiteral("ttyS0")), QStringLiteral("S")}},
                               m_dir.filePath(QStringLiteral("by-id")));
    // Fatal, because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].stableName, byId(QStringLiteral("usb-Acme_A-if00")));
    EXPECT_EQ(entries[0].description, QStringLiteral("A"));
    EXPECT_EQ(entries[1].stableName, byId(QStringLiteral("usb-Acme_B-if00")));
    // No link leads to ttyS0, and the dangling one must not be credited to it.
    EXPECT_TRUE(entries[2].stableName.isEmpty());
    for (const auto& entry : entries) EXPECT_TRUE(entry.accessible) << qPrintable(entry.device);
    EXPECT_EQ(entries[1].device, path(QStringLiteral("ttyUSB1")));
}

TEST_F(PortList, AMissingByIdFolderGivesNoStableNames) {
    const auto entries = comlink::DescribePorts(
        {{path(QStringLiteral("ttyS0")), QString()}, {path(QStringLiteral("absent")), QString()}},
        m_dir.filePath(QStringLiteral("no-such-folder")));
    // A device that does not exist still gets its entry; it is reported as not accessible rather
    // than dropped.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].stableName.isEmpty());
    EXPECT_TRUE(entries[0].accessible);
    EXPECT_FALSE(entries[1].accessible);
}

TEST_F(PortList, ResolvesALinkToItsDeviceAndLeavesOtherPathsAsTheyAre) {
    ASSERT_TRUE(QFile::link(path(QStringLiteral("ttyUSB0")), byId(QStringLiteral("usb-A"))));
    // The expected path is canonical too, since the temporary folder may itself be reached through
    // a link.
    EXPECT_EQ(comlink::ResolvePortPath(byId(QStringLiteral("usb-A"))),
              QFileInfo(path(QStringLiteral("ttyUSB0"))).canonicalFilePath());
    EXPECT_EQ(comlink::ResolvePortPath(path(QStringLiteral("ttyS0"))),
              path(QStringLiteral("ttyS0")));
    // A name that matches no file comes back unchanged, not empty or made absolute.
    EXPECT_EQ(comlink::ResolvePortPath(QStringLiteral("no-such-device")),
              QStringLiteral("no-such-device"));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("gone")), byId(QStringLiteral("usb-Gone"))));
    // With its target missing, the link's own path is returned, not the path it points to.
    EXPECT_EQ(comlink::ResolvePortPath(byId(QStringLiteral("usb-Gone"))),
              byId(QStringLiteral("usb-Gone")));
}

// The name becomes the suffix of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct LineCase {
    const char* name;
    comlink::PortEntry entry;
    const char* line;
};

class PortLine : public testing::TestWithParam<LineCase> {};

TEST_P(PortLine, SaysWhereItIsWhatItIsAndWhetherItMayBeOpened) {
    // Converted to std::string so that the comparison with the literal is by content and a failure
    // prints readable text.
    EXPECT_EQ(comlink::FormatPortLine(GetParam().entry).toStdString(), GetParam().line);
}

// The group in each entry matters only when access is denied: uucp is named in the advice as it
// is, while root is replaced by dialout, so the user is never told to join root. A stable name
// goes first with the device in brackets; without one the device stands alone.
INSTANTIATE_TEST_SUITE_P(
    Link, PortLine,
    testing::Values(
        LineCase{"stable_name",
                 {"/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_X-if00-port0", "FT232R USB UART",
                  true, "dialout"},
                 "/dev/serial/by-id/usb-FTDI_X-if00-port0 (/dev/ttyUSB0): FT232R USB UART, "
                 "may be opened"},
        LineCase{"plain_device",
                 {"/dev/ttyS0", "", "", true, "dialout"},
                 "/dev/ttyS0: no description, may be opened"},
        LineCase{"denied_dialout",
                 {"/dev/ttyS1", "", "", false, "dialout"},
                 "/dev/ttyS1: no description, no permission to open it (add your user to the "
                 "dialout group, then log in again)"},
        LineCase{"denied_other_group",
                 {"/dev/ttyACM0", "", "CDC", false, "uucp"},
                 "/dev/ttyACM0: CDC, no permission to open it (add your user to the uucp group, "
                 "then log in again)"},
        LineCase{"denied_root_only",
                 {"/dev/ttyS2", "", "", false, "root"},
                 "/dev/ttyS2: no description, no permission to open it (add your user to the "
                 "dialout group, then log in again)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
