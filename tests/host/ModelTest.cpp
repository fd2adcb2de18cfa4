/*
 * Tests Model, which reads a JSON list of elements, asks registered skills to create them, names
 * each entry by its slash-separated path and drives the element lifecycle. A test skill registers
 * Parent and Child classes. Its elements write every lifecycle step and their destruction to a
 * shared journal, which tests compare with the expected order. Parents accept configured Child
 * children, create synthetic ones while loading and report a reconnect task. Configuration errors
 * must be thrown as decoder exceptions located at the offending text.
 */
#include "corvane/host/Model.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvane/config/Context.h"
#include "corvane/config/Errors.h"

namespace corvane::host {
namespace {

namespace decoder = utils::json::decoder;
using utils::core::Uuid;

// Everything the test skill's objects do, in order.
std::vector<std::string>& journal() {
    // A function-local static gives all tests one journal, which they clear before recording.
    static std::vector<std::string> entries;
    return entries;
}

class TestClass : public skill::Element::Class {
public:
    explicit TestClass(std::string_view name) : name_(name) {}
    std::string_view name() const override { return name_; }
    // Both element classes report the same Uuid, so the code here tells them apart by address.
    Uuid uuid() const override { return Uuid::parse("11111111-2222-3333-4444-555555555555"); }
    std::string_view description() const override { return "test element"; }

private:
    // name_ only views the text passed in, so that text must outlive the class; the string
    // literals used here do.
    std::string_view name_;
};

const TestClass kParent("Parent");
const TestClass kChild("Child");

class TestTask : public process::Task {};

// A parent takes configured children and makes {"synthetic": n} children of its own while it
// loads; {"fail": "text"} makes its load throw a plain exception.
class TestElement : public skill::Element, public skill::EnableSharedFromThis<TestElement> {
public:
    // parent_ decides whether the element accepts Child children and reports a task.
    explicit TestElement(bool parent) : parent_(parent) {}
    ~TestElement() override { journal().push_back("~" + primaryKey()); }

    std::shared_ptr<Element> createChildElement(const Class& c,
                                                skill::ElementFactory& factory) override {
        // For any other class, or for a child element, it returns nullptr; the error test expects
        // this to be reported as "cannot have a ... child".
        if (!parent_ || &c != &kChild) return nullptr;
        return factory.make<TestElement>(false);
    }
    bool forEachTask(const model::ForEachTaskFunction& visitor) override {
        // Only parents visit their task, once and under kReconnect, and the visitor's result is
        // returned.
        return parent_ && visitor(process::Task::kReconnect, task_);
    }
    void load(decoder::Object& config, config::Context& context) override {
        for (decoder::Member& m : config) {
            if (m.name.text == "synthetic") {
                // n children named "Element 0" to "Element n-1" are created, each TestElement
                // constructed in storage sized from sizeof and alignof.
                const int n = std::stoi(std::string(m.value.parseNumberString()));
                for (int i = 0; i < n; ++i)
                    context
                        .createSyntheticChild(kChild, "Element " + std::to_string(i),
                                              sizeof(TestElement), alignof(TestElement))
                        .construct<TestElement>(false);
            } else if (m.name.text == "fail") {
                // A plain exception, which the model must still report with a location, as the
                // error and file tests check.
                throw std::runtime_error(m.value.asString());
            } else {
                // Any other member is rejected as an unknown parameter.
                config::throwUnknownParameterError(m.name);
            }
        }
    }
    void realize() override { step("realize"); }
    void postRealize() override { step("postRealize"); }
    void prepare() override { step("prepare"); }
    void postPrepare() override { step("postPrepare"); }
    void preCleanup() override { step("preCleanup"); }
    void cleanup() override { step("cleanup"); }

private:
    // Each step is logged as its name and the element's path, for example "realize a/Element 0".
    void step(const char* name) { journal().push_back(std::string(name) + " " + primaryKey()); }
    bool parent_;
    std::shared_ptr<process::Task> task_ = std::make_shared<TestTask>();
};

class TestSkill : public skill::Skill {
public:
    // The skill logs its construction and destruction, so the journal shows whether it outlives
    // the elements.
    TestSkill() { journal().push_back("skill"); }
    ~TestSkill() override { journal().push_back("~skill"); }
    std::shared_ptr<skill::Element> createElement(const skill::Element::Class& c,
                                                  skill::ElementFactory& factory) override {
        // Only Parent can be created at top level; asking for Child there gives the "cannot
        // create" error.
        if (&c != &kParent) return nullptr;
        return factory.make<TestElement>(true);
    }
};

class TestSkillClass : public skill::Skill::Class {
public:
    std::string_view name() const override { return "TestSkill"; }
    Uuid uuid() const override { return Uuid::parse("aaaaaaaa-2222-3333-4444-555555555555"); }
    void forEachElementClass(
        const std::function<void(const skill::Element::Class&)>& callback) const override {
        callback(kParent);
        callback(kChild);
    }
    std::unique_ptr<skill::Skill> createSkill() const override {
        return std::make_unique<TestSkill>();
    }
};

// Registered during static initialisation, as a plug-in library's skill class is.
const TestSkillClass kTestSkillClass;

// a gets two synthetic children from its config, and b gets two configured ones, x and y.
const char* const kModel = R"({"elements": [
  {"name": "a", "skill": "TestSkill", "class": "Parent", "config": {"synthetic": 2}},
  {"name": "b", "skill": "TestSkill", "class": "Parent",
   "children": [{"name": "x", "class": "Child"}, {"name": "y", "class": "Child"}]}
]})";

