#pragma once
// Certificates for a test's own HTTPS server, made with OpenSSL into a
// folder: a CA, a server certificate for 127.0.0.1 and localhost signed by
// it, one signed by it for another host only, and a self-signed one.

#include <string>

namespace qx {

struct TestCertificates {
  std::string caFile;      // the CA's certificate (PEM), to trust
  std::string serverCert;  // for 127.0.0.1 and localhost, issued by the CA
  std::string serverKey;
  std::string otherHostCert;  // for other.example only, issued by the CA
  std::string otherHostKey;
  std::string selfSignedCert;  // for 127.0.0.1 and localhost, issued by itself
  std::string selfSignedKey;
};

// False when any of them could not be made or written.
bool MakeTestCertificates(const std::string& folder, TestCertificates& out);

}  // namespace qx
