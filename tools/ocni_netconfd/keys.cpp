/*
 * Loads the public keys that may log in and makes or checks the server's host key file. read_users
 * fills the list of users through read_authorized_keys, once per key file, and key_of searches
 * that list when a client offers a key. ensure_host_key passes an existing file to check_host_key
 * and generates a key only when there is none. Each reader or check returns false with the reason
 * in *error, and the SshKey wrappers free the keys on every path.
 */
#include "keys.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "files.hpp"
#include "standin/input_file.hpp"

namespace netconfd {

bool read_authorized_keys(const std::string &file, std::vector<SshKey> *keys, std::string *error) {
  std::string text;
  if (!standin::read_input_file(file, &text, error)) return false;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    std::istringstream words(line);
    std::string type, base64;
    words >> type >> base64;
    // A blank line leaves type empty, so the empty test must come before type[0] is looked at.
    if (type.empty() || type[0] == '#') continue;
    std::string where = file + ":" + std::to_string(number) + ": ";
    // In a line such as "no-pty ssh-ed25519 AAAA" the first word is the option, which names no key
    // type, so the whole file is refused.
    enum ssh_keytypes_e kind = ssh_key_type_from_name(type.c_str());
    if (kind == SSH_KEYTYPE_UNKNOWN) {
      *error = where + "\"" + type + "\" is no key type; options before the key are not supported";
      return false;
    }
    ssh_key key = nullptr;
    if (base64.empty() || ssh_pki_import_pubkey_base64(base64.c_str(), kind, &key) != SSH_OK) {
      *error = where + "the " + type + " key does not decode";
      return false;
    }
    keys->emplace_back(key);
  }
  // This looks at the caller's vector, not at a count for this file, so the vector must come in
  // empty, as read_users passes it.
  if (keys->empty()) {
    *error = file + ": no key: nobody could log in";
    return false;
  }
  return true;
}

bool read_users(const std::string &path, const std::string &user, std::vector<UserKeys> *users, std::string *error) {
  auto too_long = [&](const std::string &name) {
    if (name.size() <= kMaxUserName) return false;
    *error = path + ": the user name \"" + name.substr(0, kMaxUserName) + "...\" is over " +
             std::to_string(kMaxUserName) + " bytes";
    return true;
  };
  struct stat st;
  // A path that cannot be examined takes the single-file branch too, where reading it gives the
  // error.
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    UserKeys one{user, {}};
    if (too_long(user) || !read_authorized_keys(path, &one.keys, error)) return false;
    users->push_back(std::move(one));
    return true;
  }
  DIR *dir = opendir(path.c_str());
  if (!dir) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent *e = readdir(dir))
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  closedir(dir);
  // readdir promises no order; sorting makes the list, and which bad file is reported first, the
  // same at each start.
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) {
    UserKeys one{name, {}};
    if (too_long(name) || !read_authorized_keys(path + "/" + name, &one.keys, error)) return false;
    users->push_back(std::move(one));
  }
  if (users->empty()) {
    *error = path + ": no file of a user's keys: nobody could log in";
    return false;
  }
  return true;
}

// Compares public parts only and proves nothing about who holds the private key: the caller must
// look at the signature's state as well. A null key matches nobody.
bool key_of(const std::vector<UserKeys> &users, const std::string &user, ssh_key key) {
  if (!key) return false;
  for (const UserKeys &u : users)
    if (u.user == user)
      for (const SshKey &k : u.keys)
        if (ssh_key_cmp(key, k.get(), SSH_KEY_CMP_PUBLIC) == 0) return true;
  return false;
}

bool check_host_key(const std::string &file, std::string *error) {
  struct stat st;
  // lstat does not follow a symbolic link, so a link fails the regular-file test below even when
  // its target is a good key.
  if (lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;  // to be generated
    *error = file + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = file + ": the host key is not a regular file";
    return false;
  }
  // Any permission bit for group or others refuses the file: 0640 & 077 is 040, while 0600 and
  // 0400 give 0.
  if (st.st_mode & 077) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    *error = file + ": the host key can be read by others (mode " + mode + "); make it 0600";
    return false;
  }
  // Checked now, where libnetconf2 would only fail each login.
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_file(file.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) {
    *error = file + ": holds no private key that can be read (a PEM or OpenSSH private key without passphrase)";
    return false;
  }
  // Takes the key over only to free it; the import was the test.
  SshKey held(key);
  return true;
}

bool ensure_host_key(const std::string &file, bool *generated, std::string *error) {
  *generated = false;
  struct stat st;
  // Whatever already exists under the name is checked and never replaced; only ENOENT leads on to
  // generating.
  if (lstat(file.c_str(), &st) == 0) return check_host_key(file, error);
  if (errno != ENOENT) {
    *error = file + ": " + std::strerror(errno);
    return false;
  }
  ssh_key raw = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ECDSA_P256, 256, &raw) != SSH_OK) {
    *error = "a host key cannot be generated";
    return false;
  }
  SshKey key(raw);
  char *pem = nullptr;
  if (ssh_pki_export_privkey_base64(key.get(), nullptr, nullptr, nullptr, &pem) != SSH_OK) {
    *error = "the generated host key cannot be written out";
    return false;
  }
  // Copied so that libssh's buffer is freed before the write, which may return early.
  const std::string pem_text = pem;
  ssh_string_free_char(pem);
  if (!ocni_server::write_new_file(file, pem_text, 0600, "the host key", error)) return false;
  *generated = true;
  return true;
}

}  // namespace netconfd
