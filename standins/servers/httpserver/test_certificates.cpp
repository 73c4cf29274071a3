#include "standins/servers/httpserver/test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace qx {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

Key NewKey() {
  return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
}

bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) return false;
  const bool added = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// A certificate of `key` for `commonName`, issued by `issuer` (itself when NULL).
Cert NewCert(EVP_PKEY* key, const char* commonName, long serial, X509* issuer, EVP_PKEY* issuerKey, bool ca,
             const char* altNames) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  X509* c = cert.get();
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 30L * 24 * 3600);
  X509_set_pubkey(c, key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                             -1, 0);
  X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : c;
  bool ok = AddExtension(c, signer, NID_subject_key_identifier, "hash");
  if (ca) {
    ok = ok && AddExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && AddExtension(c, signer, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(c, signer, NID_ext_key_usage, "serverAuth") &&
         AddExtension(c, signer, NID_subject_alt_name, altNames);
  }
  if (issuer) ok = ok && AddExtension(c, signer, NID_authority_key_identifier, "keyid:always");
  if (!ok || X509_sign(c, issuerKey ? issuerKey : key, EVP_sha256()) == 0) return nullptr;
  return cert;
}

bool WriteCert(const std::string& path, X509* cert) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) return false;
  const bool ok = PEM_write_X509(file, cert) == 1;
  return std::fclose(file) == 0 && ok;
}

bool WriteKey(const std::string& path, EVP_PKEY* key) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) return false;
  const bool ok = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  return std::fclose(file) == 0 && ok;
}

}  // namespace

bool MakeTestCertificates(const std::string& folder, TestCertificates& out) {
  constexpr const char* kLocalNames = "DNS:localhost,IP:127.0.0.1";
  Key caKey = NewKey();
  Key serverKey = NewKey();
  Key otherKey = NewKey();
  Key selfKey = NewKey();
  if (!caKey || !serverKey || !otherKey || !selfKey) return false;
  Cert ca = NewCert(caKey.get(), "qx test CA", 1, nullptr, nullptr, true, nullptr);
  if (!ca) return false;
  Cert server = NewCert(serverKey.get(), "127.0.0.1", 2, ca.get(), caKey.get(), false, kLocalNames);
  Cert other = NewCert(otherKey.get(), "other.example", 3, ca.get(), caKey.get(), false, "DNS:other.example");
  Cert self = NewCert(selfKey.get(), "127.0.0.1", 4, nullptr, nullptr, false, kLocalNames);
  if (!server || !other || !self) return false;
  out.caFile = folder + "/ca.pem";
  out.serverCert = folder + "/server.pem";
  out.serverKey = folder + "/server-key.pem";
  out.otherHostCert = folder + "/other.pem";
  out.otherHostKey = folder + "/other-key.pem";
  out.selfSignedCert = folder + "/self.pem";
  out.selfSignedKey = folder + "/self-key.pem";
  return WriteCert(out.caFile, ca.get()) && WriteCert(out.serverCert, server.get()) &&
         WriteKey(out.serverKey, serverKey.get()) && WriteCert(out.otherHostCert, other.get()) &&
         WriteKey(out.otherHostKey, otherKey.get()) && WriteCert(out.selfSignedCert, self.get()) &&
         WriteKey(out.selfSignedKey, selfKey.get());
}

}  // namespace qx
