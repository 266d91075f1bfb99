/*
 * Makes P-256 keys and X.509 certificates in memory with libcrypto and writes them as PEM files
 * into one folder. The constructor builds a self-signed authority and keeps its key and
 * certificate in keys_; Issue makes a fresh key for a server certificate and signs with the kept
 * one. Both follow the same order: key, certificate, extensions, signature, files. Extensions must
 * come before the signature because it covers them. LockedKey starts from a key file on disk, not
 * from memory. A refused step ends in Check, which throws.
 */
#include "support/LocalCa.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <stdexcept>

namespace hubtest {
namespace {

// The deleters let unique_ptr release libcrypto's objects when a later Check throws halfway
// through a certificate.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void Check(bool fine, const char* step) {
    if (!fine) throw std::runtime_error(std::string("LocalCa: libcrypto refused to ") + step);
}

Key NewKey() {
    Key key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "make a key");
    return key;
}

// The context lets libcrypto derive values from the two certificates: "hash" needs the subject's
// public key to be set already, and "keyid" copies the key identifier the issuer must already
// carry.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    Check(extension != nullptr, "make an extension");
    // X509_add_ext stores a copy, so the extension is freed here in either case, and before Check
    // can throw.
    const bool added = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    Check(added, "add an extension");
}

// A certificate for `subject`'s key, its issuer `issuer` (itself when null), not yet signed.
Cert NewCert(EVP_PKEY* subjectKey, const std::string& commonName, X509* issuer, long serial) {
    Cert cert(X509_new());
    Check(cert != nullptr, "make a certificate");
    // The encoded version counts from zero, so 2 means X.509 version 3, the one that allows
    // extensions.
    Check(X509_set_version(cert.get(), 2) == 1, "set the version");
    Check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial) == 1, "set the serial number");
    // Both offsets are seconds from now: -3600 is an hour back, so a peer with a slightly slow
    // clock still accepts the certificate, and 24 * 3600 is a day ahead.
    Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "set the start of validity");
    Check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600) != nullptr, "set the end of validity");
    X509_NAME* name = X509_get_subject_name(cert.get());
    Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                                     -1, -1, 0) == 1,
          "name the subject");
    // A null issuer takes the name just filled in, which makes the certificate self-issued; the
    // subject must therefore be named first.
    Check(X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name) == 1, "name the issuer");
    // The certificate takes its own reference to the key, so the caller still owns subjectKey.
    Check(X509_set_pubkey(cert.get(), subjectKey) == 1, "set the public key");
    return cert;
}

void Write(const std::filesystem::path& file, X509* cert) {
    BIO* out = BIO_new_file(file.c_str(), "w");
    Check(out != nullptr, "open a certificate file");
    // The result is held until the BIO is freed, so a failed write closes the file before Check
    // throws.
    const bool written = PEM_write_bio_X509(out, cert) == 1;
    BIO_free(out);
    Check(written, "write a certificate");
}

void Write(const std::filesystem::path& file, EVP_PKEY* key) {
    BIO* out = BIO_new_file(file.c_str(), "w");
    Check(out != nullptr, "open a key file");
    // A null cipher writes the key unencrypted.
    const bool written = PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    BIO_free(out);
    Check(written, "write a key");
}

// The buffer fits the 16 bytes of an IPv6 address; an IPv4 one fills only 4. A name such as
// "localhost" parses as neither.
bool IsAddress(const std::string& host) {
    unsigned char bytes[16];
    return inet_pton(AF_INET, host.c_str(), bytes) == 1 || inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

} // namespace

struct LocalCa::Keys {
    Key key;
    Cert cert;
};

LocalCa::LocalCa(std::filesystem::path folder, const std::string& name)
    : folder_(std::move(folder)), keys_(std::make_unique<Keys>()) {
    std::filesystem::create_directories(folder_);
    keys_->key = NewKey();
    // The authority takes serial 1 and Issue goes on from 2, so no two certificates of this issuer
    // share a serial.
    keys_->cert = NewCert(keys_->key.get(), name, nullptr, serial_++);
    X509* cert = keys_->cert.get();
    // The certificate is its own issuer here. CA:TRUE and keyCertSign are what let a verifier
    // accept it as the signer of others.
    AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(cert, cert, NID_subject_key_identifier, "hash");
    // X509_sign returns the signature's length, so success is any value above 0, not 1.
    Check(X509_sign(cert, keys_->key.get(), EVP_sha256()) > 0, "sign the authority's certificate");
    ca_ = {folder_ / "ca.pem", folder_ / "ca.key"};
    Write(ca_.cert, cert);
    Write(ca_.key, keys_->key.get());
}

// Defaulted here because unique_ptr needs the complete Keys to destroy it, and the header only
// declares that type.
LocalCa::~LocalCa() = default;

TlsFiles LocalCa::Issue(const std::string& stem, const std::vector<std::string>& hosts) {
    Key key = NewKey();
    Cert cert = NewCert(key.get(), hosts.empty() ? stem : hosts.front(), keys_->cert.get(), serial_++);
    std::string names;
    for (const std::string& host : hosts) names += (names.empty() ? "" : ",") + std::string(IsAddress(host) ? "IP:" : "DNS:") + host;
    AddExtension(cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), keys_->cert.get(), NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), keys_->cert.get(), NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), keys_->cert.get(), NID_authority_key_identifier, "keyid");
    // Without hosts the extension is left out, and the common name, then `stem`, is the only name
    // in the certificate.
    if (!names.empty()) AddExtension(cert.get(), keys_->cert.get(), NID_subject_alt_name, names);
    Check(X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) > 0, "sign a server certificate");
    TlsFiles files{folder_ / (stem + ".pem"), folder_ / (stem + ".key")};
    Write(files.cert, cert.get());
    Write(files.key, key.get());
    // As a real server's key is kept: readable by its owner alone.
    std::filesystem::permissions(files.key, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return files;
}

std::filesystem::path LocalCa::LockedKey(const TlsFiles& files, const std::string& passphrase) const {
    BIO* in = BIO_new_file(files.key.c_str(), "r");
    Check(in != nullptr, "open a key file");
    Key key(PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr));
    BIO_free(in);
    Check(key != nullptr, "read a key");
    // stem() drops only the last extension, so "server.key" becomes "server.locked.key" and the
    // plain key file stays as it is.
    const std::filesystem::path locked = folder_ / (files.key.stem().string() + ".locked.key");
    BIO* out = BIO_new_file(locked.c_str(), "w");
    Check(out != nullptr, "open a key file");
    const bool written = PEM_write_bio_PrivateKey(out, key.get(), EVP_aes_128_cbc(),
                                                  reinterpret_cast<const unsigned char*>(passphrase.data()),
                                                  static_cast<int>(passphrase.size()), nullptr, nullptr) == 1;
    BIO_free(out);
    Check(written, "write an encrypted key");
    return locked;
}

} // namespace hubtest
