#pragma once

// The connection sequence, the measurement parameters and the scan sequence,
// written against the OperatorPanel so that they run without a window.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "measurement/operator_panel.hpp"
#include "platform/event_pump.hpp"
#include "protocol/protocol.hpp"
#include "spectrum/consumer.hpp"
#include "spectrum/record.hpp"

namespace measurement {

/// Line settings of COM1, passed to ComSetState as they are.
constexpr std::uint32_t BaudRate = 115200;
/// Data bits per character.
constexpr std::uint8_t DataBits = 8;
/// Stop bits.
constexpr std::uint8_t StopBits = 1;
/// No parity.
constexpr char Parity = 'N';
/// The library's handshake setting.
constexpr std::uint8_t Handshake = 0;
/// The library's receive buffer size.
constexpr std::uint32_t RxBufferSize = 65536;
/// The library's send buffer size.
constexpr std::uint32_t TxBufferSize = 256;

/// Raised when the integration time does not fit a float32. It ends the click;
/// the window's handler boundary shows "Floating point overflow." in an error box.
class FloatingPointOverflow : public std::runtime_error {
  public:
    FloatingPointOverflow() : std::runtime_error("Floating point overflow") {}
};

/// A parsed value and whether the text was accepted.
template <typename T>
struct Parsed {
    T value{};
    bool ok = false;
};

/// Leading blanks, then $/x/X/0x/0X and up to FFFFFFFF, or a signed decimal in int32 range.
Parsed<std::int32_t> ParseInt32(const QString& text);
/// Leading blanks, an optional sign, then $/0x/0X and up to 16 significant hex digits,
/// or decimal digits in int64 range.
Parsed<std::int64_t> ParseInt64(const QString& text);
/// Leading blanks, optional sign, digits, optional fraction, optional exponent;
/// the value in extended precision. Values beyond float32 come back as they are
/// (infinity included); ReadMeasurementParameters raises the overflow.
Parsed<long double> ParseFloat(const QString& text);

/// The main window's data fields, zero when the window is created.
struct MainFields {
    protocol::WavelengthCoefficients WavelengthCoef{};
    float IntegrationTime = 0.0f;
    std::uint32_t NumAverages = 0;
    std::int16_t NumMeasurements = 0;
};

/// What the last connection sequence read from the instrument.
struct ConnectionReadings {
    /// Some bytes came after either request: something is on the line.
    bool answered = false;
    /// An identification reply of full size came: the serial number is this instrument's.
    bool identified = false;
    /// A configuration reply of full size came: the calibration is this instrument's.
    bool calibrated = false;
};

/// Why a sequence showed a message box. The box keeps the window's text; a
/// program that acts on the box (ends a run, raises an exception) reads this
/// instead, so no text has to be matched.
enum class Reason {
    PortNotPresent,   ///< "COM1 not present": no such character device
    PortNotOpened,    ///< "Error opening COM1": the device refused or went away
    PortBusy,         ///< "Error opening COM1": another program holds the port
    PortDenied,       ///< "Error opening COM1": this user may not open it
    WriteFailed,      ///< "Error 0 in _ComWrite": the port took a frame only in part
    InputError,       ///< "Input Error": a parameter box holds a text the rules refuse
    PrepareRefused,   ///< "Error in Prepare_Measurement": no reply, or not the right one
    StartRefused,     ///< "Error in Start_Measurement": no reply, or not the right one
    AveragesRefused,  ///< "Error in Number of Averages": the spectrum echoed another number
    LineLost,         ///< LineLostMessage: the line went away during a sequence
};

/// True for the reasons of the "Error opening COM1" box.
constexpr bool PortNotOpened(Reason reason) {
    return reason == Reason::PortNotOpened || reason == Reason::PortBusy ||
           reason == Reason::PortDenied;
}

/// The three sequences behind the buttons, and the Start Scan state they share.
class Measurement {
  public:
    explicit Measurement(OperatorPanel& panel);

    MainFields& fields() { return m_fields; }
    const MainFields& fields() const { return m_fields; }