TEST(ModelTest, NamesEveryEntryByItsPath) {
    // The registry already finds the class by name before any model is read.
    EXPECT_EQ(skill::Registry::instance().find("TestSkill"), &kTestSkillClass);
    auto model = Model::fromString(kModel);
    struct Expected {
        const char* path;
        const char* name;
        const skill::Element::Class* elementClass;
        const char* parent;
        bool synthetic;
    };
    // Entries come depth first, with each parent followed by its children in creation order, and
    // each path joins parent and child names with '/'.
    const Expected expected[] = {
        {"a", "a", &kParent, nullptr, false},
        {"a/Element 0", "Element 0", &kChild, "a", true},
        {"a/Element 1", "Element 1", &kChild, "a", true},
        {"b", "b", &kParent, nullptr, false},
        {"b/x", "x", &kChild, "b", false},
        {"b/y", "y", &kChild, "b", false},
    };
    ASSERT_EQ(model->entries().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const Model::Entry& entry = *model->entries()[i];
        const Expected& e = expected[i];
        EXPECT_EQ(entry.path, e.path);
        EXPECT_EQ(entry.name, e.name) << e.path;
        EXPECT_EQ(entry.elementClass, e.elementClass) << e.path;
        EXPECT_EQ(entry.synthetic, e.synthetic) << e.path;
        // An element's primaryKey is the same as its entry's path.
        EXPECT_EQ(entry.element->primaryKey(), e.path);
        EXPECT_EQ(entry.parent ? entry.parent->path : "", e.parent ? e.parent : "") << e.path;
        EXPECT_EQ(model->find(e.path), &entry);
    }
    const auto childPaths = [&](const char* path) {
        std::vector<std::string> paths;
        for (const Model::Entry* c : model->find(path)->children) paths.push_back(c->path);
        return paths;
    };
    EXPECT_EQ(childPaths("a"), (std::vector<std::string>{"a/Element 0", "a/Element 1"}));
    EXPECT_EQ(childPaths("b"), (std::vector<std::string>{"b/x", "b/y"}));
    EXPECT_EQ(model->find("nowhere"), nullptr);

    // Only the two parents report a reconnect task, and they come in model order.
    const auto tasks = model->tasks(process::Task::kReconnect);
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].first->path, "a");
    EXPECT_EQ(tasks[1].first->path, "b");
}

TEST(ModelTest, RunsTheLifecycleInOrderAndReleasesParentsFirst) {
    auto model = Model::fromString(R"({"elements": [
        {"name": "a", "skill": "TestSkill", "class": "Parent", "config": {"synthetic": 1}},
        {"name": "b", "skill": "TestSkill", "class": "Parent",
         "children": [{"name": "x", "class": "Child"}]}]})");
    // Clearing the journal after fromString leaves out the "skill" entry logged while the model
    // was read.
    journal().clear();
    model->realize();
    model->prepare();
    model->teardown();
    model->teardown(); // a second teardown, and the destructor, find nothing left to do
    model.reset();
    // Each phase runs over all entries before the next starts: setup phases go in model order,
    // cleanup phases in reverse with children first, and destruction releases parents first and
    // the skill last.
    const std::vector<std::string> expected{"realize a",
                                            "realize a/Element 0",
                                            "realize b",
                                            "realize b/x",
                                            "postRealize a",
                                            "postRealize a/Element 0",
                                            "postRealize b",
                                            "postRealize b/x",
                                            "prepare a",
                                            "prepare a/Element 0",
                                            "prepare b",
                                            "prepare b/x",
                                            "postPrepare a",
                                            "postPrepare a/Element 0",
                                            "postPrepare b",
                                            "postPrepare b/x",
                                            "preCleanup b/x",
                                            "preCleanup b",
                                            "preCleanup a/Element 0",
                                            "preCleanup a",
                                            "cleanup b/x",
                                            "cleanup b",
                                            "cleanup a/Element 0",
                                            "cleanup a",
                                            "~a",
                                            "~a/Element 0",
                                            "~b",
                                            "~b/x",
                                            "~skill"};
    EXPECT_EQ(journal(), expected);
}

