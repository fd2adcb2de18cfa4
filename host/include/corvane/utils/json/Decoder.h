#pragma once

#include <concepts>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::utils::json::decoder {

// A place in a JSON document; line and column count from 1 (columns in bytes). An empty
// location (line 0) means "nowhere in particular".
struct Location {
    std::shared_ptr<const std::string> file;
    std::size_t line = 0;
    std::size_t column = 0;
    std::size_t offset = 0;

    bool empty() const noexcept { return line == 0; }
    // "file:line:column", or "" when empty.
    std::string toString() const;
};

// An error at a place in a document. what() is the message alone; the inner exception is the
// one that was located (for example a std::runtime_error from an element's load).
class Exception : public std::runtime_error {
public:
    // Inside a handler of `inner`, inner() is the exception being handled; elsewhere a
    // std::runtime_error with its message.
    Exception(Location location, const std::exception& inner);
    // Keeps the inner exception's own type (throwAt ends here).
    template <class E>
    requires std::derived_from<E, std::exception> &&
        (!std::same_as<E, std::exception>)Exception(Location location, const E& inner)
        : std::runtime_error(inner.what()), location_(std::move(location)),
          inner_(std::make_exception_ptr(inner)) {}
    Exception(Location location, const std::string& message);

    const Location& location() const noexcept { return location_; }
    std::exception_ptr inner() const noexcept { return inner_; }

private:
    Location location_;
    std::exception_ptr inner_;
};

// Throws `e` as a located Exception, or `e` itself when the location is empty.
template <class E>
[[noreturn]] void throwAt(const Location& location, const E& e) {
    if (location.empty()) throw e;
    throw Exception(location, e);
}

enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
std::string_view typeName(Type type) noexcept;

class Array;
class Object;

class Value {
public:
    Value() = default;
    Value(Value&&) noexcept = default;
    Value& operator=(Value&&) noexcept = default;
    ~Value();

    Type type() const noexcept;
    const Location& location() const noexcept { return location_; }

    bool isNull() const noexcept { return type() == Type::kNull; }
    // Each accessor throws a located type error when the value is of another JSON type.
    bool asBool() const;
    const std::string& asString() const;
    Array& asArray();
    const Array& asArray() const;
    Object& asObject();
    const Object& asObject() const;

    // The number exactly as written in the document, for example "1000.9" or "-5".
    std::string_view parseNumberString() const;

    [[noreturn]] void throwRangeError() const;
    [[noreturn]] void throwTypeError(Type expected) const;

private:
    friend class Builder;
    struct Number {
        std::string text;
    };
    std::variant<std::monostate, bool, Number, std::string, std::unique_ptr<Array>,
                 std::unique_ptr<Object>>
        data_;
    Location location_;
};

class Array {
public:
    const Location& location() const noexcept { return location_; }
    std::size_t size() const noexcept { return values_.size(); }
    bool empty() const noexcept { return values_.empty(); }
    Value& operator[](std::size_t i) { return values_[i]; }
    auto begin() { return values_.begin(); }
    auto end() { return values_.end(); }
    auto begin() const { return values_.begin(); }
    auto end() const { return values_.end(); }

private:
    friend class Builder;
    std::vector<Value> values_;
    Location location_;
};

// A member's name and where it stands.
struct Name {
    std::string text;
    Location location;
    operator std::string_view() const noexcept { return text; } // NOLINT: a name is its text
};

struct Member {
    Name name;
    Value value;
};

// Members in document order; a repeated key is kept as often as it occurs.
class Object {
public:
    const Location& location() const noexcept { return location_; }
    std::size_t size() const noexcept { return members_.size(); }
    bool empty() const noexcept { return members_.empty(); }
    auto begin() { return members_.begin(); }
    auto end() { return members_.end(); }
    auto begin() const { return members_.begin(); }
    auto end() const { return members_.end(); }
    // The first member of that name, or null.
    Value* find(std::string_view name);
    const Value* find(std::string_view name) const;

private:
    friend class Builder;
    std::vector<Member> members_;
    Location location_;
};

// A parsed document. Comments (// and /* */) are allowed; everything else is strict JSON.
class Document {
public:
    // Throws a located Exception for malformed text.
    static Document parse(std::string_view text, std::string fileName);
    // Throws std::runtime_error naming the file when it cannot be read.
    static Document parseFile(const std::filesystem::path& path);

    Value& root() noexcept { return root_; }
    const Value& root() const noexcept { return root_; }
    const std::string& text() const noexcept { return *text_; }
    // The text of line `line` (from 1) without its line end; "" past the end.
    std::string_view line(std::size_t line) const;

private:
    std::shared_ptr<const std::string> text_;
    Value root_;
};

} // namespace corvane::utils::json::decoder
