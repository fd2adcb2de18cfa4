/*
 * Turns a server chain refused by the connection's check into a summary of its leaf certificate
 * plus PEM text, and can store that PEM once under a rejected folder named by thumbprint. keep
 * writes the file through writeOnce, then builds a single warning line that ends with advice
 * chosen from the refusal status. A failed write does not suppress the warning; the line says
 * instead why no copy exists. Instances only come from of(), which refuses chains that yield no
 * certificate or no PEM.
 */
#include "connection/RefusedCertificate.h"

#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <unistd.h>

#include "ssl/Inspection.h"

namespace corvane::plugins::opcUaClient {

namespace {

// Written beside and renamed into place, so that a reader never finds half a file.
void writeOnce(const std::filesystem::path& file, const std::string& text) {
    // An existing file is left untouched, so the same certificate refused again writes nothing
    // new.
    if (std::filesystem::exists(file)) return;
    std::filesystem::create_directories(file.parent_path());
    // The hidden temporary name carries the process id so that two processes do not write the same
    // part file. For example, "ab12.pem" is first written as ".ab12.pem.4711".
    const std::filesystem::path part =
        file.parent_path() / fmt::format(".{}.{}", file.filename().string(), ::getpid());
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing before the check makes a failure to flush the buffer count as a failed write.
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(part, ignored);
            throw std::system_error(std::make_error_code(std::errc::io_error),
                                    "cannot write " + part.string());
        }
    }
    // The part file sits in the same directory, so renaming it swaps in the complete file in one
    // step; a failure throws std::filesystem::error, which keep catches.
    std::filesystem::rename(part, file);
}

} // namespace

std::optional<RefusedCertificate> RefusedCertificate::of(std::span<const unsigned char> chain,
                                                         UA_StatusCode status) {
    // Both are needed: the leaf for the summary and the PEM text for the kept file.
    const ssl::Certificate leaf = ssl::firstCertificate(chain);
    std::string pem = ssl::pemOf(chain);
    if (!leaf || pem.empty()) return std::nullopt;
    return RefusedCertificate(ssl::summarize(*leaf), std::move(pem), status);
}

// Trusting the copy helps only where nobody vouched for the certificate; a revoked or expired one
// must not be pinned around.
std::string RefusedCertificate::advice(const std::filesystem::path& certificates) const {
    // Each case matches one refusal status; any other status, such as an untrusted certificate,
    // gets the instructions for trusting the copy.
    switch (status_) {
    case UA_STATUSCODE_BADCERTIFICATEREVOKED:
        return "Its issuer revoked it: do not trust it; the server needs a new certificate";
    case UA_STATUSCODE_BADCERTIFICATEREVOCATIONUNKNOWN:
        return "Put the current revocation list of its issuer into the trust folder";
    case UA_STATUSCODE_BADCERTIFICATETIMEINVALID:
        return "It is expired or not yet valid: check this machine's clock, or renew the "
               "server's certificate";
    default:
        return fmt::format("To trust it once its thumbprint is confirmed with the server's "
                           "administrator, move that file to \"{}\" and name it in "
                           "\"serverCertificate\"",
                           certificates.string());
    }
}

std::string RefusedCertificate::keep(const std::filesystem::path& certificates,
                                     std::string_view key, std::string_view endpointUrl) const {
    // Named by thumbprint, so each distinct certificate maps to one file.
    const std::filesystem::path file = certificates / "rejected" / (summary_.thumbprint + ".pem");
    std::string kept;
    // Writing may fail in several ways (directory creation, stream, rename); each one becomes the
    // tail of the same warning line.
    try {
        writeOnce(file, pem_);
        kept = fmt::format("a copy is in \"{}\". {}", file.string(), advice(certificates));
    } catch (const std::exception& e) {
        kept = fmt::format("no copy could be kept in \"{}\": {}", file.string(), e.what());
    }
    // UA_StatusCode_name supplies the symbolic name of the refusal status for the message.
    return fmt::format("OPC UA client \"{}\" refused the certificate of the server at {} ({}): "
                       "subject \"{}\", SHA-1 thumbprint {}, valid from {} to {}; {}",
                       key, endpointUrl, UA_StatusCode_name(status_), summary_.subject,
                       summary_.thumbprint, summary_.validFrom, summary_.validUntil, kept);
}

} // namespace corvane::plugins::opcUaClient
