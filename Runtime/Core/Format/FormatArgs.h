#pragma once
// The argument list of one core::Format call: for every argument its type, its formatter and a
// pointer to its value, made on the caller's stack without copying any value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Containers/StringRef.h"
// The formatters of the built-in types must be declared before the calls below are defined.
#include "Runtime/Core/Format/IntFormatters.h"
#include "Runtime/Core/Format/RealFormatters.h"
#include "Runtime/Core/Format/TextFormatters.h"

namespace core
{
// Appends the text of the value at `value` to target as the format code asks.
typedef void (*FormatValueFunction)(string& target, string_ref formatSpec, const void* value);

enum FormatArgType : int32_t
{
    kFormatArgOther = 0, // a type that brings its own FormatValueTo
    kFormatArgSInt8,
    kFormatArgUInt8,
    kFormatArgSInt16,
    kFormatArgUInt16,
    kFormatArgSInt32,
    kFormatArgUInt32,
    kFormatArgSInt64,
    kFormatArgUInt64,
    kFormatArgFloat,
    kFormatArgDouble,
    kFormatArgChar,
    kFormatArgText, // C string, character array, core::string or core::string_ref
};

// An argument that a placeholder may also refer to by name ("{count}").
struct NamedFormatArg
{
    const char* name;
    const void* value;
    FormatArgType type;
    FormatValueFunction formatter;
};

// Type and formatter of one argument, as the header of the list holds them.
struct FormatArgInfo
{
    FormatArgType type;
    FormatValueFunction formatter;
};

// The bit mask of named arguments limits a list to 32 arguments.
inline constexpr int kMaxFormatArgs = 32;

class FormatArgs
{
public:
    FormatArgs(int32_t count, uint32_t namedMask, const FormatArgInfo* infos, const void* const* values)
        : m_Count(count), m_NamedMask(namedMask), m_Infos(infos), m_Values(values)
    {
    }

    int32_t Count() const { return m_Count; }
    uint32_t GetNamedMask() const { return m_NamedMask; }
    bool ContainsNamedArguments() const { return m_NamedMask != 0; }
    const NamedFormatArg* GetNamedArgument(int i) const
    {
        return IsNamed(i) ? static_cast<const NamedFormatArg*>(m_Values[i]) : nullptr;
    }
    FormatArgType GetType(int i) const { return m_Infos[i].type; }
    FormatValueFunction GetFormatter(int i) const { return m_Infos[i].formatter; }
    const void* GetValue(int i) const
    {
        return IsNamed(i) ? static_cast<const NamedFormatArg*>(m_Values[i])->value : m_Values[i];
    }

private:
    bool IsNamed(int i) const { return (m_NamedMask >> i) & 1u; }

    int32_t m_Count;
    uint32_t m_NamedMask;
    const FormatArgInfo* m_Infos;
    const void* const* m_Values;
};

namespace format_detail
{
template<typename T>
constexpr FormatArgType TypeOf()
{
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, char>)
        return kFormatArgChar;
    else if constexpr (std::is_integral_v<U> && !std::is_same_v<U, bool>)
    {
        constexpr bool isSigned = std::is_signed_v<U>;
        if constexpr (sizeof(U) == 1)
            return isSigned ? kFormatArgSInt8 : kFormatArgUInt8;
        else if constexpr (sizeof(U) == 2)
            return isSigned ? kFormatArgSInt16 : kFormatArgUInt16;
        else if constexpr (sizeof(U) == 4)
            return isSigned ? kFormatArgSInt32 : kFormatArgUInt32;
        else
            return isSigned ? kFormatArgSInt64 : kFormatArgUInt64;
    }
    else if constexpr (std::is_same_v<U, float>)
        return kFormatArgFloat;
    else if constexpr (std::is_same_v<U, double>)
        return kFormatArgDouble;
    else if constexpr (std::is_array_v<U> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char>)
        return kFormatArgText;
    else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*> || std::is_base_of_v<string, U> ||
                       std::is_same_v<U, string_ref>)
        return kFormatArgText;
    else
        return kFormatArgOther;
}

// Calls the FormatValueTo of T, found where T is declared or among the core formatters.
template<typename T>
void FormatValueThunk(string& target, string_ref formatSpec, const void* value)
{
    if constexpr (std::is_array_v<T>)
        FormatCharArray(target, *static_cast<const T*>(value), std::extent_v<T>);
    else
        FormatValueTo(target, formatSpec, *static_cast<const T*>(value));
}

} // namespace format_detail

// A named argument: core::Format("{count} items", core::NamedArg("count", n)). The name and the
// value must outlive the call.
template<typename T>
NamedFormatArg NamedArg(const char* name, const T& value)
{
    return {name, &value, format_detail::TypeOf<T>(), &format_detail::FormatValueThunk<T>};
}

// The storage behind a FormatArgs; it lives for the one call that formats. Named arguments are
// copied into it, so that the list never points at a temporary of the caller's expression.
template<typename... Args>
class FormatArgStore
{
    static constexpr size_t kCount = sizeof...(Args);
    static constexpr size_t kNamedCount = (size_t(0) + ... + size_t(std::is_same_v<Args, NamedFormatArg>));
    static_assert(kCount <= kMaxFormatArgs, "core::Format takes at most 32 arguments");

public:
    explicit FormatArgStore(const Args&... args)
    {
        size_t i = 0;
        size_t named = 0;
        (Add(i++, named, args), ...);
        (void)i;
        (void)named;
    }
    FormatArgStore(const FormatArgStore&) = delete;
    FormatArgStore& operator=(const FormatArgStore&) = delete;

    FormatArgs Get() const
    {
        return FormatArgs(static_cast<int32_t>(kCount), m_NamedMask, m_Infos.data(), m_Values.data());
    }

private:
    template<typename T>
    void Add(size_t i, size_t& named, const T& value)
    {
        if constexpr (std::is_same_v<T, NamedFormatArg>)
        {
            m_Named[named] = value;
            m_Infos[i] = {value.type, value.formatter};
            m_Values[i] = &m_Named[named++];
            m_NamedMask |= 1u << i;
        }
        else
        {
            m_Infos[i] = {format_detail::TypeOf<T>(), &format_detail::FormatValueThunk<T>};
            m_Values[i] = &value;
        }
    }

    uint32_t m_NamedMask = 0;
    std::array<FormatArgInfo, kCount> m_Infos;
    std::array<const void*, kCount> m_Values;
    std::array<NamedFormatArg, kNamedCount> m_Named;
};
} // namespace core
