/*
 * Turns argv into an Options by binding each CLI11 option to a field, so parsing writes straight
 * into the caller's struct and an option left out keeps the default already there. Rules between
 * options come in two forms: excludes() bars a pair, and the callback checks what must be given
 * together. What ocni_cli::parse returns is handed back unchanged, and main goes on only when it
 * is empty.
 */
#include "options.hpp"

#include "cli.hpp"

namespace gnmid {

std::optional<int> parse_options(int argc, char **argv, Options *o) {
  CLI::App app("", "ocni-gnmid");
  ocni_cli::shape(app);
  app.footer(
      "A gNMI server in front of the emulated router: TLS with client certificates, or --insecure (plaintext) on a "
      "loopback address.");
  app.add_option("--datastore", o->datastore, "the router database (ocni-map datastore init DB [FROM.json])")
      ->type_name("DB")
      ->required();
  CLI::Option *cert = app.add_option("--tls-cert", o->cert,
                                     "the server's certificate (PEM); with its key, generated when both are missing")
                          ->type_name("FILE");
  CLI::Option *key =
      app.add_option("--tls-key", o->key, "the server's private key (PEM, mode 0600)")->type_name("FILE");
  CLI::Option *ca = app.add_option("--client-ca", o->client_ca,
                                   "the certificates (PEM) that a client's certificate must be signed by")
                        ->type_name("FILE");
  CLI::Option *insecure =
      app.add_flag("--insecure", o->insecure, "no TLS, no client certificates: only on a loopback address");
  ocni_cli::add_listen(app, "where to listen (127.0.0.1:9339; port 0 takes a free one)", &o->address, &o->port);
  // The defaults in these help texts are typed by hand and must follow Options: 64 << 20 is
  // 67108864. The bound of 2^30 fits the int that main casts this value to.
  app.add_option("--max-message-bytes", o->max_message, "the largest request a client may send (67108864)")
      ->type_name("N")
      ->check(ocni_cli::count(1ull << 30));
  app.add_option("--subscribe-call-bytes", o->subscribe_call_bytes,
                 "the bytes of responses one Subscribe call may hold unsent before it ends (16777216)")
      ->type_name("N")
      ->check(ocni_cli::count(1ull << 34));
  app.add_option("--subscribe-total-bytes", o->subscribe_total_bytes,
                 "the bytes of responses all Subscribe calls together may hold unsent; past it the call holding the "
                 "most ends (67108864)")
      ->type_name("N")
      ->check(ocni_cli::count(1ull << 36));
  app.add_option("--max-subscribe-calls", o->max_subscribe_calls,
                 "the Subscribe calls served at once; past it a new call ends RESOURCE_EXHAUSTED (256)")
      ->type_name("N")
      ->check(ocni_cli::count(1u << 16));
  ocni_cli::add_plugin(app, &o->plugin, &o->bindings);
  // Either the three TLS files or --insecure.
  insecure->excludes(cert)->excludes(key)->excludes(ca);
  // CLI11 calls this during parse, once the options are read, so the locals captured by reference
  // are still alive.
  app.callback([&] {
    // A certificate without its key, or a key without its certificate, names the one missing.
    if (cert->count() != key->count())
      throw cert->count() ? CLI::RequiresError("--tls-cert", "--tls-key")
                          : CLI::RequiresError("--tls-key", "--tls-cert");
    // Certificate and key are both given or both absent here, so --client-ca alone counts 1, the
    // pair without it 2, and only all three pass.
    const size_t given = cert->count() + key->count() + ca->count();
    if (!o->insecure && given < 3) throw CLI::RequiredError("--tls-cert --tls-key --client-ca (or --insecure)");
  });
  return ocni_cli::parse(app, argc, argv);
}

}  // namespace gnmid
