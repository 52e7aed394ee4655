#pragma once

#include <string>
#include <vector>

namespace ravo::tls {

// Creates a P-256 key and a self-signed certificate for the common name
// `name` (valid from an hour ago for 3650 days, random positive serial; a
// subjectAltName naming `addresses` when there are any: an IP address entry
// for each IP, a DNS name entry for each other name; no extensions
// otherwise) and writes both: each to a temporary file, synced, then the
// key renamed into place and the certificate last, then the directory
// synced. A crash at any point leaves the old state, the old state less
// the certificate, a key without its certificate, or the new identity.
// A missing directory of the key is created owner-only (0700), its missing
// ancestors with the usual permissions.
void generate_identity(const std::string& certificate_path, const std::string& key_path, const std::string& name,
                       const std::vector<std::string>& addresses = {});

// Issues a new self-signed certificate as above for the private key in
// `key_path` and writes it (temporary file, sync, rename, directory sync),
// so that the identity's key pin stays what it was. Raises the messages of
// read_private_key, and "TLS: the key " + path + " cannot be read: " and
// the TLS error text for a damaged key block.
void issue_certificate(const std::string& certificate_path, const std::string& key_path, const std::string& name,
                       const std::vector<std::string>& addresses = {});

} // namespace ravo::tls
