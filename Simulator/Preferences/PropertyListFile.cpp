#include "Simulator/Preferences/PropertyListFile.hpp"

#include "Simulator/Preferences/PlistNode.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

namespace sim {

namespace {

// Memory that libplist allocated for the caller (keys, iterators), freed as libplist expects.
struct LibraryFree {
    void operator()(void* memory) const {
        std::free(memory); // NOLINT(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
    }
};
using LibraryMemory = std::unique_ptr<void, LibraryFree>;

// libplist's trees hold lengths of 32 bits; no property list of ours comes near this.
constexpr std::size_t largestPropertyList = 64u << 20;

} // namespace

PlistNode parsePlist(std::string_view bytes, std::string* problem) {
    std::string why;
    PlistNode node;
    if (bytes.empty()) {
        why = "it is empty";
    } else if (bytes.size() > largestPropertyList) {
        why = "it is larger than " + std::to_string(largestPropertyList >> 20) + " MB";
    } else if (bytes.starts_with("bplist")) {
        node = parseBinaryPlist(bytes, why);
    } else {
        node = parseXmlPlist(bytes, why);
    }
    if (problem != nullptr) {
        *problem = node ? std::string() : why;
    }
    return node;
}

std::string plistXML(plist_t node) {
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    std::string text(xml != nullptr ? xml : "", xml != nullptr ? length : 0);
    plist_to_xml_free(xml);
    return text;
}

PlistNode toPlist(const PropertyList& value) {
    switch (value.kind()) {
    case PropertyList::Kind::boolean:
        return PlistNode(plist_new_bool(*value.boolean() ? 1 : 0));
    case PropertyList::Kind::integer:
        // libplist stores every integer as 64 unsigned bits and writes them back signed, so a
        // negative number survives the round trip through its two's complement.
        return PlistNode(plist_new_uint(static_cast<std::uint64_t>(*value.integer())));
    case PropertyList::Kind::real:
        return PlistNode(plist_new_real(*value.real()));
    case PropertyList::Kind::string:
        return PlistNode(plist_new_string(value.string()->c_str()));
    case PropertyList::Kind::data: {
        const auto& bytes = *value.data();
        return PlistNode(plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    case PropertyList::Kind::array: {
        PlistNode array(plist_new_array());
        for (const auto& element : *value.array()) {
            plist_array_append_item(array.get(), toPlist(element).release());
        }
        return array;
    }
    case PropertyList::Kind::dictionary: {
        PlistNode dictionary(plist_new_dict());
        for (const auto& [key, element] : *value.dictionary()) {
            plist_dict_set_item(dictionary.get(), key.c_str(), toPlist(element).release());
        }
        return dictionary;
    }
    }
    return nullptr;
}

namespace {

PropertyListArray arrayOf(plist_t node) {
    PropertyListArray array;
    const std::uint32_t size = plist_array_get_size(node);
    for (std::uint32_t i = 0; i < size; ++i) {
        if (auto element = fromPlist(plist_array_get_item(node, i))) {
            array.push_back(std::move(*element));
        }
    }
    return array;
}

PropertyListDictionary dictionaryOf(plist_t node) {
    PropertyListDictionary dictionary;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(node, &iterator);
    const LibraryMemory ownedIterator(iterator);
    for (;;) {
        char* key = nullptr;
        plist_t element = nullptr;
        plist_dict_next_item(node, iterator, &key, &element);
        const LibraryMemory ownedKey(key);
        if (element == nullptr) {
            break;
        }
        if (auto converted = fromPlist(element); converted && key != nullptr) {
            dictionary.insert_or_assign(std::string(key), std::move(*converted));
        }
    }
    return dictionary;
}

} // namespace

std::optional<PropertyList> fromPlist(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        return PropertyList(flag != 0);
    }
    case PLIST_UINT: {
        std::uint64_t number = 0;
        plist_get_uint_val(node, &number);
        return PropertyList(static_cast<std::int64_t>(number));
    }
    case PLIST_REAL: {
        double number = 0;
        plist_get_real_val(node, &number);
        return PropertyList(number);
    }
    case PLIST_STRING: {
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return PropertyList(std::string(text != nullptr ? text : "", text != nullptr ? length : 0));
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        const auto* first = reinterpret_cast<const std::uint8_t*>(bytes);
        return PropertyList(bytes != nullptr ? PropertyListData(first, first + length) : PropertyListData{});
    }
    case PLIST_ARRAY:
        return std::optional<PropertyList>(std::in_place, arrayOf(node));
    case PLIST_DICT:
        return std::optional<PropertyList>(std::in_place, dictionaryOf(node));
    default:
        return std::nullopt;
    }
}

std::optional<PropertyList> parsePropertyList(std::string_view bytes, std::string* problem) {
    const PlistNode node = parsePlist(bytes, problem);
    if (!node) {
        return std::nullopt;
    }
    return fromPlist(node.get());
}

std::string propertyListXML(const PropertyList& value) {
    return plistXML(toPlist(value).get());
}

std::optional<std::string> unstorableReason(const PropertyList& value) {
    const auto hasNul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
    if (const auto* text = value.string(); text != nullptr && hasNul(*text)) {
        return "a text holds a NUL character";
    }
    if (const auto* array = value.array()) {
        for (const auto& element : *array) {
            if (auto reason = unstorableReason(element)) {
                return reason;
            }
        }
    }
    if (const auto* dictionary = value.dictionary()) {
        for (const auto& [key, element] : *dictionary) {
            if (hasNul(key)) {
                return "a key holds a NUL character";
            }
            if (auto reason = unstorableReason(element)) {
                return reason;
            }
        }
    }
    return std::nullopt;
}

std::optional<PropertyList> readPropertyListFile(const std::filesystem::path& path, std::string& problem) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        problem = path.string() + " cannot be read: " + std::strerror(errno);
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    if (file.bad()) {
        problem = path.string() + " cannot be read";
        return std::nullopt;
    }
    std::string why;
    auto value = parsePropertyList(bytes.view(), &why);
    if (!value) {
        problem = path.string() + " is damaged (" + why + ")";
    }
    return value;
}

} // namespace sim
