/*
 * Tests the configuration Context and CertificatePaths: finding files named in a model relative to
 * the model file, passing synthetic child elements to a sink, and loading a certificate and key
 * pair with located errors. Folder gives each test a fresh temporary directory and removes it
 * again. errorOf turns a thrown exception into a message with a line and column, so expected
 * errors can be compared as plain values.
 */
#include "corvane/config/Context.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvane/security/CertificatePaths.h"

namespace corvane::config {
namespace {

namespace fs = std::filesystem;
namespace decoder = utils::json::decoder;

// A temporary folder that holds a model file's neighbours; removed with this object.
class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "context-test-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the new folder's path
        // afterwards; a failure throws before any path is kept.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder");
        path_ = pattern;
    }
    ~Folder() {
        // The error code keeps the destructor from throwing when removal fails.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    // Makes any missing parent folders, writes a one-byte file and returns its full path.
    fs::path write(const fs::path& name) const {
        fs::create_directories((path_ / name).parent_path());
        std::ofstream(path_ / name) << "x";
        return path_ / name;
    }

private:
    fs::path path_;
};

struct Located {
    std::string message;
    std::size_t line = 0, column = 0;
};
// Decoder exceptions give their location. Any other exception gives a prefixed message with line
// and column 0, and a call that throws nothing gives "nothing thrown".
Located errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const decoder::Exception& e) {
        return {e.what(), e.location().line, e.location().column};
    } catch (const std::exception& e) {
        return {std::string("not located: ") + e.what()};
    }
    return {"nothing thrown"};
}

TEST(ContextTest, FindsFilesBesideTheModelSubdirectoryFirst) {
    Folder folder;
    const Context context(folder.path() / "model.json");
    EXPECT_EQ(context.baseDirectory(), folder.path());
    const auto inSub = folder.write("certs/both.pem");
    const auto beside = folder.write("both.pem");
    const auto onlyBeside = folder.write("beside.pem");
    const auto absolute = folder.write("elsewhere/abs.pem");
    Context::LookupOptions options;
    options.subdirectory = "certs";

    const auto find = [&](const std::string& name, const Context::LookupOptions& o) {
        // The name is wrapped in quotes to form a JSON string without escaping, so test names must
        // hold no quote or backslash.
        auto document = decoder::Document::parse("\"" + name + "\"", "m.json");
        return context.findExternalConfig({document.root()}, "file", "file \"{}\"", o);
    };
    // With a subdirectory set, the file in it wins over one of the same name beside the model.
    // Without options the one beside the model is found, and an absolute path is taken as it
    // stands.
    EXPECT_EQ(find("both.pem", options), inSub);
    EXPECT_EQ(find("both.pem", {}), beside);
    EXPECT_EQ(find("beside.pem", options), onlyBeside);
    EXPECT_EQ(find(absolute.string(), options), absolute);
    // An empty name finds nothing and throws nothing.
    EXPECT_EQ(find("", options), std::nullopt);

    const auto missing = errorOf([&] { find("nowhere.pem", options); });
    EXPECT_EQ(missing.message, "file \"nowhere.pem\" not found");
    EXPECT_EQ(missing.line, 1u);
    EXPECT_EQ(missing.column, 1u);
    const auto notString = errorOf([&] {
        auto document = decoder::Document::parse("\n 5", "m.json");
        context.findExternalConfig({document.root()}, "file", "file \"{}\"", options);
    });
    EXPECT_EQ(notString.message, "expected a string but found a number");
    EXPECT_EQ(notString.line, 2u);
}

// An element made in storage that the host gives out.
class Child : public skill::Element, public skill::EnableSharedFromThis<Child> {
public:
    explicit Child(int tag) : tag(tag) {}
    int tag;
};

class ChildClass : public skill::Element::Class {
public:
    std::string_view name() const override { return "Child"; }
    utils::core::Uuid uuid() const override { return {}; }
    std::string_view description() const override { return "child"; }
};

