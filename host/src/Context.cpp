/*
 * Holds what loading needs besides the JSON itself. The model file's location is the base for
 * resolving relative external config names. A sink receives elements built in synthetic-child
 * storage. createSyntheticChild allocates aligned raw storage, and its adopt call hands the
 * finished element to the sink together with its class and name.
 */
#include "corvane/config/Context.h"

#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

namespace corvane::config {

namespace {

// Any error during the check counts as the file not existing.
bool fileExists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

} // namespace

Context::SyntheticChild::SyntheticChild(std::size_t size, std::size_t alignment, Adopt adopt)
    : size_(size), alignment_(alignment == 0 ? alignof(std::max_align_t) : alignment),
      adopt_(std::move(adopt)) {
    storage_ = ::operator new(size_, std::align_val_t(alignment_));
}

Context::SyntheticChild::SyntheticChild(SyntheticChild&& o) noexcept
    : storage_(std::exchange(o.storage_, nullptr)), size_(o.size_), alignment_(o.alignment_),
      adopt_(std::move(o.adopt_)) {}

Context::SyntheticChild::~SyntheticChild() {
    // Still here only when no element was constructed in it.
    if (storage_) ::operator delete(storage_, std::align_val_t(alignment_));
}

void Context::SyntheticChild::adopt(std::shared_ptr<skill::Element> element) {
    if (adopt_) adopt_(std::move(element));
}

Context::Context(std::filesystem::path modelFile, ChildSink sink)
    : modelFile_(std::move(modelFile)), sink_(std::move(sink)) {}

std::filesystem::path Context::baseDirectory() const {
    std::filesystem::path base = modelFile_.parent_path();
    // A model file given without a directory, for example "model.json", resolves against ".".
    return base.empty() ? std::filesystem::path(".") : base;
}

std::optional<std::filesystem::path>
Context::findExternalConfig(const ExternalConfigPath& path, std::string_view /*description*/,
                            std::string_view descriptionFormat,
                            const LookupOptions& options) const {
    const std::string& name = path.value.asString();
    // An empty name is not looked up and gives nothing rather than an error.
    if (name.empty()) return std::nullopt;
    const std::filesystem::path file(name);
    if (file.is_absolute()) {
        if (fileExists(file)) return file;
    } else {
        const std::filesystem::path base = baseDirectory();
        // Example: with model "plant/model.json", subdirectory "certs" and name "a.pem", this
        // tries plant/certs/a.pem and then plant/a.pem.
        if (!options.subdirectory.empty()) {
            auto candidate = base / options.subdirectory / file;
            if (fileExists(candidate)) return candidate;
        }
        auto candidate = base / file;
        if (fileExists(candidate)) return candidate;
    }
    utils::json::decoder::throwAt(
        path.value.location(),
        std::runtime_error(fmt::format(fmt::runtime(descriptionFormat), name) + " not found"));
}

Context::SyntheticChild Context::createSyntheticChild(const skill::Element::Class& elementClass,
                                                      std::string name, std::size_t size,
                                                      std::size_t alignment) {
    return SyntheticChild(size, alignment,
                          [sink = sink_, &elementClass,
                           name = std::move(name)](std::shared_ptr<skill::Element> element) {
                              if (sink) sink(elementClass, name, std::move(element));
                          });
}

} // namespace corvane::config
