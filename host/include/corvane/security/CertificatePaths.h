#pragma once

#include <filesystem>
#include <string_view>

#include "corvane/config/Context.h"
#include "corvane/utils/json/Decoder.h"

namespace corvane::security {

// A certificate file and its private-key file, named in a model as
// {"certificate": "<file>", "privateKey": "<file>"} and found like other external files.
class CertificatePaths {
public:
    // Throws located errors for a value that is not such an object, a missing or unknown member,
    // or a file that is not there.
    void load(const utils::json::decoder::Value& value, const config::Context& context);

    bool empty() const noexcept { return certificate_.empty() && privateKey_.empty(); }
    const std::filesystem::path& certificatePath() const noexcept { return certificate_; }
    const std::filesystem::path& privateKeyPath() const noexcept { return privateKey_; }

    // Where certificate files are looked for first, below the model's folder.
    static std::string_view certificateSubdirectory() noexcept { return "certificates"; }

private:
    std::filesystem::path certificate_;
    std::filesystem::path privateKey_;
};

} // namespace corvane::security
