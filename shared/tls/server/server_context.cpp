#include "shared/tls/server/server_context.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "shared/tls/server/identity.hpp"
#include "shared/tls/server/key_directory.hpp"
#include "shared/tls/key_pin.hpp"
#include "shared/tls/pem_reader.hpp"
#include "shared/tls/server/private_key.hpp"
#include "shared/tls/server/secret_text.hpp"
#include "shared/tls/tls_error.hpp"
#include "shared/tls/tls_file.hpp"

namespace ravo::tls {

namespace {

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
    const KeyPtr key = read_private_key(text, path);
    if (!key || SSL_CTX_use_PrivateKey(native, key.get()) != 1 || SSL_CTX_check_private_key(native) != 1) {
        throw std::runtime_error("TLS: the key " + path + " does not match the certificate: " + tls_error_text());
    }
}

// One subjectAltName entry as compared: "I" and the address bytes for an
// IP address, "D" and the name in lower case for a DNS name.
std::string name_key(int type, const unsigned char* data, int length) {
    std::string key(type == GEN_IPADD ? "I" : "D");
    for (int i = 0; i < length; ++i) {
        const unsigned char c = data[i];
        key += type == GEN_DNS && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    }
    return key;
}

std::vector<std::string> keys_of(const std::vector<std::string>& addresses) {
    std::vector<std::string> keys;
    for (const std::string& address : addresses) {
        if (ASN1_OCTET_STRING* ip = a2i_IPADDRESS(address.c_str())) {
            keys.push_back(name_key(GEN_IPADD, ASN1_STRING_get0_data(ip), ASN1_STRING_length(ip)));
            ASN1_OCTET_STRING_free(ip);
        } else {
            keys.push_back(name_key(GEN_DNS, reinterpret_cast<const unsigned char*>(address.data()),
                                    static_cast<int>(address.size())));
        }
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

// Whether the certificate's subjectAltName names exactly `addresses` (in
// any order): a name more or less than asked for is issued again.
bool names_exactly(X509* certificate, const std::vector<std::string>& addresses) {
    std::vector<std::string> named;
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names, i);
        if (entry->type == GEN_IPADD || entry->type == GEN_DNS) {
            const ASN1_STRING* value = entry->type == GEN_IPADD ? entry->d.iPAddress : entry->d.dNSName;
            named.push_back(name_key(entry->type, ASN1_STRING_get0_data(value), ASN1_STRING_length(value)));
        } else {
            named.emplace_back("?");  // a kind this server never writes
        }
    }
    GENERAL_NAMES_free(names);
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    return named == keys_of(addresses);
}

} // namespace

std::shared_ptr<Context> make_server_context(const std::string& tls_cert, const std::string& tls_key,
                                             const std::string& key_dir, const std::string& name,
                                             const std::vector<std::string>& addresses) {
    std::string certificate_path;
    std::string key_path;
    std::optional<std::string> replaced_pin;
    if (!tls_cert.empty()) {
        if (tls_key.empty()) {
            throw std::runtime_error("TLS: --tls-key is required with --tls-cert");
        }
        certificate_path = tls_cert;
        key_path = tls_key;
    } else if (key_dir.empty()) {
        throw std::runtime_error("TLS: a certificate (--tls-cert/--tls-key) or a self-signed key directory is needed");
    } else {
        KeyDirectory directory = prepare_key_directory(key_dir, name, addresses);
        certificate_path = std::move(directory.certificate_path);
        key_path = std::move(directory.key_path);
        replaced_pin = std::move(directory.replaced_pin);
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
    // A self-signed certificate of an older run that names other addresses
    // than those asked for is issued again for the same key: it names what
    // is asked, and the pin clients hold stays.
    if (tls_cert.empty() && !names_exactly(SSL_CTX_get0_certificate(native), addresses)) {
        issue_certificate(certificate_path, key_path, name, addresses);
        use_certificate_chain(native, read_tls_file(certificate_path), certificate_path);
        use_private_key(native, key_text.text, key_path);
        context->set_certificate_reissued();
    }
    context->set_identity_pin(key_pin(SSL_CTX_get0_certificate(native)));
    if (replaced_pin) {
        context->set_replaced_pin(std::move(*replaced_pin));
    }
    return context;
}

} // namespace ravo::tls