TEST(ContextTest, HandsSyntheticChildrenToTheSink) {
    const ChildClass childClass;
    std::vector<std::string> sunk;
    std::shared_ptr<skill::Element> kept;
    Context context("model.json", [&](const skill::Element::Class& c, std::string name,
                                      std::shared_ptr<skill::Element> element) {
        sunk.push_back(std::string(c.name()) + ":" + name);
        kept = std::move(element);
    });

    auto storage =
        context.createSyntheticChild(childClass, "Element 0", sizeof(Child), alignof(Child));
    ASSERT_NE(storage.storage(), nullptr);
    // construct places the element in the storage from the host and hands it to the sink. The
    // sink's copy and the returned pointer are the same object, and shared_from_this works on it.
    const std::shared_ptr<Child> child = storage.construct<Child>(7);
    EXPECT_EQ(child->tag, 7);
    EXPECT_EQ(child->shared_from_this(), child);
    EXPECT_EQ(kept, child);
    EXPECT_EQ(sunk, std::vector<std::string>{"Child:Element 0"});

    // Storage never used is given back, and storage too small for the element is refused.
    { auto unused = context.createSyntheticChild(childClass, "unused", 64, 16); }
    auto tooSmall = context.createSyntheticChild(childClass, "small", 1, 1);
    EXPECT_THROW(tooSmall.construct<Child>(1), std::bad_alloc);
    // Neither the storage given back unused nor the refused one reached the sink.
    EXPECT_EQ(sunk.size(), 1u);

    Context noSink;
    // Without a sink the element is still built, and its weak self-reference still locks.
    auto alone = noSink.createSyntheticChild(childClass, "alone", sizeof(Child), alignof(Child));
    const auto lone = alone.construct<Child>(3);
    EXPECT_EQ(lone->weak_from_this().lock(), lone);
}

TEST(CertificatePathsTest, LoadsBothFilesOrSaysWhatIsWrong) {
    Folder folder;
    const Context context(folder.path() / "model.json");
    // The certificate is found in the certificates subdirectory and the key beside the model, so
    // the two names are looked up differently.
    const auto certificate = folder.write("certificates/client.pem");
    const auto key = folder.write("client.key");

    const auto load = [&](const std::string& text, security::CertificatePaths& paths) {
        auto document = decoder::Document::parse(text, "m.json");
        paths.load(document.root(), context);
    };
    security::CertificatePaths paths;
    EXPECT_TRUE(paths.empty());
    load(R"({"certificate": "client.pem", "privateKey": "client.key"})", paths);
    EXPECT_EQ(paths.certificatePath(), certificate);
    EXPECT_EQ(paths.privateKeyPath(), key);
    EXPECT_FALSE(paths.empty());

    // Columns point at the offending token, e.g. 17 is where the value "nope.pem" starts after the
    // 16 characters before it, and 59 is where the key "x" starts.
    const struct {
        const char* text;
        Located expected;
    } cases[] = {
        {R"({"certificate": "client.pem", "privateKey": "client.key", "x": 1})",
         {"unknown parameter \"x\"", 1, 59}},
        {R"({"privateKey": "client.key"})", {"missing \"certificate\"", 1, 1}},
        {R"({"certificate": "client.pem"})", {"missing \"privateKey\"", 1, 1}},
        {R"({"certificate": "nope.pem", "privateKey": "client.key"})",
         {"certificate file \"nope.pem\" not found", 1, 17}},
        {R"({"certificate": "client.pem", "privateKey": "nope.key"})",
         {"private key file \"nope.key\" not found", 1, 45}},
        {R"("client.pem")", {"expected a object but found a string", 1, 1}},
    };
    for (const auto& c : cases) {
        security::CertificatePaths failed;
        const auto actual = errorOf([&] { load(c.text, failed); });
        EXPECT_EQ(actual.message, c.expected.message) << c.text;
        EXPECT_EQ(actual.line, c.expected.line) << c.text;
        EXPECT_EQ(actual.column, c.expected.column) << c.text;
        // A failed load leaves the paths empty rather than half filled.
        EXPECT_TRUE(failed.empty()) << c.text;
    }
}

} // namespace
} // namespace corvane::config
