/*
 * The "certificate" subcommand of corvane-host: it reads the options, gathers this host's DNS
 * names and non-link-local IP addresses plus any --host entries, makes an RSA key and a
 * self-signed X.509 v3 certificate carrying the application URI and those names, writes the key
 * and then the certificate as PEM files that are newly created, and prints a summary with the JSON
 * keys a connection needs. runCertificate drives parse, thisHostsNames, makeCertificate and
 * writeCertificateFiles in that order. OpenSSL failures go through fail, which throws;
 * runCertificate catches and turns them into kExitModelError.
 */
#include "CertificateCommand.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <CLI/CLI.hpp>
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include "Diagnostics.h"
#include "Options.h"
#include "PluginFacts.h"
#include "ssl/CertificateSummary.h"

namespace corvane::host {
namespace {

namespace ssl = plugins::opcUaClient::ssl;
namespace config = opcUaPlugin::config;

// A fmt format string: parse fills the {clientCertificate} and {applicationURI} placeholders with
// the configuration key names, so the help names the keys exactly as the model spells them.
constexpr const char* kDescription =
    R"(corvane-host certificate: makes the certificate an OPC UA connection presents.

Writes a self-signed client certificate and its private key as PEM files, by default
certificates/client.pem and certificates/client.key: the certificates folder beside a
model is where its "{clientCertificate}" files are looked for first. The certificate
names the application URI (the connection's "{applicationURI}" must be the same), this
host's name and addresses, and the key usages OPC UA asks for. A server accepts it once
its administrator has added the certificate file (never the key) to the server's
trusted certificates.
)";

// Where the option descriptions begin in the help.
constexpr std::size_t kHelpColumn = 30;

constexpr const char* kFooter = R"(
Examples:
  corvane-host certificate --application-uri urn:plant:corvane
  corvane-host certificate --application-uri urn:plant:corvane --directory examples/certificates
  corvane-host certificate --application-uri urn:plant:corvane --key-bits 3072 --days 730

Exit status: 0 written, 1 usage error or the files could not be made.)";

// Certificates of OPC UA applications sign themselves, so a server that trusts one takes it as
// its own issuer and needs keyCertSign as well.
constexpr const char* kKeyUsage =
    "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyCertSign";
// A server whose clock runs a little behind still takes a certificate made a moment ago.
constexpr long kBackdateSeconds = 60 * 60;

// The defaults are the ones the help texts state; parse confines days to 1..36500 and keyBits to
// 2048 or 3072.
struct CertificateOptions {
    std::string applicationUri;
    std::string directory = "certificates";
    std::string name = "client";
    std::string commonName = "Corvane OPC UA client";
    int days = 365;
    int keyBits = 2048;
    std::vector<std::string> hosts;
    bool replace = false;
};

// ERR_get_error yields the oldest queued OpenSSL error. The queue is then cleared so that a later
// failure cannot report a stale entry. With nothing queued, the message is `what` alone; otherwise
// it is "what: text", with text cut to 255 characters.
[[noreturn]] void fail(std::string_view what) {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    char text[256] = {};
    if (e != 0) ERR_error_string_n(e, text, sizeof text);
    throw std::runtime_error(e != 0 ? fmt::format("{}: {}", what, text) : std::string(what));
}

// X509V3_EXT_conf_nid parses `value` in OpenSSL's configuration syntax; the context supplies the
// subject and issuer that "hash" and "keyid" entries need. The unique_ptr frees the parsed
// extension whether or not adding succeeds; -1 appends it after the existing extensions.
void addExtension(X509& certificate, X509V3_CTX& context, int nid, const std::string& value) {
    const std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()), &X509_EXTENSION_free);
    if (!extension || X509_add_ext(&certificate, extension.get(), -1) != 1)
        fail(fmt::format("cannot add the extension {}", value));
}

// 20 bytes is the longest serial number X.509 allows.
void setSerialNumber(X509& certificate) {
    // Random, so that two certificates made on one host never share issuer and serial number.
    unsigned char bytes[20];
    if (RAND_bytes(bytes, sizeof bytes) != 1) fail("no random serial number");
    // Clearing the top bit keeps the DER INTEGER positive, so it still encodes in 20 bytes without
    // a leading zero byte.
    bytes[0] &= 0x7F; // positive
    const std::unique_ptr<BIGNUM, decltype(&BN_free)> number(
        BN_bin2bn(bytes, sizeof bytes, nullptr), &BN_free);
    if (!number || !BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(&certificate)))
        fail("cannot set the serial number");
}

