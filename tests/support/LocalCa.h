#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace hubtest {

// A certificate and its private key, as PEM files.
struct TlsFiles {
    std::filesystem::path cert;
    std::filesystem::path key;
};

// A certificate authority made for one test, in a folder of its own: its certificate ("ca.pem")
// is what a client is told to trust, and the server certificates it issues are signed by it.
// Keys are EC P-256, made with libcrypto, so a test needs no tool beside the library. Throws
// std::runtime_error when libcrypto refuses a step.
class LocalCa {
public:
    explicit LocalCa(std::filesystem::path folder, const std::string& name = "HubKit Test CA");
    ~LocalCa();
    LocalCa(const LocalCa&) = delete;
    LocalCa& operator=(const LocalCa&) = delete;

    const std::filesystem::path& certFile() const { return ca_.cert; }
    // A server certificate for `hosts` (an address such as "127.0.0.1" goes in as an IP entry,
    // anything else as a DNS name), valid from an hour ago for a day, written as
    // `stem`.pem and `stem`.key beside the CA's.
    TlsFiles Issue(const std::string& stem, const std::vector<std::string>& hosts);
    // A copy of the key file of `files`, encrypted with `passphrase`, beside it as `stem`.locked.key.
    std::filesystem::path LockedKey(const TlsFiles& files, const std::string& passphrase) const;

private:
    struct Keys;
    std::filesystem::path folder_;
    std::unique_ptr<Keys> keys_;
    TlsFiles ca_;
    long serial_ = 1;
};

} // namespace hubtest
