/*
 * Reads a pair of file names, for a certificate and a private key, from a config object. It
 * resolves each name to a file through the context, looking first in the certificate subdirectory.
 */
#include "corvane/security/CertificatePaths.h"

#include <stdexcept>

#include "corvane/config/Errors.h"

namespace corvane::security {

namespace decoder = utils::json::decoder;

void CertificatePaths::load(const decoder::Value& value, const config::Context& context) {
    const decoder::Object& object = value.asObject();
    const decoder::Value* certificate = nullptr;
    const decoder::Value* privateKey = nullptr;
    // A repeated key keeps its first value, and any key other than these two is rejected at its
    // own location.
    for (const decoder::Member& member : object) {
        if (member.name.text == "certificate") {
            if (!certificate) certificate = &member.value;
        } else if (member.name.text == "privateKey") {
            if (!privateKey) privateKey = &member.value;
        } else {
            config::throwUnknownParameterError(member.name);
        }
    }
    if (!certificate)
        decoder::throwAt(object.location(), std::runtime_error("missing \"certificate\""));
    if (!privateKey)
        decoder::throwAt(object.location(), std::runtime_error("missing \"privateKey\""));

    config::Context::LookupOptions options;
    options.subdirectory = certificateSubdirectory();
    auto certificatePath = context.findExternalConfig({*certificate}, "certificate file",
                                                      "certificate file \"{}\"", options);
    auto privateKeyPath = context.findExternalConfig({*privateKey}, "private key file",
                                                     "private key file \"{}\"", options);
    // Both found: only now does the object change.
    certificate_ = certificatePath.value_or(std::filesystem::path());
    // findExternalConfig throws when a named file is missing and returns nothing only for an empty
    // name, which is stored here as an empty path.
    privateKey_ = privateKeyPath.value_or(std::filesystem::path());
}

} // namespace corvane::security
