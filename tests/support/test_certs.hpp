#pragma once

// Certificates and keys made inside the tests (nothing secret is ever
// committed): P-256 keys, self-signed or issued certificates with optional
// IP addresses, their PEM texts and pins, and a scratch directory.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shared/tls/openssl_ptr.hpp"

namespace ravo::test {

// A key with its certificate.
struct Credential {
    tls::KeyPtr key;
    tls::X509Ptr certificate;

    std::string certificate_pem() const;
    std::string key_pem() const;  // unencrypted PKCS #8
    std::string pin() const;      // the key pin of the certificate
};

struct CertificateOptions {
    std::string common_name = "ravo-test";
    std::vector<std::string> ip_addresses;  // subjectAltName IP entries
    bool authority = false;                 // basicConstraints CA:TRUE and keyCertSign
    const Credential* issuer = nullptr;     // null: self-signed
};

// A new P-256 key and a certificate for it, valid from an hour ago for a
// day. Raises std::runtime_error when the library fails.
Credential make_credential(const CertificateOptions& options = {});

// The PEM text of a certificate.
std::string certificate_pem(const X509* certificate);

// A fresh directory under the system's temporary directory, its owner's
// alone (0700), removed with everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // path() / name as text.
    std::string file(std::string_view name) const;
    // Writes `content` to path() / name and returns that path as text.
    std::string write(std::string_view name, std::string_view content) const;

private:
    std::filesystem::path path_;
};

// The whole content of a file (empty when it cannot be read).
std::string read_file(const std::string& path);

} // namespace ravo::test
