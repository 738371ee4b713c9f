/*
 * Takes one accepted connection through the SSH stages in their fixed order: key exchange,
 * public-key login, one session channel, then the "netconf" subsystem. Each stage after the key
 * exchange is a loop that fetches a message, answers it and goes on until the wanted one comes; a
 * null message ends the login with false. Host key, users and the limit on tries come from
 * g_server. On success the struct holds the session, the channel and the user's name for its
 * caller.
 */
#include "login.hpp"

#include <unistd.h>

#include <cstring>

#include "keys.hpp"
#include "log.hpp"
#include "server.hpp"

namespace netconfd {

using ocni_server::clipped;
using ocni_server::log_line;

namespace {

// A channel or request after the session's one: refused.
extern "C" int on_later_message(ssh_session, ssh_message m, void *) {
  if (ssh_message_type(m) == SSH_REQUEST_CHANNEL_OPEN) log_line("a second channel of %s is not served", g_peer.c_str());
  return 1;  // the default reply: a refusal
}

}  // namespace

bool SshLogin::run(int fd) {
  bind.reset(ssh_bind_new());
  session.reset(ssh_new());
  if (!bind || !session) {
    // The session does not hold the descriptor yet, so it is closed here.
    close(fd);
    return false;
  }
  ssh_bind_options_set(bind.get(), SSH_BIND_OPTIONS_HOSTKEY, g_server->host_key.c_str());
  if (ssh_bind_accept_fd(bind.get(), session.get(), fd) != SSH_OK) {
    close(fd);
    return false;
  }
  if (ssh_handle_key_exchange(session.get()) != SSH_OK) return false;
  ssh_set_auth_methods(session.get(), SSH_AUTH_METHOD_PUBLICKEY);
  bool in = false;
  unsigned tries = 0;  // refused authentication requests, a probe of an unknown key among them
  while (!in) {
    SshMessage m(ssh_message_get(session.get()));
    if (!m) return false;
    if (ssh_message_type(m.get()) == SSH_REQUEST_AUTH && ssh_message_subtype(m.get()) == SSH_AUTH_METHOD_PUBLICKEY) {
      const char *name = ssh_message_auth_user(m.get());
      // The message interface, deprecated for the callbacks' in libssh 0.10, is still its whole login loop.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
      const ssh_key key = ssh_message_auth_pubkey(m.get());
      const auto state = ssh_message_auth_publickey_state(m.get());
#pragma GCC diagnostic pop
      // Covers both the probe and the signed request; a request without a user name is never
      // known.
      const bool known = name && key_of(g_server->users, name, key);
      // The client only asks whether this key would do and has signed nothing. The answer invites
      // it to sign, and counts neither as a login nor as a try.
      if (known && state == SSH_PUBLICKEY_STATE_NONE) {
        ssh_message_auth_reply_pk_ok_simple(m.get());
        continue;
      }
      // Only here has libssh verified a signature by the key. A known key in any other state falls
      // through to the refusal.
      if (known && state == SSH_PUBLICKEY_STATE_VALID) {
        user = name;
        ssh_message_auth_reply_success(m.get(), 0);
        in = true;
        continue;
      }
      // Only the log tells an unknown user from a wrong key; the client gets the same reply for
      // both.
      bool user_known = false;
      for (const UserKeys &u : g_server->users)
        if (name && u.user == name) user_known = true;
      log_line(user_known ? "refused: user \"%s\" from %s with a key not authorized for it"
                          : "refused: user \"%s\" from %s: no such user",
               clipped(name ? name : "").c_str(), g_peer.c_str());
    }
    // The method "none" asks which methods there are; every other refusal is a try.
    if (ssh_message_type(m.get()) == SSH_REQUEST_AUTH && ssh_message_subtype(m.get()) != SSH_AUTH_METHOD_NONE &&
        ++tries >= g_server->max_auth_tries) {
      // With a limit of 3, the first two refusals are answered below and the third ends the
      // session without a reply.
      log_line("refused: %s tried %u times to log in (--max-auth-tries): closed", g_peer.c_str(), tries);
      return false;
    }
    // The default reply to an authentication request lists the methods that may go on, so they are
    // set before it. Messages of other kinds come here too and are refused.
    ssh_message_auth_set_methods(m.get(), SSH_AUTH_METHOD_PUBLICKEY);
    ssh_message_reply_default(m.get());
  }
  // An accept that fails returns null, so the loop waits for another open request.
  while (!channel) {
    SshMessage m(ssh_message_get(session.get()));
    if (!m) return false;
    if (ssh_message_type(m.get()) == SSH_REQUEST_CHANNEL_OPEN && ssh_message_subtype(m.get()) == SSH_CHANNEL_SESSION)
      channel = ssh_message_channel_request_open_reply_accept(m.get());
    else
      ssh_message_reply_default(m.get());
  }
  // Other requests, a shell for example, are refused without ending the session, so a client may
  // still ask for the subsystem after them.
  for (;;) {
    SshMessage m(ssh_message_get(session.get()));
    if (!m) return false;
    if (ssh_message_type(m.get()) == SSH_REQUEST_CHANNEL &&
        ssh_message_subtype(m.get()) == SSH_CHANNEL_REQUEST_SUBSYSTEM &&
        ssh_message_channel_request_subsystem(m.get()) &&
        !std::strcmp(ssh_message_channel_request_subsystem(m.get()), "netconf")) {
      ssh_message_channel_request_reply_success(m.get());
      break;
    }
    ssh_message_reply_default(m.get());
  }
  // Installed last, because the loops above fetch their messages themselves; from here on libssh
  // hands them to the callback.
  ssh_set_message_callback(session.get(), on_later_message, nullptr);
  return true;
}

}  // namespace netconfd
