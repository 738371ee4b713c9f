/*
 * Gives command-line programs a shared help layout, exit handling and checks of option values, on
 * top of CLI11. A program shapes its app, adds its options and then parses; the validators run
 * inside that parse, so a bad value surfaces as a parse error and ends in the usage text on
 * stderr. Text echoed in such an error is escaped before it is printed. Option targets are the
 * caller's pointers and must outlive the parse.
 */
#include "cli.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace ocni_cli {

namespace {

// CLI11's help with the usage first, then what the command does.
class Form : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App *app, std::string name, CLI::AppFormatMode mode) const override {
    // CLI11 asks in Sub mode for each subcommand's entry within the help of everything, which has
    // its own expanded layout.
    if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
    std::string description = make_description(app);
    return make_usage(app, name) + (description.empty() ? "" : "\n" + description) + make_positionals(app) +
           make_groups(app, mode) + make_subcommands(app, mode) + "\n" + make_footer(app);
  }
};

}  // namespace

// Call it before adding options or subcommands: CLI11 copies these defaults and the formatter into
// them as they are created. With TakeLast, a repeated option overrides the earlier value instead
// of failing.
void shape(CLI::App &app) {
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  auto formatter = std::make_shared<Form>();
  formatter->label("Usage", "usage");
  formatter->label("REQUIRED", "(required)");
  formatter->column_width(28);
  app.formatter(formatter);
  app.set_version_flag("--version", app.get_name() + " " + OCNI_VERSION, "print the version and exit");
}

// Gives nothing when the program should go on, else the status to exit with. The version and help
// exceptions derive from ParseError, so their handlers must come first.
std::optional<int> parse(CLI::App &app, int argc, char **argv) {
  try {
    app.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::CallForVersion &e) {
    std::printf("%s\n", e.what());
    return 0;
  } catch (const CLI::CallForHelp &) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForAllHelp &) {
    std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
    return 0;
  } catch (const CLI::ParseError &e) {
    // An unknown argument is named before a missing one, which it may be the misspelling of; the usage is the
    // (sub)command's the fault is in.
    const std::vector<std::string> unknown = app.remaining(true);
    // The temporary ExtrasError lives until the end of this statement, long enough for its text to
    // be copied.
    const std::string fault = unknown.empty() ? e.what() : CLI::ExtrasError(unknown).what();
    std::fprintf(stderr, "%s: %s\n%s", app.get_name().c_str(), shown(fault).c_str(), app.help().c_str());
    return kUsageError;
  }
}

namespace {

bool is_decimal(const std::string &text, size_t max_digits) {
  return !text.empty() && text.size() <= max_digits && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

CLI::Validator count(unsigned long long max) {
  const std::string range = "a number from 1 to " + std::to_string(max);
  return CLI::Validator(
      [max, range](std::string &text) -> std::string {
        // Leading zeros go, so that the conversion after reads decimal digits as decimal.
        const unsigned long long n = is_decimal(text, 20) ? std::strtoull(text.c_str(), nullptr, 10) : 0;
        if (n == 0 || n > max) return "takes " + range + ", not \"" + text + "\"";
        // The validator rewrites the value in place: "007" goes on as "7".
        text = std::to_string(n);
        return "";
      },
      "1.." + std::to_string(max));
}

// Writes the outputs only on success. "[::1]:830" gives "::1" and 830; "::1:830" fails, as its
// unbracketed host "::1" is tried as IPv4.
bool split_listen(const std::string &text, std::string *address, unsigned *port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = text.substr(0, colon);
  const std::string digits = text.substr(colon + 1);
  // An IPv6 address is bracketed, an IPv4 one is not: a name (even localhost) is never resolved.
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  // Sized for IPv6, so either family's result fits.
  unsigned char bytes[sizeof(in6_addr)];
  if (inet_pton(bracketed ? AF_INET6 : AF_INET, host.c_str(), bytes) != 1) return false;
  if (!is_decimal(digits, 5)) return false;
  const unsigned long p = std::strtoul(digits.c_str(), nullptr, 10);
  if (p > 65535) return false;
  *address = host;
  *port = static_cast<unsigned>(p);
  return true;
}

CLI::Option *add_listen(CLI::App &app, const std::string &description, std::string *address, unsigned *port) {
  const CLI::Validator valid(
      [](std::string &text) -> std::string {
        std::string host;
        unsigned number = 0;
        return split_listen(text, &host, &number)
                   ? ""
                   : "takes an IP address and a port (127.0.0.1:PORT, [::1]:PORT; port 0 takes a free one), not \"" +
                         text + "\"";
      },
      "");
  return app
      .add_option_function<std::string>(
          "--listen", [=](const std::string &text) { split_listen(text, address, port); }, description)
      ->type_name("ADDRESS:PORT")
      ->check(valid);
}

void add_plugin(CLI::App &app, std::string *plugin, std::string *bindings) {
  app.add_option("--plugin", *plugin, "the mapping plug-in (the bundled one)")->type_name("LIBRARY");
  app.add_option("--bindings", *bindings, "its bindings table (the plug-in's own)")->type_name("FILE");
}

std::string shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would compare below 0x20; unsigned, they pass
    // through and UTF-8 stays readable.
    const unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        // Doubled, so that a typed backslash cannot be mistaken for an escape made here.
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7f) {
          char hex[8] = {};
          std::snprintf(hex, sizeof(hex), "\\x%02x", u);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace ocni_cli
