/*
 * Renders a certificate's subject, SHA-1 thumbprint and validity dates as text, and turns a
 * concatenated DER chain into PEM, both through memory BIOs read back by text. Each public
 * function brackets its OpenSSL calls with an error mark, so any errors they queue are dropped
 * before it returns.
 */
#include "ssl/CertificateSummary.h"

#include <ctime>

#include <fmt/format.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace corvane::plugins::opcUaClient::ssl {

namespace {

// Memory BIO data has no terminator, so the reported length bounds the copy; a failed or empty
// read gives an empty string.
std::string text(BIO& bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(&bio, &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

std::string subjectOf(X509& certificate) {
    const Bio bio(BIO_new(BIO_s_mem()));
    // RFC 2253 order and escaping, with ", " between the parts.
    constexpr unsigned long kFlags = (XN_FLAG_RFC2253 & ~XN_FLAG_SEP_MASK) | XN_FLAG_SEP_CPLUS_SPC;
    if (!bio || X509_NAME_print_ex(bio.get(), X509_get_subject_name(&certificate), 0, kFlags) < 0)
        return "?";
    return text(*bio);
}

std::string timeOf(const ASN1_TIME* time) {
    std::tm tm{};
    // A missing or unparsable time shows as "?", as a failed subject does.
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return "?";
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

} // namespace

CertificateSummary summarize(X509& certificate) {
    ERR_set_mark();
    CertificateSummary summary;
    summary.subject = subjectOf(certificate);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest leaves the thumbprint empty.
    if (X509_digest(&certificate, EVP_sha1(), digest, &length) == 1)
        for (unsigned int i = 0; i < length; ++i)
            summary.thumbprint += fmt::format("{:02X}", digest[i]);
    summary.validFrom = timeOf(X509_get0_notBefore(&certificate));
    summary.validUntil = timeOf(X509_get0_notAfter(&certificate));
    ERR_pop_to_mark();
    return summary;
}

std::string pemOf(std::span<const unsigned char> chain) {
    ERR_set_mark();
    const Bio bio(BIO_new(BIO_s_mem()));
    bool complete = static_cast<bool>(bio);
    const unsigned char* p = chain.data();
    const unsigned char* const end = p + chain.size();
    while (complete && p < end) {
        // d2i_X509 advances p past each encoding it parses, so the loop walks the chain; trailing
        // bytes that do not parse mark it incomplete.
        const Certificate certificate(d2i_X509(nullptr, &p, end - p));
        complete = certificate && PEM_write_bio_X509(bio.get(), certificate.get()) == 1;
    }
    ERR_pop_to_mark();
    // An empty chain never enters the loop, so it is excluded here to give empty text.
    return complete && !chain.empty() ? text(*bio) : std::string();
}

} // namespace corvane::plugins::opcUaClient::ssl
