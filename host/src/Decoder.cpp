/*
 * Parses JSON text, with comments allowed, into a tree of Values; each Value carries the file,
 * line, column and offset where it starts. rapidjson's SAX reader drives Builder, which keeps a
 * stack of open arrays and objects and places each new value where slot() points. Token positions
 * come from the stream offset plus a scan back over white space and comments. Numbers are kept as
 * their source text. Errors from the reader or from the typed accessors are thrown as Exception
 * with a location, and Document keeps the text so that lines can be quoted later.
 */
#include "corvane/utils/json/Decoder.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cassert>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

namespace corvane::utils::json::decoder {

namespace {

// A read-only stream over the document text. Unlike rapidjson's own string stream it does not
// ask for the local-copy optimisation, under which the reader advances a private copy while it
// calls the handler, so Tell() would lag behind strings and numbers.
class TextStream {
public:
    using Ch = char;

    explicit TextStream(std::string_view text)
        : begin_(text.data()), cur_(begin_), end_(begin_ + text.size()) {}

    // At the end of the text both return '\0', which the reader takes as the end of input.
    Ch Peek() const noexcept { return cur_ == end_ ? '\0' : *cur_; }
    Ch Take() noexcept { return cur_ == end_ ? '\0' : *cur_++; }
    // Returns the offset of the next unread byte; Builder uses it to place tokens.
    std::size_t Tell() const noexcept { return static_cast<std::size_t>(cur_ - begin_); }

    // Only in-situ parsing writes to the input stream; it is not used.
    Ch* PutBegin() {
        assert(false);
        return nullptr;
    }
    void Put(Ch) { assert(false); }
    void Flush() {}
    std::size_t PutEnd(Ch*) {
        assert(false);
        return 0;
    }

private:
    const char* begin_;
    const char* cur_;
    const char* end_;
};

// Offsets of the first byte of every line, for turning offsets into lines and columns.
std::vector<std::size_t> lineStartsOf(std::string_view text) {
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') starts.push_back(i + 1);
    return starts;
}

// Numbers reach the handler as raw text through RawNumber, so their exact spelling is kept; the
// reader skips comments.
constexpr unsigned kParseFlags =
    rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseCommentsFlag;

} // namespace

// Turns the reader's events into the Value tree, with the place of every value.
class Builder {
public:
    Builder(std::string_view text, std::shared_ptr<const std::string> file,
            const TextStream& stream, Value& root)
        : text_(text), file_(std::move(file)), lineStarts_(lineStartsOf(text)), stream_(stream),
          root_(root) {}

    Location locationAt(std::size_t offset) const {
        const auto next = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset);
        const auto line = static_cast<std::size_t>(next - lineStarts_.begin());
        return Location{file_, line, offset - lineStarts_[line - 1] + 1, offset};
    }

    bool Null() { return scalar(std::monostate{}); }
    bool Bool(bool b) { return scalar(b); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        return scalar(Value::Number{std::string(text, length)});
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        return scalar(std::string(text, length));
    }
    // Numbers arrive as raw text (kParseNumbersAsStringsFlag); these only satisfy the interface.
    bool Int(int) { return false; }
    bool Uint(unsigned) { return false; }
    bool Int64(std::int64_t) { return false; }
    bool Uint64(std::uint64_t) { return false; }
    bool Double(double) { return false; }

    bool StartObject() {
        auto object = std::make_unique<Object>();
        // The reader has already taken the '{', so the brace is the byte just before Tell().
        object->location_ = locationAt(stream_.Tell() - 1);
        // The Object lives on the heap, so this pointer stays valid even when the Value that owns
        // it moves as its parent's vector grows.
        Object* raw = object.get();
        Value& value = slot();
        value.location_ = raw->location_;
        value.data_ = std::move(object);
        // Later values go into this object until the matching EndObject pops it.
        open_.push_back({nullptr, raw});
        return advanced();
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        // The member is added with an empty value, which the next value event fills through
        // slot().
        Location location = locationAt(tokenStart());
        open_.back().object->members_.push_back(
            Member{Name{std::string(text, length), std::move(location)}, Value{}});
        return advanced();
    }
    bool EndObject(rapidjson::SizeType) {
        open_.pop_back();
        return advanced();
    }
    bool StartArray() {
        auto array = std::make_unique<Array>();
        // As for objects, the '[' has already been consumed.
        array->location_ = locationAt(stream_.Tell() - 1);
        Array* raw = array.get();
        Value& value = slot();
        value.location_ = raw->location_;
        value.data_ = std::move(array);
        open_.push_back({raw, nullptr});
        return advanced();
    }
    bool EndArray(rapidjson::SizeType) {
        open_.pop_back();
        return advanced();
    }

private:
    // Exactly one of the two pointers is set, and it names the open container.
    struct Open {
        Array* array;
        Object* object;
    };

