#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "corvane/skill/Element.h"
#include "corvane/utils/json/Decoder.h"

namespace corvane::config {

// What an element's load may ask of the host: files named relative to the model file, and
// children that the element makes itself.
class Context {
public:
    // A JSON string that names a file.
    struct ExternalConfigPath {
        const utils::json::decoder::Value& value;
    };
    struct LookupOptions {
        std::filesystem::path subdirectory; // looked in first, below the model's folder
        std::uint32_t searchDepth = 2;
        std::uint32_t flags = 0;
        std::string reference;
    };

    // Storage for one child that the element constructs itself (see construct()).
    class SyntheticChild {
    public:
        SyntheticChild(SyntheticChild&& o) noexcept;
        SyntheticChild& operator=(SyntheticChild&&) = delete;
        ~SyntheticChild();

        void* storage() const noexcept { return storage_; }

        // Constructs T in the storage and hands the element to the host's model; the returned
        // pointer shares the host's ownership, so T's enable_shared_from_this works.
        template <class T, class... Args>
        std::shared_ptr<T> construct(Args&&... args) {
            static_assert(std::is_base_of_v<skill::Element, T>);
            if (sizeof(T) > size_ || alignof(T) > alignment_) throw std::bad_alloc();
            T* object = ::new (storage_) T(std::forward<Args>(args)...);
            storage_ = nullptr; // owned by the shared pointer from here on
            std::shared_ptr<T> owner(object, [alignment = alignment_](T* p) {
                p->~T();
                ::operator delete(static_cast<void*>(p), std::align_val_t(alignment));
            });
            adopt(owner);
            return owner;
        }

    private:
        friend class Context;
        using Adopt = std::function<void(std::shared_ptr<skill::Element>)>;
        SyntheticChild(std::size_t size, std::size_t alignment, Adopt adopt);
        void adopt(std::shared_ptr<skill::Element> element);

        void* storage_ = nullptr;
        std::size_t size_;
        std::size_t alignment_;
        Adopt adopt_;
    };

    // Told of each synthetic child made through this context: its class, name and element.
    using ChildSink = std::function<void(const skill::Element::Class&, std::string,
                                         std::shared_ptr<skill::Element>)>;

    Context() = default;
    explicit Context(std::filesystem::path modelFile, ChildSink sink = {});

    const std::filesystem::path& modelFile() const noexcept { return modelFile_; }
    std::filesystem::path baseDirectory() const;

    // Resolves a file name: an absolute path as it is; a relative one in the options'
    // subdirectory of the model's folder, then in the model's folder. A file found nowhere is a
    // located error at the value: descriptionFormat filled with the name, then " not found".
    // An empty string gives nothing.
    std::optional<std::filesystem::path> findExternalConfig(const ExternalConfigPath& path,
                                                            std::string_view description,
                                                            std::string_view descriptionFormat,
                                                            const LookupOptions& options) const;

    // Storage for a child of the element being loaded; `size` and `alignment` are the child's.
    SyntheticChild createSyntheticChild(const skill::Element::Class& elementClass, std::string name,
                                        std::size_t size, std::size_t alignment);

private:
    std::filesystem::path modelFile_;
    ChildSink sink_;
};

} // namespace corvane::config
