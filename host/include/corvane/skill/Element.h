#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/data/DataType.h"
#include "corvane/data/ReadHandle.h"
#include "corvane/data/WriteHandle.h"
#include "corvane/io/Direction.h"
#include "corvane/model/Attribute.h"
#include "corvane/utils/core/Flags.h"
#include "corvane/utils/core/Uuid.h"

namespace corvane::config {
class Context;
}
namespace corvane::utils::json::decoder {
class Object;
}

namespace corvane::skill {

class DataPoint;
class ElementFactory;

// What kind of thing an element is to the host's model.
enum class ElementCategory : std::uint32_t {
    kGeneric = 0,
    kGroup = 1,
    kDataPoint = 2,
    kDevice = 6,
};

// The shared-ownership link of host elements.
template <class T>
class EnableSharedFromThis : public std::enable_shared_from_this<T> {};

// One object of the host's model, made by a skill from a class that the skill offers.
class Element {
public:
    class Class {
    public:
        virtual ~Class() = default;
        virtual std::string_view name() const = 0;
        virtual utils::core::Uuid uuid() const = 0;
        virtual std::string_view description() const = 0;
    };

    Element() = default;
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;
    virtual ~Element() = default;

    // Defaults: no children, nothing published, handles refused, names resolved by walking the
    // published definitions, nothing pending, a load that accepts no member, lifecycle steps that
    // do nothing.
    virtual std::shared_ptr<Element> createChildElement(const Class& elementClass,
                                                        ElementFactory& factory);
    virtual bool forEachAttribute(const model::ForEachAttributeFunction& visitor);
    virtual bool forEachEvent(const model::ForEachEventFunction& visitor);
    virtual bool forEachTask(const model::ForEachTaskFunction& visitor);
    virtual std::optional<data::ReadHandle> makeReadHandle(const model::Attribute& attribute);
    virtual std::optional<data::WriteHandle> makeWriteHandle(const model::Attribute& attribute);
    virtual std::optional<model::Attribute> resolveAttributeByName(std::string_view name);
    virtual std::optional<model::Attribute> resolveAttributeByUuid(const utils::core::Uuid& uuid);
    virtual std::shared_ptr<process::Event> resolveEventByName(std::string_view name);
    virtual std::shared_ptr<process::Event> resolveEventByUuid(const utils::core::Uuid& uuid);
    virtual std::shared_ptr<process::Task> resolveTaskByName(std::string_view name);
    virtual std::shared_ptr<process::Task> resolveTaskByUuid(const utils::core::Uuid& uuid);
    virtual ElementCategory category() const;
    virtual bool isAttributePending(const utils::core::Uuid& uuid) const;
    virtual bool isAttributePending(std::string_view name) const;
    virtual bool isEventPending(const utils::core::Uuid& uuid) const;
    virtual bool isEventPending(std::string_view name) const;
    virtual bool isTaskPending(const utils::core::Uuid& uuid) const;
    virtual bool isTaskPending(std::string_view name) const;
    virtual bool isMetadataPending() const;
    virtual void load(utils::json::decoder::Object& config, config::Context& context);
    virtual void initSyntheticChild(Element& child);
    virtual void realize();
    virtual void postRealize();
    virtual void prepare();
    virtual void postPrepare();
    virtual void preCleanup();
    virtual void cleanup();
    virtual DataPoint* doAsDataPoint();

    // The element's name in the model, for messages. Set by the host once it is made.
    const std::string& primaryKey() const noexcept { return primaryKey_; }
    void setPrimaryKey(std::string key) { primaryKey_ = std::move(key); }

private:
    std::string primaryKey_;
};

// An element that stands for one value.
class DataPoint : public Element {
public:
    virtual const data::DataType& dataType() const = 0;
    virtual utils::core::Flags<io::Direction> directions() const = 0;

    ElementCategory category() const override { return ElementCategory::kDataPoint; }
    DataPoint* doAsDataPoint() override { return this; }
};

// Builds elements in host storage and hands out shared ownership of them.
class ElementFactory {
public:
    template <class T, class... Args>
    std::shared_ptr<T> make(Args&&... args) {
        auto element = std::make_shared<T>(std::forward<Args>(args)...);
        ++made_;
        return element;
    }
    std::size_t made() const noexcept { return made_; }

private:
    std::size_t made_ = 0;
};

} // namespace corvane::skill