    template <class T>
    bool scalar(T&& content) {
        // The reader calls after it has consumed a scalar, so its start must be found by scanning.
        Location location = locationAt(tokenStart());
        Value& value = slot();
        value.location_ = std::move(location);
        value.data_ = std::forward<T>(content);
        return advanced();
    }

    // Where the next value goes: the root, a new array entry, or the member whose key came last.
    Value& slot() {
        if (open_.empty()) return root_;
        if (Array* array = open_.back().array) return array->values_.emplace_back();
        return open_.back().object->members_.back().value;
    }

    bool advanced() {
        // Each event records where it ended, so the next tokenStart scans only the bytes between
        // two events; returning true lets the reader continue.
        previousEnd_ = stream_.Tell();
        return true;
    }

    // The reader calls the handler after it has consumed a token, so a token starts at the first
    // byte after the previous event that is not white space, a comment or a separator.
    std::size_t tokenStart() const {
        // Example: in {"a": 1} the key event ends at offset 4, and the scan skips ':' and ' ' to
        // find the number at offset 6.
        std::size_t i = previousEnd_;
        const std::size_t end = stream_.Tell();
        while (i < end) {
            const char c = text_[i];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':' || c == ',') {
                ++i;
            } else if (c == '/' && i + 1 < end && text_[i + 1] == '/') {
                while (i < end && text_[i] != '\n') ++i;
            } else if (c == '/' && i + 1 < end && text_[i + 1] == '*') {
                i += 2;
                while (i + 1 < end && !(text_[i] == '*' && text_[i + 1] == '/')) ++i;
                i += 2;
            } else {
                break;
            }
        }
        return std::min(i, end);
    }

    std::string_view text_;
    std::shared_ptr<const std::string> file_;
    std::vector<std::size_t> lineStarts_;
    const TextStream& stream_;
    Value& root_;
    // Arrays and objects that are not yet closed, innermost last.
    std::vector<Open> open_;
    std::size_t previousEnd_ = 0;
};

std::string Location::toString() const {
    // An empty location formats as an empty string, and a null file leaves the file part blank.
    if (empty()) return {};
    return fmt::format("{}:{}:{}", file ? *file : std::string(), line, column);
}

Exception::Exception(Location location, const std::exception& inner)
    : std::runtime_error(inner.what()), location_(std::move(location)) {
    // Inside a handler of `inner`, keep the exception itself with its own type.
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            if (&e == &inner) inner_ = current;
        } catch (...) {}
    }
    // Otherwise only the message survives, as a plain std::runtime_error.
    if (!inner_) inner_ = std::make_exception_ptr(std::runtime_error(inner.what()));
}

Exception::Exception(Location location, const std::string& message)
    : std::runtime_error(message), location_(std::move(location)),
      inner_(std::make_exception_ptr(std::runtime_error(message))) {}

std::string_view typeName(Type type) noexcept {
    switch (type) {
    case Type::kNull: return "null";
    case Type::kBool: return "boolean";
    case Type::kNumber: return "number";
    case Type::kString: return "string";
    case Type::kArray: return "array";
    case Type::kObject: return "object";
    }
    // Reached only for a value outside the enumerators.
    return "value";
}

Value::~Value() = default;

Type Value::type() const noexcept {
    // The alternatives of data_ are declared in the order of Type.
    return static_cast<Type>(data_.index());
}

