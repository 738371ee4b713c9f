/*
 * Binds each command-line option to a field of the caller's Options, then parses once. The
 * database, the host key and the authorized keys must be given; the rest keep the defaults that
 * Options starts with. Values are checked as they are parsed, so a bad one ends in a usage error
 * rather than reaching the server.
 */
#include "options.hpp"

#include "cli.hpp"

namespace netconfd {

// o must not be null and must outlive the call, since the options hold pointers into it. The
// defaults quoted in the help texts are typed by hand: a new default in Options needs its text
// changed here too.
std::optional<int> parse_options(int argc, char **argv, Options *o) {
  CLI::App app("", "ocni-netconfd");
  ocni_cli::shape(app);
  app.footer("A NETCONF server (RFC 6241 over SSH) in front of the emulated router.");
  app.add_option("--datastore", o->datastore, "the router database (ocni-map datastore init DB [FROM.json])")
      ->type_name("DB")
      ->required();
  app.add_option("--host-key", o->host_key, "the server's SSH host key, generated (mode 0600) when missing")
      ->type_name("FILE")
      ->required();
  app.add_option("--authorized-keys", o->authorized_keys,
                 "the client public keys (OpenSSH format) accepted for the user; or a directory of "
                 "such files, each named after its user, whose keys log in as that user alone")
      ->type_name("PATH")
      ->required();
  ocni_cli::add_listen(app, "where to listen (127.0.0.1:830; port 0 takes a free one)", &o->address, &o->port);
  // A validator returns the error text, and an empty string accepts the value.
  app.add_option("--user", o->user, "the only user name accepted with a file of keys (netconf)")
      ->type_name("NAME")
      ->check(CLI::Validator([](std::string &v) { return v.empty() ? "takes a name" : ""; }, ""));
  ocni_cli::add_plugin(app, &o->plugin, &o->bindings);
  app.add_option("--login-timeout", o->login_timeout, "a connection not logged in by then is dropped (10)")
      ->type_name("SECONDS")
      ->check(ocni_cli::count(100000));
  app.add_option("--max-sessions", o->max_sessions, "sessions served at once, logins in progress aside (64)")
      ->type_name("N")
      ->check(ocni_cli::count(100000));
  app.add_option_function<std::string>(
         "--max-startups",
         [o](const std::string &text) {
           // The reason is dropped because the check below has already refused any text that does
           // not parse.
           std::string why;
           parse_max_startups(text, &o->startups, &why);
         },
         "connections not yet logged in past START are dropped at random, RATE percent of them, growing to all "
         "at FULL (32:30:128); N alone is a plain cap")
      ->type_name("START:RATE:FULL")
      ->check(CLI::Validator(
          [](std::string &text) {
            // Parsed into a scratch value, so checking leaves o->startups untouched.
            StartupBounds b;
            std::string why;
            return parse_max_startups(text, &b, &why) ? std::string() : why + ", not \"" + text + "\"";
          },
          ""));
  app.add_option("--per-source-max-startups", o->startups.per_source,
                 "connections of one address not yet logged in at once; more are closed (16)")
      ->type_name("N")
      ->check(ocni_cli::count(100000));
  app.add_option("--idle-timeout", o->idle_timeout,
                 "a session that sends nothing and is sent nothing for so long ends; 0: never (3600)")
      ->type_name("SECONDS")
      ->check(CLI::Validator(
          [](std::string &text) {
            // "0" is let through first, as the count starts at 1; "1000001" fails both tests.
            if (text == "0" || ocni_cli::count(1000000)(text).empty()) return std::string();
            return "takes 0 (never) or a number from 1 to 1000000, not \"" + text + "\"";
          },
          "0..1000000"));
  app.add_option("--max-auth-tries", o->max_auth_tries, "keys a connection may try before it is closed (6)")
      ->type_name("N")
      ->check(ocni_cli::count(1000));
  // The ceiling, 1 << 30, is 1073741824 bytes, sixteen times the default.
  app.add_option("--max-message-bytes", o->max_message, "the largest message a client may send (67108864)")
      ->type_name("N")
      ->check(ocni_cli::count(1ull << 30));
  // The fields are written only here; the calls above just register where values go.
  return ocni_cli::parse(app, argc, argv);
}

}  // namespace netconfd