// Joins with ", " for display only; for {"URI:a", "DNS:b"} it gives "URI:a, DNS:b", and for no
// parts it gives "".
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : ", ") + part;
    return out;
}

bool isLinkLocal(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto ip = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
        constexpr std::uint32_t kLinkLocalPrefix = 0xA9FE; // 169.254.0.0/16
        return (ip >> 16) == kLinkLocalPrefix;
    }
    const auto& ip = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    return IN6_IS_ADDR_LINKLOCAL(&ip);
}

// A file that is created for this write alone: with O_EXCL no other file (nor a link planted
// there) is written through, and the key is never readable by others, not even for a moment.
std::unique_ptr<BIO, decltype(&BIO_free_all)> createFile(const std::filesystem::path& file,
                                                         bool replace, mode_t mode) {
    // Removing first lets O_EXCL still succeed under --force; remove deletes a link itself rather
    // than its target, and returns false without throwing when no file is there.
    if (replace) std::filesystem::remove(file);
    // The process umask can only narrow `mode`.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        const std::error_code error(errno, std::generic_category());
        if (error == std::errc::file_exists)
            throw std::runtime_error(
                fmt::format("{} exists already; --force replaces it", file.string()));
        throw std::runtime_error(
            fmt::format("cannot create {}: {}", file.string(), error.message()));
    }
    // BIO_CLOSE hands the descriptor to the BIO, so freeing the BIO closes it; only if the BIO
    // cannot be made is the descriptor closed here.
    std::unique_ptr<BIO, decltype(&BIO_free_all)> bio(BIO_new_fd(fd, BIO_CLOSE), &BIO_free_all);
    if (!bio) {
        ::close(fd);
        fail("cannot write " + file.string());
    }
    return bio;
}

// Returns the exit status when the command should stop here, or nothing to go on; any status from
// parseCommandLine is passed back unchanged.
std::optional<int> parse(int argc, const char* const* argv, CertificateOptions& options) {
    CLI::App app(fmt::format(kDescription,
                             fmt::arg("clientCertificate", config::kClientCertificate),
                             fmt::arg("applicationURI", config::kApplicationUri)),
                 "corvane-host certificate");
    layOutHelp(app, kFooter, kHelpColumn);
    app.add_option("-a,--application-uri", options.applicationUri,
                   fmt::format("the client's application URI, as in the connection's \"{}\"",
                               config::kApplicationUri))
        ->required()
        ->type_name("URI");
    app.add_option("-d,--directory", options.directory,
                   "where to write the files (default: certificates)")
        ->type_name("DIR");
    app.add_option("--name", options.name,
                   "the files' name: NAME.pem and NAME.key (default: client)")
        ->type_name("NAME");
    app.add_option("--common-name", options.commonName,
                   "the subject's common name (default: Corvane OPC UA client)")
        ->type_name("TEXT");
    app.add_option("--days", options.days, "days it stays valid (default 365)")
        ->type_name("N")
        ->check(CLI::Range(1, 36500).description(""));
    app.add_option("--key-bits", options.keyBits, "RSA key size, 2048 or 3072 (default 2048)")
        ->type_name("BITS")
        ->check(CLI::IsMember({2048, 3072}).description(""));
    app.add_option("--host", options.hosts,
                   "another DNS name or IP address to name besides this host's own (repeatable)")
        ->type_name("NAME");
    app.add_flag("--force", options.replace, "replace files that exist");
    if (auto status = parseCommandLine(app, argc, argv)) return status;
    // The alternative names are handed to OpenSSL as one comma-separated list.
    if (options.applicationUri.find(',') != std::string::npos) {
        std::cerr << "error: the application URI cannot hold a comma\n";
        return kExitModelError;
    }
    return std::nullopt;
}

} // namespace