bool Value::asBool() const {
    if (const bool* b = std::get_if<bool>(&data_)) return *b;
    // Throws at this value's location, for example "expected a boolean but found a string".
    throwTypeError(Type::kBool);
}

const std::string& Value::asString() const {
    if (const std::string* s = std::get_if<std::string>(&data_)) return *s;
    throwTypeError(Type::kString);
}

Array& Value::asArray() {
    if (auto* a = std::get_if<std::unique_ptr<Array>>(&data_)) return **a;
    throwTypeError(Type::kArray);
}

const Array& Value::asArray() const {
    if (const auto* a = std::get_if<std::unique_ptr<Array>>(&data_)) return **a;
    throwTypeError(Type::kArray);
}

Object& Value::asObject() {
    if (auto* o = std::get_if<std::unique_ptr<Object>>(&data_)) return **o;
    throwTypeError(Type::kObject);
}

const Object& Value::asObject() const {
    if (const auto* o = std::get_if<std::unique_ptr<Object>>(&data_)) return **o;
    throwTypeError(Type::kObject);
}

std::string_view Value::parseNumberString() const {
    // Returns the number's text as written in the source, for the caller to convert.
    if (const Number* n = std::get_if<Number>(&data_)) return n->text;
    throwTypeError(Type::kNumber);
}

void Value::throwRangeError() const {
    throwAt(location_, std::runtime_error("value out of range"));
}

void Value::throwTypeError(Type expected) const {
    throwAt(location_, std::runtime_error(fmt::format("expected a {} but found a {}",
                                                      typeName(expected), typeName(type()))));
}

Value* Object::find(std::string_view name) {
    // Searches the members in source order, so with duplicate names the first member wins.
    for (Member& m : members_)
        if (m.name.text == name) return &m.value;
    return nullptr;
}

const Value* Object::find(std::string_view name) const {
    for (const Member& m : members_)
        if (m.name.text == name) return &m.value;
    return nullptr;
}

Document Document::parse(std::string_view text, std::string fileName) {
    Document document;
    // The text is kept in the document, so Locations, line() and the stream all refer to the same
    // string.
    document.text_ = std::make_shared<const std::string>(text);
    auto file = std::make_shared<const std::string>(std::move(fileName));
    TextStream stream(*document.text_);
    Builder builder(*document.text_, file, stream, document.root_);
    rapidjson::Reader reader;
    const rapidjson::ParseResult result = reader.Parse<kParseFlags>(stream, builder);
    if (result.IsError())
        throw Exception(builder.locationAt(result.Offset()),
                        std::string(rapidjson::GetParseError_En(result.Code())));
    // The reader takes a zero byte for the end of the text; anything after one is still text.
    if (stream.Tell() < document.text_->size())
        throw Exception(builder.locationAt(stream.Tell()),
                        std::string(rapidjson::GetParseError_En(
                            rapidjson::kParseErrorDocumentRootNotSingular)));
    return document;
}

Document Document::parseFile(const std::filesystem::path& path) {
    const auto cannotRead = [&] {
        return std::runtime_error(fmt::format("cannot read model file \"{}\"", path.string()));
    };
    std::error_code ec;
    // A directory is refused up front; an error during this check falls through to opening the
    // path.
    if (std::filesystem::is_directory(path, ec)) throw cannotRead();
    std::ifstream in(path, std::ios::binary);
    if (!in) throw cannotRead();
    // The file is read as binary so that offsets match the bytes on disk, which keeps any \r in
    // the text.
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // bad() signals a read error, whereas reaching the end of the file is expected.
    if (in.bad()) throw cannotRead();
    return parse(text, path.string());
}

std::string_view Document::line(std::size_t line) const {
    if (line == 0 || !text_) return {};
    std::string_view text = *text_;
    std::size_t start = 0;
    for (std::size_t n = 1; n < line; ++n) {
        const std::size_t newline = text.find('\n', start);
        if (newline == std::string_view::npos) return {};
        start = newline + 1;
    }
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // A trailing \r is dropped, so CRLF lines read like LF lines.
    if (end > start && text[end - 1] == '\r') --end;
    return text.substr(start, end - start);
}

} // namespace corvane::utils::json::decoder
