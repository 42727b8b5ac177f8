// core::Json: nlohmann-json whose objects keep their members in ascending folded-name
// order (CompareJsonNames), with exact-name member access (jsonGet, jsonSet, jsonRemove).
// No shared state: each Json value belongs to the code that holds it, on any thread.
#pragma once

// Member order and member names
// -----------------------------
// A name folds by lowering A-Z to a-z (nothing else); folded names compare by their
// UTF-16 code units as unsigned numbers, a name before its own extensions:
//   "A" < "a_c" < "ab" < "b",  "card_no" < "cardno",  "t" < "timestamp",  "Name" == "name".
// An object holds at most one member per folded name. Setting a member whose folded
// name equals a stored one replaces the value under the stored name and place (and
// reading {"x":1,"X":2} gives the one member x holding 2). Getting and removing need the
// exact stored name: nlohmann's own find/at/erase/contains would match "name" to "Name",
// so callers use jsonGet/jsonRemove instead.
// UTF-8 bytes that are not part of a valid sequence compare as the code units
// 0xDC80-0xDCFF, so distinct names never fold alike by accident.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace core {

namespace json_detail {

// Length of the valid UTF-8 sequence at pos (its code point in cp), or 0 when the byte
// there starts none (overlong forms and surrogates included).
inline size_t utf8SequenceLength(std::string_view text, size_t pos, uint32_t &cp)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    size_t len = 0;
    uint32_t min = 0;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
        cp = lead & 0x1Fu;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        cp = lead & 0x0Fu;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        cp = lead & 0x07u;
        min = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - pos < len)
        return 0;
    for (size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// Yields the UTF-16 code units of a UTF-8 name with A-Z folded to a-z.
class FoldedUnits
{
public:
    explicit FoldedUnits(std::string_view text) : m_text(text) {}

    // False at the end of the name.
    bool next(uint16_t &unit)
    {
        if (m_pendingLow != 0) {
            unit = m_pendingLow;
            m_pendingLow = 0;
            return true;
        }
        if (m_pos >= m_text.size())
            return false;
        const auto lead = static_cast<unsigned char>(m_text[m_pos]);
        if (lead < 0x80) {
            ++m_pos;
            unit = (lead >= 'A' && lead <= 'Z') ? static_cast<uint16_t>(lead + 0x20) : lead;
            return true;
        }
        uint32_t cp = 0;
        const size_t len = utf8SequenceLength(m_text, m_pos, cp);
        if (len == 0) {
            ++m_pos;
            unit = static_cast<uint16_t>(0xDC00 + lead);
            return true;
        }
        m_pos += len;
        if (cp < 0x10000) {
            unit = static_cast<uint16_t>(cp);
        } else {
            cp -= 0x10000;
            unit = static_cast<uint16_t>(0xD800 + (cp >> 10));
            m_pendingLow = static_cast<uint16_t>(0xDC00 + (cp & 0x3FF));
        }
        return true;
    }

private:
    std::string_view m_text;
    size_t m_pos = 0;
    uint16_t m_pendingLow = 0;
};

} // namespace json_detail

// -1 when a sorts before b, 0 when the folded names are equal, +1 otherwise.
inline int CompareJsonNames(std::string_view a, std::string_view b)
{
    json_detail::FoldedUnits ua(a);
    json_detail::FoldedUnits ub(b);
    for (;;) {
        uint16_t ca = 0;
        uint16_t cb = 0;
        const bool moreA = ua.next(ca);
        const bool moreB = ub.next(cb);
        if (!moreA)
            return moreB ? -1 : 0;
        if (!moreB)
            return 1;
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
}

struct JsonNameLess
{
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return CompareJsonNames(a, b) < 0; }
};

// The object type of core::Json; nlohmann's comparator and allocator arguments are
// replaced by ours.
template <class Key, class Value, class... Unused>
using JsonObjectMap = std::map<Key, Value, JsonNameLess, std::allocator<std::pair<const Key, Value>>>;

using Json = nlohmann::basic_json<JsonObjectMap>;

// The member with exactly this name, or null (also when obj is not an object).
inline const Json *jsonGet(const Json &obj, std::string_view name)
{
    if (!obj.is_object())
        return nullptr;
    const auto &members = obj.get_ref<const Json::object_t &>();
    const auto it = members.find(name);
    if (it == members.end() || it->first != name)
        return nullptr;
    return &it->second;
}

inline Json *jsonGet(Json &obj, std::string_view name)
{
    return const_cast<Json *>(jsonGet(static_cast<const Json &>(obj), name));
}

// Sets a member by the order rule: a member whose name folds alike keeps its name and
// place and takes the value. A null obj becomes an object first; false when obj holds
// another kind of value (obj unchanged).
inline bool jsonSet(Json &obj, std::string_view name, Json value)
{
    if (obj.is_null())
        obj = Json::object();
    if (!obj.is_object())
        return false;
    auto &members = obj.get_ref<Json::object_t &>();
    const auto it = members.find(name);
    if (it != members.end())
        it->second = std::move(value);
    else
        members.emplace(std::string(name), std::move(value));
    return true;
}

// Removes the member with exactly this name; false when there is none.
inline bool jsonRemove(Json &obj, std::string_view name)
{
    if (!obj.is_object())
        return false;
    auto &members = obj.get_ref<Json::object_t &>();
    const auto it = members.find(name);
    if (it == members.end() || it->first != name)
        return false;
    members.erase(it);
    return true;
}

} // namespace core