// Returns names in OpenSSL subjectAltName form, each at most once and in the order first seen:
// DNS:<hostname>, then DNS:<canonical name> when that name holds a dot, then IP:<address> for each
// IPv4 and IPv6 interface address that is not link-local, loopback included. A failed lookup only
// drops the names it would have added.
std::vector<std::string> thisHostsNames() {
    std::vector<std::string> names;
    const auto add = [&names](std::string name) {
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    };
    char host[256] = {};
    // The buffer is zeroed and one byte is held back, so the name stays NUL-terminated even when
    // gethostname truncates it.
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
        add(fmt::format("DNS:{}", host));
        addrinfo hints{};
        hints.ai_flags = AI_CANONNAME;
        addrinfo* found = nullptr;
        // Only the first result's canonical name is looked at; AI_CANONNAME fills it in only
        // there.
        if (::getaddrinfo(host, nullptr, &hints, &found) == 0) {
            if (found->ai_canonname != nullptr &&
                std::string_view(found->ai_canonname).find('.') != std::string_view::npos)
                add(fmt::format("DNS:{}", found->ai_canonname));
            ::freeaddrinfo(found);
        }
    }
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) == 0) {
        for (const ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
            const sockaddr* address = i->ifa_addr;
            if (address == nullptr ||
                (address->sa_family != AF_INET && address->sa_family != AF_INET6) ||
                isLinkLocal(address))
                continue;
            char text[INET6_ADDRSTRLEN] = {};
            // inet_ntop wants the bare address, not the sockaddr around it.
            const void* raw = address->sa_family == AF_INET
                                  ? static_cast<const void*>(
                                        &reinterpret_cast<const sockaddr_in*>(address)->sin_addr)
                                  : static_cast<const void*>(
                                        &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
            if (::inet_ntop(address->sa_family, raw, text, sizeof text) != nullptr)
                add(fmt::format("IP:{}", text));
        }
        ::freeifaddrs(interfaces);
    }
    return names;
}

// Builds the key, then the certificate fields, then the extensions, and signs last, because any
// change after X509_sign would invalidate the signature. Version value 2 means X.509 v3, which
// extensions require. Validity runs from one hour ago to `days` days from now. The subject holds
// only the common name and also serves as the issuer.
MadeCertificate makeCertificate(const CertificateRequest& request) {
    MadeCertificate made;
    made.key.reset(EVP_RSA_gen(static_cast<unsigned int>(request.keyBits)));
    if (!made.key) fail("cannot make the RSA key");
    made.certificate.reset(X509_new());
    if (!made.certificate || X509_set_version(made.certificate.get(), 2) != 1)
        fail("cannot make a certificate");
    X509& certificate = *made.certificate;
    setSerialNumber(certificate);
    if (!X509_gmtime_adj(X509_getm_notBefore(&certificate), -kBackdateSeconds) ||
        !X509_time_adj_ex(X509_getm_notAfter(&certificate), request.days, 0, nullptr))
        fail("cannot set the validity");
    X509_NAME* name = X509_get_subject_name(&certificate);
    if (X509_NAME_add_entry_by_txt(
            name, "CN", MBSTRING_UTF8,
            reinterpret_cast<const unsigned char*>(request.commonName.c_str()), -1, -1, 0) != 1 ||
        X509_set_issuer_name(&certificate, name) != 1 ||
        X509_set_pubkey(&certificate, made.key.get()) != 1)
        fail("cannot set the subject");

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is both issuer and subject, so "keyid:always" takes the subject key
    // identifier of this same certificate.
    X509V3_set_ctx(&context, &certificate, &certificate, nullptr, nullptr, 0);
    std::vector<std::string> alternativeNames{"URI:" + request.applicationUri};
    alternativeNames.insert(alternativeNames.end(), request.hostNames.begin(),
                            request.hostNames.end());
    std::string names;
    for (const auto& n : alternativeNames) names += (names.empty() ? "" : ",") + n;
    addExtension(certificate, context, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate, context, NID_key_usage, kKeyUsage);
    addExtension(certificate, context, NID_ext_key_usage, "clientAuth,serverAuth");
    // It must come before the authority key identifier, which copies it; "hash" needs the public
    // key that was set above.
    addExtension(certificate, context, NID_subject_key_identifier, "hash");
    addExtension(certificate, context, NID_authority_key_identifier, "keyid:always");
    addExtension(certificate, context, NID_subject_alt_name, names);
    if (X509_sign(&certificate, made.key.get(), EVP_sha256()) == 0)
        fail("cannot sign the certificate");
    return made;
}

