#include "shared/tls/server_context.hpp"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "shared/platform/files.hpp"
#include "shared/tls/identity.hpp"
#include "shared/tls/key_pin.hpp"
#include "shared/tls/pem_reader.hpp"
#include "shared/tls/secret_text.hpp"
#include "shared/tls/tls_error.hpp"
#include "shared/tls/tls_file.hpp"

namespace ravo::tls {

namespace {

// Existence of a key directory file; a failure other than "not found" is
// raised as the file-system error of "exists".
bool file_exists(const std::string& path) {
    std::error_code error;
    const bool exists = std::filesystem::exists(path, error);
    if (error) {
        throw std::filesystem::filesystem_error("exists", path, error);
    }
    return exists;
}

// Never asks for a pass phrase (an encrypted key simply fails to load).
int no_pass_phrase(char*, int, int, void*) { return -1; }

void use_certificate_chain(SSL_CTX* native, const std::string& text, const std::string& path) {
    PemCertificateReader reader(text);
    X509Ptr certificate = reader.next();
    if (!certificate || SSL_CTX_use_certificate(native, certificate.get()) != 1) {
        throw std::runtime_error("TLS: cannot use the certificate " + path + ": " + tls_error_text());
    }
    while (X509Ptr intermediate = reader.next()) {
        if (SSL_CTX_add0_chain_cert(native, intermediate.get()) != 1) {
            throw std::runtime_error("TLS: cannot use the certificate " + path + ": " + tls_error_text());
        }
        intermediate.release();  // owned by the context now
    }
    clear_tls_errors();
}

void use_private_key(SSL_CTX* native, const std::string& text, const std::string& path) {
    KeyPtr key;
    if (BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))); bio) {
        key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, no_pass_phrase, nullptr));
    }
    if (!key && (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
                 text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos)) {
        ERR_clear_error();
        throw std::runtime_error("TLS: the key " + path +
                                 " is encrypted; the server needs it unencrypted (openssl pkey -in " + path +
                                 " -out NEW.key), readable by its owner only");
    }
    if (!key || SSL_CTX_use_PrivateKey(native, key.get()) != 1 || SSL_CTX_check_private_key(native) != 1) {
        throw std::runtime_error("TLS: the key " + path + " does not match the certificate: " + tls_error_text());
    }
}

// The key of a key directory must be the owner's alone.
void check_key_is_private(const std::string& path) {
    if (platform::readable_by_others(path)) {
        throw std::runtime_error("TLS: the key " + path +
                                 " is readable by group or others; make it private with: chmod 600 " + path);
    }
}

bool names_addresses(X509* certificate, const std::vector<std::string>& addresses) {
    for (const std::string& address : addresses) {
        if (X509_check_ip_asc(certificate, address.c_str(), 0) != 1) {
            return false;
        }
    }
    return true;
}

// Brings a key directory to a complete identity. Created once, then
// reused. A certificate without its key is useless and goes; a key without
// its certificate (a crash between the two renames, or a lost file) is
// issued a new certificate, so that the pin clients hold stays valid.
void complete_key_directory(const std::string& certificate_path, const std::string& key_path,
                            const std::string& name, const std::vector<std::string>& addresses) {
    const bool certificate = file_exists(certificate_path);
    const bool key = file_exists(key_path);
    if (key) {
        check_key_is_private(key_path);
        if (!certificate) {
            issue_certificate(certificate_path, key_path, name, addresses);
        }
        return;
    }
    if (certificate) {
        std::filesystem::remove(certificate_path);
    }
    generate_identity(certificate_path, key_path, name, addresses);
}

} // namespace

std::shared_ptr<Context> make_server_context(const std::string& tls_cert, const std::string& tls_key,
                                             const std::string& key_dir, const std::string& name,
                                             const std::vector<std::string>& addresses) {
    std::string certificate_path;
    std::string key_path;
    if (!tls_cert.empty()) {
        if (tls_key.empty()) {
            throw std::runtime_error("TLS: --tls-key is required with --tls-cert");
        }
        certificate_path = tls_cert;
        key_path = tls_key;
    } else if (key_dir.empty()) {
        throw std::runtime_error("TLS: a certificate (--tls-cert/--tls-key) or a self-signed key directory is needed");
    } else {
        certificate_path = (std::filesystem::path(key_dir) / "server.crt").string();
        key_path = (std::filesystem::path(key_dir) / "server.key").string();
        complete_key_directory(certificate_path, key_path, name, addresses);
    }

    auto context = std::make_shared<Context>(Role::server, std::string(), std::string(), std::string());
    SSL_CTX* native = context->native();
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_num_tickets(native, 0);
    SSL_CTX_set_verify(native, SSL_VERIFY_NONE, nullptr);

    const std::string certificate_text = read_tls_file(certificate_path);
    const SecretText key_text(read_tls_file(key_path));
    use_certificate_chain(native, certificate_text, certificate_path);
    use_private_key(native, key_text.text, key_path);
    // A self-signed certificate of an older run, or of another address, is
    // issued again for the same key, so that it names the address served.
    if (tls_cert.empty() && !names_addresses(SSL_CTX_get0_certificate(native), addresses)) {
        issue_certificate(certificate_path, key_path, name, addresses);
        use_certificate_chain(native, read_tls_file(certificate_path), certificate_path);
        use_private_key(native, key_text.text, key_path);
    }
    context->set_identity_pin(key_pin(SSL_CTX_get0_certificate(native)));
    return context;
}

} // namespace ravo::tls
