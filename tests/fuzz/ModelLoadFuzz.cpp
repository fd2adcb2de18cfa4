// libFuzzer target: arbitrary bytes as a model document, loaded by a connection, a node and an
// array node. Configuration errors are expected and ignored; the sanitizers report the rest
// (crashes, leaks, undefined behaviour, out-of-bounds reads).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "node/ArrayNode.h"
#include "base/ConfigParsing.h"
#include "connection/Connection.h"
#include "base/ElementClasses.h"
#include "node/Node.h"
#include "corvane/config/Context.h"
#include "corvane/skill/Element.h"
#include "corvane/utils/json/Decoder.h"

namespace {

namespace decoder = corvane::utils::json::decoder;
using namespace corvane::plugins::opcUaClient;

// An array node makes one element per entry while it loads; a huge "arraySize" would only
// measure the allocator, so such inputs skip the array node.
constexpr std::uint64_t kMaxArraySize = 4096;

bool arraySizeIsSmall(const decoder::Object& object) {
    for (const auto& member : object) {
        if (member.name.text != "arraySize") continue;
        try {
            if (readLeadingDigits<std::uint64_t>(member.value) > kMaxArraySize) return false;
        } catch (const std::exception&) {
            // The load reports this one itself.
        }
    }
    return true;
}

template <class Load>
void ignoringConfigurationErrors(Load&& load) {
    try {
        load();
    } catch (const std::exception&) {}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    decoder::Document document;
    try {
        document = decoder::Document::parse(text, "fuzz.json");
    } catch (const std::exception&) {
        return 0;
    }
    if (document.root().type() != decoder::Type::kObject) return 0;
    decoder::Object& object = document.root().asObject();

    // File names resolve below a folder that does not exist, so nothing on disk is found.
    corvane::config::Context context("/nonexistent/corvane-fuzz/model.json");
    corvane::skill::ElementFactory factory;
    const auto connection = factory.make<Connection>();
    ignoringConfigurationErrors([&] { connection->load(object, context); });

    const auto node = connection->createChildElement(nodeClass(), factory);
    ignoringConfigurationErrors([&] { node->load(object, context); });

    if (arraySizeIsSmall(object)) {
        const auto array = connection->createChildElement(arrayNodeClass(), factory);
        ignoringConfigurationErrors([&] {
            array->load(object, context);
            array->realize();
        });
    }
    return 0;
}
