/*
 * Prepares a server's TLS files in two steps. ensure_certificate looks at which of the two paths
 * exist and either generates a pair, refuses, or checks the key file's type and permissions.
 * read_tls_files then loads the PEM texts and parses them to prove that they are usable and belong
 * together. Run them in that order, since only the first can create files. Both report through a
 * bool and an error string, and OpenSSL objects are held in owning pointers, so early returns
 * release them.
 */
#include "tls.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "files.hpp"
#include "standin/input_file.hpp"

namespace gnmid {

namespace {

// One deleter with an overload for each OpenSSL type, so the aliases below share it and each
// object goes to its matching free function.
struct Free {
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
  void operator()(X509 *c) const { X509_free(c); }
  void operator()(BIO *b) const { BIO_free(b); }
  void operator()(X509_EXTENSION *e) const { X509_EXTENSION_free(e); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;
using Bio = std::unique_ptr<BIO, Free>;
using Extension = std::unique_ptr<X509_EXTENSION, Free>;

const long kValidDays = 3650;

// A key with a passphrase is not read: no prompt.
int no_passphrase(char *, int, int, void *) { return 0; }

// The pointer from BIO_get_mem_data refers to the BIO's own memory, so the text is copied out
// before the BIO is freed.
std::string bio_text(BIO *b) {
  char *data = nullptr;
  const long n = BIO_get_mem_data(b, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// The certificate is passed as both issuer and subject because it signs itself. X509_add_ext
// stores a copy, so ext still owns and frees its own object; -1 appends at the end.
bool add_extension(X509 *cert, int nid, const std::string &value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  Extension ext(X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str()));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// Builds everything in memory first and touches the disk only once both PEM texts exist, so a
// failure in OpenSSL leaves no files behind.
bool generate(const std::string &cert_file, const std::string &key_file, const std::string &address,
              std::string *error) {
  Key key(EVP_EC_gen("P-256"));
  Cert cert(X509_new());
  if (!key || !cert) {
    *error = "a key cannot be generated";
    return false;
  }
  unsigned char serial[16];
  // Only a scratch buffer for inet_pton, whose result code is what matters; 16 bytes hold either
  // address family.
  in6_addr any;
  const bool ip = inet_pton(AF_INET, address.c_str(), &any) == 1 || inet_pton(AF_INET6, address.c_str(), &any) == 1;
  std::string names = "DNS:localhost";
  if (address != "localhost") names += (ip ? ",IP:" : ",DNS:") + address;
  X509_NAME *subject = X509_get_subject_name(cert.get());
  BIGNUM *bn = nullptr;
  // The && chain stops at the first failure. Clearing the top bit of the serial (0xff becomes
  // 0x7f) keeps it positive in 16 bytes, and the comma expression makes that step count as true.
  // Version value 2 means X.509 v3, which extensions require. Signing must stay last, because the
  // signature covers every field set before it.
  const bool ok = RAND_bytes(serial, sizeof serial) == 1 && (serial[0] &= 0x7f, true) &&
                  (bn = BN_bin2bn(serial, sizeof serial, nullptr)) != nullptr &&
                  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr &&
                  X509_set_version(cert.get(), 2) == 1 && X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) &&
                  X509_time_adj_ex(X509_getm_notAfter(cert.get()), kValidDays, 0, nullptr) &&
                  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                             reinterpret_cast<const unsigned char *>("localhost"), -1, -1, 0) == 1 &&
                  X509_set_issuer_name(cert.get(), subject) == 1 && X509_set_pubkey(cert.get(), key.get()) == 1 &&
                  add_extension(cert.get(), NID_subject_alt_name, names) &&
                  add_extension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign") &&
                  add_extension(cert.get(), NID_ext_key_usage, "serverAuth") &&
                  add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
                  X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
  // Freed on both paths; bn is still null when RAND_bytes failed, which BN_free accepts.
  BN_free(bn);
  if (!ok) {
    *error = "a certificate cannot be made for " + address;
    return false;
  }
  Bio key_pem(BIO_new(BIO_s_mem())), cert_pem(BIO_new(BIO_s_mem()));
  if (!key_pem || !cert_pem ||
      PEM_write_bio_PrivateKey(key_pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      PEM_write_bio_X509(cert_pem.get(), cert.get()) != 1) {
    *error = "the generated key and certificate cannot be written out";
    return false;
  }
  // The key goes first and is removed again if the certificate cannot be written. A key left alone
  // would make the next ensure_certificate refuse to run.
  if (!ocni_server::write_new_file(key_file, bio_text(key_pem.get()), 0600, "the key", error)) return false;
  if (!ocni_server::write_new_file(cert_file, bio_text(cert_pem.get()), 0644, "the certificate", error)) {
    unlink(key_file.c_str());
    return false;
  }
  return true;
}

// Three outcomes: true when the path exists, false with error untouched when it does not, and
// false with error set when lstat failed otherwise. lstat does not follow links, so a symlink is
// described as itself.
bool exists(const std::string &file, struct stat *st, std::string *error) {
  if (lstat(file.c_str(), st) == 0) return true;
  if (errno != ENOENT) *error = file + ": " + std::strerror(errno);
  return false;
}

}  // namespace

bool ensure_certificate(const std::string &cert, const std::string &key, const std::string &address, bool *generated,
                        std::string *error) {
  *generated = false;
  struct stat cert_st, key_st;
  // Cleared because an empty error is what tells "missing" from "cannot be examined" below.
  error->clear();
  const bool have_cert = exists(cert, &cert_st, error);
  // The key is not looked up after a failed certificate lookup, so the first message survives.
  const bool have_key = error->empty() && exists(key, &key_st, error);
  if (!error->empty()) return false;
  if (!have_cert && !have_key) {
    if (!generate(cert, key, address, error)) return false;
    *generated = true;
    return true;
  }
  if (have_cert != have_key) {
    *error = (have_cert ? key : cert) + " does not exist while " + (have_cert ? cert : key) +
             " does: give both the certificate and its key, or neither (to have them made)";
    return false;
  }
  // key_st is filled by now, since both files are known to exist. A symlink to a key is refused
  // here too.
  if (!S_ISREG(key_st.st_mode)) {
    *error = key + ": the key is not a regular file";
    return false;
  }
  // Any group or other permission bit refuses the key: 0640 & 077 is 040, so it fails and is shown
  // as "0640", while 0600 and 0400 pass.
  if (key_st.st_mode & 077) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(key_st.st_mode & 07777));
    *error = key + ": the key can be read by others (mode " + mode + "); make it 0600";
    return false;
  }
  return true;
}

// out is filled before the checks run, so its contents count only when the result is true.
bool read_tls_files(const std::string &cert, const std::string &key, const std::string &client_ca, TlsFiles *out,
                    std::string *error) {
  if (!standin::read_input_file(cert, &out->cert, error) || !standin::read_input_file(key, &out->key, error) ||
      !standin::read_input_file(client_ca, &out->client_ca, error))
    return false;
  // These BIOs read the strings in place without copying, so out must not change while they are in
  // use.
  Bio cert_bio(BIO_new_mem_buf(out->cert.data(), static_cast<int>(out->cert.size())));
  Bio key_bio(BIO_new_mem_buf(out->key.data(), static_cast<int>(out->key.size())));
  Bio ca_bio(BIO_new_mem_buf(out->client_ca.data(), static_cast<int>(out->client_ca.size())));
  // Only the first certificate in the file is parsed, and it is the one compared with the key
  // below. In a file holding a chain, the server's own certificate must therefore come first.
  Cert c(cert_bio ? PEM_read_bio_X509(cert_bio.get(), nullptr, no_passphrase, nullptr) : nullptr);
  if (!c) {
    *error = cert + ": holds no PEM certificate";
    return false;
  }
  Key k(key_bio ? PEM_read_bio_PrivateKey(key_bio.get(), nullptr, no_passphrase, nullptr) : nullptr);
  if (!k) {
    *error = key + ": holds no PEM private key that can be read (a key without passphrase)";
    return false;
  }
  if (X509_check_private_key(c.get(), k.get()) != 1) {
    *error = key + " is not the key of the certificate " + cert;
    return false;
  }
  // Parsing one certificate is enough to accept the file; the whole text, with any further
  // certificates, stays in out->client_ca.
  Cert ca(ca_bio ? PEM_read_bio_X509(ca_bio.get(), nullptr, no_passphrase, nullptr) : nullptr);
  if (!ca) {
    *error = client_ca + ": holds no PEM certificate to check clients against";
    return false;
  }
  return true;
}

}  // namespace gnmid
