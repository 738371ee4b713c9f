// The tools' command lines, read one way: CLI11 with a usage in the tools'
// form, --help on standard output (exit 0), and a usage error as one line
// naming the fault followed by the usage, on standard error (exit 64).
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ocni_cli {

inline constexpr int kUsageError = 64;

// An App of the tools' form: a repeated option takes its last value; the
// usage reads "usage: NAME ...".  Set before its options and subcommands,
// which inherit it.
void shape(CLI::App &app);

// argv parsed into app: nothing to go on with, else the exit status (0
// after --help, kUsageError after a usage error, both printed).
std::optional<int> parse(CLI::App &app, int argc, char **argv);

// A whole number from 1 to max in decimal digits, no sign, no prefix.
CLI::Validator count(unsigned long long max);

// IPv4:PORT or [IPv6]:PORT, an address literal (a name is never resolved)
// and a port from 0 (the system picks a free one) to 65535: false when it
// is not.  *address is the literal without its brackets.
bool split_listen(const std::string &text, std::string *address, unsigned *port);

// --listen ADDRESS:PORT into *address and *port.
CLI::Option *add_listen(CLI::App &app, const std::string &description, std::string *address, unsigned *port);

// --plugin LIBRARY and --bindings FILE, the mapping plug-in and its table (by default the bundled ones).
void add_plugin(CLI::App &app, std::string *plugin, std::string *bindings);

// A text as the tools show it: control characters and "\\" escaped, so
// that what a message quotes stays on its line and reads back as it was.
std::string shown(std::string_view text);

}  // namespace ocni_cli
