/*
 * Turns the program's arguments into a CommandLine, or into a failure that names the first
 * argument it cannot accept. Two name tables translate the words for replies and requests. The
 * parser walks the arguments by index, because an option may take the argument after it as its
 * value, and writes straight into the options and faults of the object it returns. Asking for help
 * or the version only sets a flag, so a bad argument later in the list still fails the whole
 * parse.
 */
#include "sim/command_line.hpp"

#include <charconv>
#include <limits>
#include <optional>

#include "protocol/protocol.hpp"

namespace sim {

namespace {

// Read in both directions, by replyName() and replyFromName(). A Reply without an entry here shows
// as "?" and cannot be named in a fault option.
constexpr std::pair<Reply, std::string_view> kReplyNames[] = {
    {Reply::Identification, "identification"},
    {Reply::Configuration, "configuration"},
    {Reply::Prepare, "prepare"},
    {Reply::Start, "start"},
    {Reply::Spectrum, "spectrum"},
};

// Only shorthand: requestCodeFromName() also accepts plain numbers, so a code without an entry can
// still be given.
constexpr std::pair<std::uint8_t, std::string_view> kRequestNames[] = {
    {protocol::CodeGetIdentification, "identification"},
    {protocol::CodeGetConfiguration, "configuration"},
    {protocol::CodePrepareMeasurement, "prepare"},
    {protocol::CodeStartMeasurement, "start"},
    {protocol::CodeMeasurementAck, "ack"},
};

// A whole unsigned number, decimal or with 0x in hexadecimal, at most max.
std::optional<std::uint64_t> parseNumber(std::string_view text, std::uint64_t max) {
    int base = 10;
    // More than two characters are needed, so a bare "0x" stays decimal, where parsing stops at
    // the x and the text is refused.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    // from_chars skips no blanks and takes no sign for an unsigned type, so " 5", "+5" and "-1"
    // are all refused.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Covers a number too big for 64 bits, trailing characters ("12ms" stops at the m) and a value
    // above the caller's max.
    if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

}  // namespace

std::string_view replyName(Reply reply) {
    for (const auto& [r, name] : kReplyNames) {
        if (r == reply) return name;
    }
    return "?";
}

std::optional<Reply> replyFromName(std::string_view name) {
    for (const auto& [r, n] : kReplyNames) {
        if (n == name) return r;
    }
    return std::nullopt;
}

std::optional<std::uint8_t> requestCodeFromName(std::string_view name) {
    for (const auto& [code, n] : kRequestNames) {
        if (n == name) return code;
    }
    // Names come first, then numbers: "5" and "0x05" both give code 5. The limit of 0xFF means
    // that the cast cannot cut anything off; 256 is refused.
    if (auto value = parseNumber(name, 0xFF)) return static_cast<std::uint8_t>(*value);
    return std::nullopt;
}

std::string usage(std::string_view program) {
    // Defaults and limits are written out here as plain text, apart from the values the parser
    // uses, so a change to either has to be made in both places.
    std::string text = "Usage: ";
    text += program;
    text += R"( [options]
The simulated spectrometer: answers specscan's requests on a pseudo-terminal.
Prints the slave side's path on its first line and runs until interrupted.

  --serial TEXT            serial number, at most 9 characters (default SPX204817)
  --seed N                 seed of the detector pattern and the noise (default 1)
  --realtime               pace bytes like a 115200-baud 8N1 line and take the
                           integration time times the averages before a spectrum
  --clock-start MS         instrument clock reading at start (default 0)
  --link PATH              also make PATH a symbolic link to the slave side
  --shutter open|closed    closed blocks the light: spectra show the dark level
                           alone (default open); SIGUSR1 closes the shutter
                           while running, SIGUSR2 opens it
  --help                   show this text
  --version                show the version

Faults (REQUEST: identification, configuration, prepare, start, ack or a code;
REPLY: identification, configuration, prepare, start, spectrum):
  --silent-to REQUEST      never answer REQUEST (repeatable)
  --wrong-code REPLY[=C]   put code C (default 0x7F) at offset 8 of REPLY
  --extra-bytes REPLY=N    send N bytes 0x55 after REPLY
  --noise-before REPLY=N   send N random bytes (never 0x10) before REPLY
  --short-reply REPLY[=N]  send REPLY N bytes short (default 1)
  --pieces N               write at most N bytes at a time (1: a doubled DLE in
                           two writes)
  --piece-gap-us US        time from one piece to the next, unpaced (default:
                           the piece's time on a 115200-baud 8N1 line)
  --echo-averages N        averages echo of Averaged_Data (0..65535)
  --swap-spectrum-kind     Measurement_Data where Averaged_Data is due and back
  --omit-start-reply       no Start_Measurement reply, but the spectra
  --hang-up-after N        hang up once N spectra are out (0: after the
                           Start_Measurement reply); exits afterwards
  --linger-ms MS           wait before hanging up (default 250)
)";
    return text;
}

outcome::Result<CommandLine> parseCommandLine(std::span<const std::string_view> arguments) {
    CommandLine commandLine;
    Options& options = commandLine.options;
    std::string error;  // set by value() and flag() when they refuse
    // Moves the message out, so it belongs directly after a value() or flag() that has just
    // refused and thereby filled it in.
    auto refused = [&error] { return outcome::Fail(std::move(error)); };
    Faults& faults = options.faults;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view option = arguments[i];
        std::optional<std::string_view> inlineValue;
        // Only the first '=' splits: "--wrong-code=prepare=0x05" becomes the option --wrong-code
        // with the value "prepare=0x05", which replyAndNumber() splits again. "-h" has one dash
        // and is left whole.
        if (option.starts_with("--")) {
            if (const auto eq = option.find('='); eq != std::string_view::npos) {
                inlineValue = option.substr(eq + 1);
                option = option.substr(0, eq);
            }
        }
        // Taking the next argument advances i, so the loop does not read it again as an option. It
        // is taken whatever it looks like: "--serial --help" sets the serial to "--help". With
        // "--serial=" the value is present but empty, and the next argument stays untouched.
        auto value = [&]() -> std::optional<std::string_view> {
            if (inlineValue) return inlineValue;
            if (i + 1 < arguments.size()) return arguments[++i];
            error = std::string(option) + " needs a value";
            return std::nullopt;
        };
        auto bad = [&](std::string_view text) {
            return outcome::Fail("bad value for " + std::string(option) + ": '" +
                                 std::string(text) + "'");
        };
        // Tests whether an '=' was given, not what follows it, so "--help=" is refused just like
        // "--help=yes".
        auto flag = [&]() {
            if (!inlineValue) return true;
            error = std::string(option) + " takes no value";
            return false;
        };
        // REPLY or REPLY=N (N required unless a default is given).
        auto replyAndNumber = [&](std::string_view text, std::optional<std::uint64_t> fallback,
                                  std::uint64_t max, Reply& reply, std::uint64_t& number) {
            const auto eq = text.find('=');
            // Without an '=', eq is npos and substr() yields the whole text, so one lookup serves
            // both forms.
            const auto kind = replyFromName(text.substr(0, eq));
            if (!kind) return false;
            reply = *kind;
            if (eq == std::string_view::npos) {
                // With no fallback the number is mandatory: "--extra-bytes start" is a bad value.
                // By now reply is already set, so callers must not use the outputs after false.
                if (!fallback) return false;
                number = *fallback;
                return true;
            }
            // "start=" leaves an empty number, which is refused and does not select the fallback.
            const auto n = parseNumber(text.substr(eq + 1), max);
            if (!n) return false;
            number = *n;
            return true;
        };

        if (option == "--help" || option == "-h") {
            if (!flag()) return refused();
            commandLine.help = true;
        } else if (option == "--version") {
            if (!flag()) return refused();
            commandLine.version = true;
        } else if (option == "--shutter") {
            const auto v = value();
            if (!v) return refused();
            if (*v != "open" && *v != "closed") return bad(*v);
            options.shutterClosed = *v == "closed";
        } else if (option == "--realtime") {
            if (!flag()) return refused();
            options.realtime = true;
        } else if (option == "--swap-spectrum-kind") {
            if (!flag()) return refused();
            faults.swapSpectrumKind = true;
        } else if (option == "--omit-start-reply") {
            if (!flag()) return refused();
            faults.omitStartReply = true;
        } else if (option == "--serial") {
            const auto v = value();
            if (!v) return refused();
            // Counts bytes. Nine still pass, and so does an empty serial.
            if (v->size() > 9) return bad(*v);
            options.serial = std::string(*v);
        } else if (option == "--link") {
            const auto v = value();
            if (!v) return refused();
            if (v->empty()) return bad(*v);
            commandLine.linkPath = std::string(*v);
        } else if (option == "--seed" || option == "--clock-start" || option == "--pieces" ||
                   option == "--piece-gap-us" || option == "--echo-averages" ||
                   option == "--hang-up-after" || option == "--linger-ms") {
            const auto v = value();
            if (!v) return refused();
            // --seed and --hang-up-after keep this full 64-bit range; the others are narrowed
            // below.
            std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
            // These limits are what make the narrowing casts further down lossless: 0xFFFFFFFF
            // just fits the 32-bit clock, and 0xFFFF the 16-bit echo.
            if (option == "--clock-start") max = 0xFFFFFFFFu;
            if (option == "--echo-averages") max = 0xFFFF;
            if (option == "--pieces") max = 1u << 20;
            // One number, two units: 60 seconds for the gap in microseconds, but 60,000 seconds
            // for the linger in milliseconds.
            if (option == "--piece-gap-us" || option == "--linger-ms") max = 60'000'000;
            const auto n = parseNumber(*v, max);
            if (!n) return bad(*v);
            if (option == "--seed") options.seed = *n;
            if (option == "--clock-start") options.clockStartMs = static_cast<std::uint32_t>(*n);
            // Zero is accepted and means no splitting, since the instrument applies a piece size
            // only when it is above zero.
            if (option == "--pieces") faults.pieceSize = *n;
            // An explicit 0 differs from leaving the option out: pieceDue() checks whether a gap
            // is present, so 0 means no wait between pieces, while absence means line time.
            if (option == "--piece-gap-us") faults.pieceGap = std::chrono::microseconds(*n);
            if (option == "--echo-averages") faults.echoAverages = static_cast<std::uint16_t>(*n);
            if (option == "--hang-up-after") faults.hangUpAfterSpectrum = *n;
            if (option == "--linger-ms") faults.hangUpLinger = std::chrono::milliseconds(*n);
        } else if (option == "--silent-to") {
            const auto v = value();
            if (!v) return refused();
            const auto code = requestCodeFromName(*v);
            if (!code) return bad(*v);
            // Codes add up over repeated options, whereas a repeated single-value option such as
            // --seed keeps just its last value.
            faults.silentTo.insert(*code);
        } else if (option == "--wrong-code" || option == "--extra-bytes" ||
                   option == "--noise-before" || option == "--short-reply") {
            const auto v = value();
            if (!v) return refused();
            Reply reply{};
            std::uint64_t n = 0;
            if (option == "--wrong-code") {
                // "start" alone stores kDefaultWrongCode, "start=5" stores 5. The limit of 0xFF
                // keeps the cast below exact.
                if (!replyAndNumber(*v, kDefaultWrongCode, 0xFF, reply, n)) return bad(*v);
                // Stored per reply: repeating the option for another reply adds a fault, while
                // repeating it for the same reply replaces the code.
                faults.wrongCode[reply] = static_cast<std::uint8_t>(n);
            } else if (option == "--short-reply") {
                if (!replyAndNumber(*v, 1, 1u << 20, reply, n)) return bad(*v);
                faults.shortBy[reply] = n;
            } else {
                if (!replyAndNumber(*v, std::nullopt, 1u << 20, reply, n)) return bad(*v);
                (option == "--extra-bytes" ? faults.extraBytes : faults.noiseBefore)[reply] = n;
            }
        } else {
            // Quotes the argument as typed, with any "=value" that was split off. No value has
            // been taken on this path, so i still points at it. Stray words without dashes end up
            // here too.
            return outcome::Fail("unknown option: " + std::string(arguments[i]));
        }
    }
    return commandLine;
}

}  // namespace sim