// Without --force, both files are checked before either is written, so an existing certificate
// leaves the key untouched as well; createFile's O_EXCL still refuses a file that appears in
// between.
void writeCertificateFiles(const MadeCertificate& made, const std::filesystem::path& certificate,
                           const std::filesystem::path& key, bool replace) {
    if (!replace)
        for (const auto& file : {certificate, key})
            if (std::filesystem::exists(file))
                throw std::runtime_error(
                    fmt::format("{} exists already; --force replaces it", file.string()));
    // An empty parent path means the current directory; an existing directory is not an error.
    std::filesystem::create_directories(
        certificate.parent_path().empty() ? std::filesystem::path(".") : certificate.parent_path());
    {
        const auto out = createFile(key, replace, 0600);
        if (PEM_write_bio_PKCS8PrivateKey(out.get(), made.key.get(), nullptr, nullptr, 0, nullptr,
                                          nullptr) != 1 ||
            BIO_flush(out.get()) != 1)
            fail("cannot write " + key.string());
    }
    const auto out = createFile(certificate, replace, 0644);
    if (PEM_write_bio_X509(out.get(), made.certificate.get()) != 1 || BIO_flush(out.get()) != 1)
        fail("cannot write " + certificate.string());
}

int runCertificate(int argc, const char* const* argv) {
    CertificateOptions options;
    if (auto status = parse(argc, argv, options)) return *status;
    const bool color = useColor(stderr);
    // The automatically found names come first, then the --host entries in the order given; these
    // are not checked against each other for duplicates.
    CertificateRequest request{options.applicationUri, options.commonName, options.keyBits,
                               options.days, thisHostsNames()};
    for (const auto& host : options.hosts) {
        in6_addr ignored;
        const bool address = ::inet_pton(AF_INET, host.c_str(), &ignored) == 1 ||
                             ::inet_pton(AF_INET6, host.c_str(), &ignored) == 1;
        request.hostNames.push_back((address ? "IP:" : "DNS:") + host);
    }
    const std::filesystem::path directory(options.directory);
    const auto certificateFile = directory / (options.name + ".pem");
    const auto keyFile = directory / (options.name + ".key");
    try {
        const MadeCertificate made = makeCertificate(request);
        writeCertificateFiles(made, certificateFile, keyFile, options.replace);
        const ssl::CertificateSummary summary = ssl::summarize(*made.certificate);
        // Rebuilt in the same order as in makeCertificate, so the printed list matches the
        // certificate.
        std::vector<std::string> alternativeNames{"URI:" + request.applicationUri};
        alternativeNames.insert(alternativeNames.end(), request.hostNames.begin(),
                                request.hostNames.end());
        // Positional {} and named fields are mixed in one format; {{ and }} print literal braces
        // around the clientCertificate object.
        std::fputs(
            fmt::format(
                "wrote {} (the certificate) and {} (its private key, readable by you only)\n"
                "  subject            {}\n"
                "  alternative names  {}\n"
                "  SHA-1 thumbprint   {}\n"
                "  valid              from {} to {}\n"
                "  key                RSA {} bits\n"
                "A connection uses it with these keys (its files are looked for in the "
                "certificates folder beside the model, then beside the model):\n"
                "  \"{applicationURI}\": \"{}\",\n"
                "  \"{clientCertificate}\": {{ \"{certificate}\": \"{}\", \"{privateKey}\": \"{}\" "
                "}}\n"
                "A server accepts it once it trusts it: give the server's administrator {} "
                "(never the key) to add to the server's trusted certificates, and the thumbprint "
                "to compare.\n",
                certificateFile.string(), keyFile.string(), summary.subject,
                joined(alternativeNames), summary.thumbprint, summary.validFrom, summary.validUntil,
                options.keyBits, options.applicationUri, certificateFile.filename().string(),
                keyFile.filename().string(), certificateFile.string(),
                fmt::arg("applicationURI", config::kApplicationUri),
                fmt::arg("clientCertificate", config::kClientCertificate),
                fmt::arg("certificate", config::kCertificate),
                fmt::arg("privateKey", config::kPrivateKey))
                .c_str(),
            stdout);
    } catch (const std::exception& e) {
        reportError(stderr, e.what(), color);
        return kExitModelError;
    }
    // The summary counts as written only once stdout flushes without error.
    return std::fflush(stdout) == 0 ? kExitOk : kExitModelError;
}

} // namespace corvane::host