TEST(ModelTest, LocatesEveryConfigurationError) {
    // top builds one Parent element named a with extra members, and child adds a Child named c
    // inside it.
    const auto top = [](const std::string& members) {
        return R"({"elements": [{"name": "a", "skill": "TestSkill", "class": "Parent")" + members +
               "}]}";
    };
    const auto child = [&](const std::string& members) {
        return top(R"(, "children": [{"name": "c", "class": "Child")" + members + "}]");
    };
    const struct {
        std::string text;
        std::string message;
        std::string at; // the error stands at the first occurrence of this text
    } cases[] = {
        {R"({"elements": [], "extra": 1})", "unknown parameter \"extra\"", "\"extra\""},
        {top(R"(, "colour": 1)"), "unknown parameter \"colour\"", "\"colour\""},
        {R"({"elements": [{"skill": "TestSkill", "class": "Parent"}]})", "missing \"name\"",
         "{\"skill\""},
        {R"({"elements": [{"name": "a/b", "skill": "TestSkill", "class": "Parent"}]})",
         "element name \"a/b\" must not contain '/'", "\"a/b\""},
        {R"({"elements": [{"name": "a", "class": "Parent"}]})", "missing \"skill\"", "{\"name\""},
        {R"({"elements": [{"name": "a", "skill": "NoSkill", "class": "Parent"}]})",
         "unknown skill \"NoSkill\"", "\"NoSkill\""},
        {R"({"elements": [{"name": "a", "skill": "TestSkill", "class": "Pump"}]})",
         "unknown element class \"Pump\" in skill \"TestSkill\"", "\"Pump\""},
        {R"({"elements": [{"name": "a", "skill": "TestSkill", "class": "Child"}]})",
         "skill \"TestSkill\" cannot create a \"Child\" element here", "\"Child\""},
        {R"({"elements": [{"name": "a", "skill": "TestSkill", "class": "Parent"}, )"
         R"({"name": "a", "skill": "TestSkill", "class": "Parent", "config": {}}]})",
         "duplicate element name \"a\"", R"("a", "skill": "TestSkill", "class": "Parent", "c)"},
        {child(R"(}, {"name": "c", "class": "Child")"), "duplicate element name \"c\"",
         R"("c", "class": "Child"}])"},
        {top(R"(, "config": {"speed": 1})"), "unknown parameter \"speed\"", "\"speed\""},
        {top(R"(, "config": {"fail": "broken"})"), "broken", "{\"fail\""},
        {top(R"(, "config": [])"), "expected a object but found a array", "[]"},
        {child(R"(, "children": [{"name": "d", "class": "Child"}])"),
         "\"a/c\" cannot have a \"Child\" child", "\"Child\"}]}]"},
        {"{\"elements\": [", "Invalid value.", ""}, // truncated: blamed at the end
    };
    for (const auto& c : cases) {
        std::string message = "nothing thrown";
        std::size_t column = 0;
        try {
            // A file name is passed, but only line and column are checked here.
            Model::fromString(c.text, "m.json");
        } catch (const decoder::Exception& e) {
            message = e.what();
            column = e.location().column;
            EXPECT_EQ(e.location().line, 1u) << c.text;
        }
        EXPECT_EQ(message, c.message) << c.text;
        // Columns are 1-based: the index of the first occurrence of at plus 1, or one past the end
        // of the text when at is empty. The duplicate-a case adds the following config member to
        // at, so it matches only the second a.
        EXPECT_EQ(column, c.at.empty() ? c.text.size() + 1 : c.text.find(c.at) + 1) << c.text;
    }
}

TEST(ModelTest, ReadsModelFiles) {
    // The process id keeps concurrent test runs from sharing one file.
    const auto file = std::filesystem::temp_directory_path() /
                      ("model-test-" + std::to_string(::getpid()) + ".json");
    std::ofstream(file) << R"({"elements": [
  {"name": "a", "skill": "TestSkill", "class": "Parent", "config": {"fail": "broken"}}]})";
    try {
        Model::fromFile(file);
        ADD_FAILURE() << "nothing thrown";
    } catch (const decoder::Exception& e) {
        EXPECT_EQ(e.location().toString(), file.string() + ":2:68");
        // The decoder exception keeps the runtime_error thrown by load as its inner exception.
        EXPECT_THROW(std::rethrow_exception(e.inner()), std::runtime_error);
    }
    std::filesystem::remove(file);
    // Once the file is removed, reading it throws a runtime_error.
    EXPECT_THROW(Model::fromFile(file), std::runtime_error);
}

} // namespace
} // namespace corvane::host
