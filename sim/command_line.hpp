#pragma once

// The command line of specscan-sim.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "outcome/result.hpp"
#include "sim/options.hpp"

namespace sim {

/// What the command line asks for.
struct CommandLine {
    Options options;
    /// Where to put a symbolic link to the slave side; empty for none.
    std::string linkPath;
    /// --help: print the usage and exit.
    bool help = false;
    /// --version: print the version and exit.
    bool version = false;
};

/// The name of a reply kind as the command line spells it ("spectrum").
std::string_view replyName(Reply reply);
/// The reply kind of a command-line name.
std::optional<Reply> replyFromName(std::string_view name);
/// The request code of a command-line name ("identification", "ack", or a number such as 0x05).
std::optional<std::uint8_t> requestCodeFromName(std::string_view name);

/// Parses the arguments after the program name; fails, with the reason, for
/// an unknown option or a bad value.
outcome::Result<CommandLine> parseCommandLine(std::span<const std::string_view> arguments);

/// The usage text, options and fault names included.
std::string usage(std::string_view program);

}  // namespace sim
