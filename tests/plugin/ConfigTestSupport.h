#pragma once

// Helpers for the configuration tests: parse a snippet, run a load, and compare the error it
// ended with; a folder for the files that a snippet names.

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "corvane/config/Context.h"
#include "corvane/skill/Element.h"
#include "corvane/utils/json/Decoder.h"

namespace corvane::plugins::opcUaClient::testing {

namespace decoder = utils::json::decoder;

// A snippet parsed as "test.json"; owns the document that its object lives in.
class Snippet {
public:
    explicit Snippet(std::string_view text)
        : document_(decoder::Document::parse(text, "test.json")) {}

    decoder::Object& object() { return document_.root().asObject(); }
    // The value of the first member of that name (it must exist).
    decoder::Value& member(std::string_view name) {
        decoder::Value* value = object().find(name);
        if (!value) throw std::logic_error("snippet has no member " + std::string(name));
        return *value;
    }

private:
    decoder::Document document_;
};

// Why and where a load stopped. A plain exception (no place in the file) has line 0.
struct LoadError {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;
};

// Runs `load`; the error it ended with, or nothing when it returned.
template <class Load>
std::optional<LoadError> loadError(Load&& load) {
    try {
        std::forward<Load>(load)();
    } catch (const decoder::Exception& e) {
        return LoadError{e.what(), e.location().line, e.location().column};
    } catch (const std::exception& e) {
        return LoadError{e.what(), 0, 0};
    }
    return std::nullopt;
}

// The error that one of the decoder's own throwing functions raises, for the errors whose
// wording and place are the host's (range and type errors).
template <class Raise>
LoadError decoderError(Raise&& raise) {
    auto error = loadError(std::forward<Raise>(raise));
    if (!error) throw std::logic_error("the decoder raised nothing");
    return *error;
}

inline void expectError(const std::optional<LoadError>& actual, std::string_view message,
                        std::size_t line, std::size_t column) {
    ASSERT_TRUE(actual.has_value()) << "load succeeded; expected \"" << message << "\"";
    EXPECT_EQ(actual->message, message);
    EXPECT_EQ(actual->line, line) << actual->message;
    EXPECT_EQ(actual->column, column) << actual->message;
}

inline void expectError(const std::optional<LoadError>& actual, const LoadError& expected) {
    expectError(actual, expected.message, expected.line, expected.column);
}

// Reads an attribute of an element through a fresh read handle.
template <class T>
T readAttribute(skill::Element& element, const model::Attribute& attribute) {
    const auto handle = element.makeReadHandle(attribute);
    T value{};
    EXPECT_TRUE(handle && handle->read(value)) << attribute.name;
    return value;
}

// A fresh folder under the system's temporary folder, removed with this object. A context made
// here has its model file in it, so file names in snippets are looked up in this folder.
class ModelFolder {
public:
    ModelFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "opcua-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        path_ = pattern;
    }
    ~ModelFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ModelFolder(const ModelFolder&) = delete;
    ModelFolder& operator=(const ModelFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

    std::filesystem::path write(const std::filesystem::path& name,
                                std::string_view content = "placeholder\n") const {
        const auto file = path_ / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

    config::Context context(config::Context::ChildSink sink = {}) const {
        return config::Context(path_ / "model.json", std::move(sink));
    }

private:
    std::filesystem::path path_;
};

} // namespace corvane::plugins::opcUaClient::testing
