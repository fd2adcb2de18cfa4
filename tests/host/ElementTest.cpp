/*
 * Tests the base Element's defaults and lookup helpers. Publishing overrides the three forEach
 * visitors, and the resolve methods must find its attributes, events and tasks through them by
 * name or UUID. They return nullopt or nullptr for anything not visited. Plain keeps every
 * default, and Point shows that a DataPoint reports its own category and returns itself from
 * doAsDataPoint. Loading an empty object succeeds, while any member is refused as an unknown
 * parameter, both for an element and for a skill.
 */
#include "corvane/skill/Element.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "corvane/config/Context.h"
#include "corvane/skill/Skill.h"
#include "corvane/utils/json/Decoder.h"

namespace corvane::skill {
namespace {

namespace decoder = utils::json::decoder;
using model::Attribute;
using utils::core::Uuid;

// Publishes two attributes, one event and one task; everything else is the host's default.
class Publishing : public Element {
public:
    // The visits are chained with ||: a visitor returning true stops the walk, skips the rest, and
    // makes the method return true.
    bool forEachAttribute(const model::ForEachAttributeFunction& visitor) override {
        return visitor(Attribute::kQuality) || visitor(Attribute::kDeviceState);
    }
    bool forEachEvent(const model::ForEachEventFunction& visitor) override {
        return visitor(process::Event::kChanged, changed);
    }
    bool forEachTask(const model::ForEachTaskFunction& visitor) override {
        return visitor(process::Task::kReconnect, reconnect);
    }
    // These are held as shared pointers so the resolve results can be compared by identity with
    // these exact objects.
    std::shared_ptr<process::Event> changed = std::make_shared<process::Event>();
    std::shared_ptr<process::Task> reconnect = std::make_shared<process::Task>();
};

TEST(ElementTest, ResolvesWhatItPublishesByNameAndUuid) {
    Publishing element;
    EXPECT_EQ(element.resolveAttributeByName("deviceState"), Attribute::kDeviceState);
    EXPECT_EQ(element.resolveAttributeByUuid(Attribute::kQuality.uuid), Attribute::kQuality);
    EXPECT_EQ(element.resolveAttributeByName("value"), std::nullopt);
    EXPECT_EQ(element.resolveAttributeByUuid(Uuid()), std::nullopt);
    EXPECT_EQ(element.resolveEventByName("changed"), element.changed);
    EXPECT_EQ(element.resolveEventByUuid(process::Event::kChanged.uuid), element.changed);
    EXPECT_EQ(element.resolveEventByName("connected"), nullptr);
    EXPECT_EQ(element.resolveTaskByName("reconnect"), element.reconnect);
    EXPECT_EQ(element.resolveTaskByUuid(process::Task::kReconnect.uuid), element.reconnect);
    EXPECT_EQ(element.resolveTaskByUuid(Uuid()), nullptr);
}

class Plain : public Element {};

class Point : public DataPoint {
public:
    const data::DataType& dataType() const override { return data::DataType::kFloatingPoint; }
    utils::core::Flags<io::Direction> directions() const override { return io::Direction::kRead; }
};

TEST(ElementTest, DefaultsPublishNothingAndAcceptNoConfiguration) {
    Plain element;
    ElementFactory factory;
    // An anonymous Element::Class with a nil UUID, made only so createChildElement has an
    // argument; the default creates no child.
    class : public Element::Class {
        std::string_view name() const override { return "X"; }
        Uuid uuid() const override { return {}; }
        std::string_view description() const override { return ""; }
    } someClass;
    EXPECT_EQ(element.createChildElement(someClass, factory), nullptr);
    // The default visits nothing, so even a visitor that would stop is never called and the result
    // is false.
    EXPECT_FALSE(element.forEachAttribute([](const Attribute&) { return true; }));
    EXPECT_FALSE(element.makeReadHandle(Attribute::kValue));
    EXPECT_FALSE(element.makeWriteHandle(Attribute::kValue));
    EXPECT_EQ(element.resolveEventByName("changed"), nullptr);
    EXPECT_EQ(element.category(), ElementCategory::kGeneric);
    EXPECT_FALSE(element.isAttributePending("value"));
    EXPECT_FALSE(element.isEventPending(Uuid()));
    EXPECT_FALSE(element.isMetadataPending());
    EXPECT_EQ(element.doAsDataPoint(), nullptr);
    // On the default element, realize and cleanup only have to return without throwing.
    element.realize();
    element.cleanup();

    Point point;
    EXPECT_EQ(point.category(), ElementCategory::kDataPoint);
    EXPECT_EQ(point.doAsDataPoint(), &point);

    config::Context context;
    auto empty = decoder::Document::parse("{}", "m.json");
    // An empty object loads. In the filled one the first member "a" is refused at column 2, the
    // opening quote of its key, so "b" is never reached.
    element.load(empty.root().asObject(), context);
    auto filled = decoder::Document::parse(R"({"a": 1, "b": 2})", "m.json");
    try {
        element.load(filled.root().asObject(), context);
        FAIL() << "nothing thrown";
    } catch (const decoder::Exception& e) {
        EXPECT_STREQ(e.what(), "unknown parameter \"a\"");
        EXPECT_EQ(e.location().column, 2u);
    }
    // A Skill with a stub createElement: its loadConfig likewise accepts an empty object and
    // throws a decoder Exception for unknown members.
    class : public Skill {
        std::shared_ptr<Element> createElement(const Element::Class&, ElementFactory&) override {
            return nullptr;
        }
    } skill;
    skill.loadConfig(empty.root().asObject(), context);
    EXPECT_THROW(skill.loadConfig(filled.root().asObject(), context), decoder::Exception);
}

} // namespace
} // namespace corvane::skill