    /// Open Communication: opens and configures COM1, reads the serial number and
    /// the wavelength calibration, and enables Start Scan. Does nothing while
    /// another sequence runs.
    void RunConnectionSequence();
    /// Start Scan: reads the parameters, prepares and starts a series and plots
    /// every spectrum. Throws FloatingPointOverflow for an integration time
    /// beyond float32 (the buttons are restored on the way out). Does nothing
    /// while another sequence runs.
    void RunScanSequence();
    /// Close Communication: disables Start Scan, resets COM1 and ends a running
    /// sequence at once, quietly. A running sequence whose line goes away ends
    /// the same way, and then says so in one message box.
    void CloseCommunication();
    /// The window is closing: a running sequence ends at once, quietly.
    void WindowClosing();

    /// Parses the three parameter boxes into the fields; shows "Input Error" and
    /// returns false when they are invalid. Throws FloatingPointOverflow.
    bool ReadMeasurementParameters();

    /// Why the box being shown now was shown: set while a sequence's box is
    /// open (a message sink asks from its showMessage), empty for any other box.
    std::optional<Reason> reasonShown() const { return m_reasonShown; }

    /// True while a connection or scan sequence runs.
    bool sequenceRunning() const { return m_running; }
    /// True while a scan's series of spectra runs.
    bool seriesRunning() const { return m_seriesRunning; }

    /// Ends the running series after the spectrum being received: no further
    /// Measurement_Ack goes out, the port stays open and Start Scan comes back.
    /// Does nothing when no series runs.
    void StopSeries();

    /// Every spectrum of every series goes to these consumers too, in the order
    /// they were added (not owned; remove one before it is destroyed).
    void addConsumer(spectrum::SpectrumConsumer* consumer);
    void removeConsumer(spectrum::SpectrumConsumer* consumer);

    /// The serial number that the last connection sequence read (Latin-1 bytes);
    /// empty when it read none, even where the serial-number box still shows
    /// an earlier one.
    const std::string& serialNumber() const { return m_serialNumber; }
    /// What the last connection sequence read. The records of a series say
    /// whether their calibration was read by it: when it was not, the window
    /// still plots with the coefficients it held, and no file may claim them.
    const ConnectionReadings& connectionReadings() const { return m_readings; }
    /// The wavelength axis of the calibration in the fields now.
    std::shared_ptr<const spectrum::WavelengthAxis> wavelengthAxis();

  private:
    class SequenceGuard;
    class SeriesReport;
    enum class SpectrumOutcome { Shown, NotASpectrum, CutShort };

    /// Shows a message box, with its reason beside it; false when the
    /// sequence was cut short meanwhile.
    bool show(Reason reason, const QString& text);
    /// Sends a frame, showing the box of a failed write; false when the
    /// sequence was cut short meanwhile.
    bool send(std::span<const std::uint8_t> frame);
    /// Shows the timestamp of the spectrum message found at RxOffset and hands
    /// its record to the consumers, the window's chart among them.
    SpectrumOutcome showSpectrum(int index);

    OperatorPanel& m_panel;
    /// This session's termination flag: set when its window closes, clear for
    /// the next window or run.
    platform::TerminationFlag m_termination;
    MainFields m_fields;
    bool m_running = false;
    bool m_seriesRunning = false;
    bool m_stopRequested = false;
    bool m_startScanAllowed = false;  ///< whether Start Scan is enabled when no sequence runs
    std::string m_serialNumber;
    ConnectionReadings m_readings;
    spectrum::AxisCache m_axes;
    std::vector<spectrum::SpectrumConsumer*> m_consumers;
    std::optional<Reason> m_reasonShown;
};

/// The one message box of a sequence that ended because the line to COM1
/// (devicePath) went away.
QString LineLostMessage(const QString& devicePath);

/// size bytes of the receive buffer from index from on; bytes beyond its end read as zero.
std::vector<std::uint8_t> CopyReply(std::size_t from, std::size_t size);

}  // namespace measurement
