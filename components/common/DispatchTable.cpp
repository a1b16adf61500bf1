#include "common/DispatchTable.h"

#include "com/ComponentSupport.h"

#include <limits>
#include <optional>

namespace yelk::lockcomp {

using com::ComponentError;
using com::InvokeKind;
using com::Variant;

namespace {
std::string describe(ArgType type)
{
    switch (type) {
    case ArgType::Text:
        return "a text";
    case ArgType::SmallInt:
        return "a signed 16-bit integer";
    case ArgType::Integer:
        return "a signed 32-bit integer";
    case ArgType::Flag:
        return "a boolean";
    case ArgType::Any:
        return "any value";
    }
    return {};
}

std::optional<Variant> convert(const Variant& value, ArgType type)
{
    switch (type) {
    case ArgType::Text:
        if (value.type() == Variant::Type::Text)
            return value;
        break;
    case ArgType::SmallInt:
        if (const auto number = integerOf(value); number &&
                                                  *number >= std::numeric_limits<std::int16_t>::min() &&
                                                  *number <= std::numeric_limits<std::int16_t>::max())
            return Variant(static_cast<std::int16_t>(*number));
        break;
    case ArgType::Integer:
        if (const auto number = integerOf(value))
            return Variant(*number);
        break;
    case ArgType::Flag:
        if (value.type() == Variant::Type::Boolean)
            return value;
        if (const auto number = integerOf(value))
            return Variant(*number != 0);
        break;
    case ArgType::Any:
        return value;
    }
    return std::nullopt;
}

std::string argumentName(InvokeKind kind, std::size_t index, const std::string& member)
{
    if (kind == InvokeKind::PropertyPut)
        return "The value written to " + member;
    return "Argument " + std::to_string(index + 1) + " of " + member;
}
} // namespace

std::optional<std::int32_t> integerOf(const Variant& value)
{
    if (value.type() == Variant::Type::SmallInt)
        return value.toSmallInt();
    if (value.type() == Variant::Type::Integer)
        return value.toInteger();
    return std::nullopt;
}

std::string describeType(Variant::Type type)
{
    switch (type) {
    case Variant::Type::Empty:
        return "nothing";
    case Variant::Type::Null:
        return "null";
    case Variant::Type::SmallInt:
        return "a 16-bit integer";
    case Variant::Type::Integer:
        return "a 32-bit integer";
    case Variant::Type::Boolean:
        return "a boolean";
    case Variant::Type::Text:
        return "a text";
    }
    return {};
}

void DispatchTable::add(com::DispatchId id, InvokeKind kind, std::string name, std::vector<ArgType> params,
                        Handler handler)
{
    m_entries[{id, kind}] = Entry{std::move(name), std::move(params), std::move(handler)};
}

void DispatchTable::addGetter(com::DispatchId id, std::string name, std::function<Variant()> get)
{
    add(id, InvokeKind::PropertyGet, std::move(name), {},
        [get = std::move(get)](Arguments) { return get(); });
}

void DispatchTable::addSetter(com::DispatchId id, std::string name, ArgType type,
                              std::function<void(const Variant&)> set)
{
    add(id, InvokeKind::PropertyPut, std::move(name), {type}, [set = std::move(set)](Arguments args) {
        set(args[0]);
        return Variant();
    });
}

const DispatchTable::Entry& DispatchTable::find(com::DispatchId id, InvokeKind kind) const
{
    if (const auto found = m_entries.find({id, kind}); found != m_entries.end())
        return found->second;
    for (const auto& [key, entry] : m_entries) {
        if (key.first != id)
            continue;
        switch (kind) {
        case InvokeKind::PropertyGet:
            throw ComponentError(entry.name + " cannot be read", com::result::memberNotFound);
        case InvokeKind::PropertyPut:
            throw ComponentError(entry.name + " cannot be written", com::result::memberNotFound);
        case InvokeKind::Method:
            throw ComponentError(entry.name + " is a property, not a method", com::result::memberNotFound);
        }
    }
    throw ComponentError(m_componentName + " has no member with dispatch number " + std::to_string(id),
                         com::result::memberNotFound);
}

com::ResultCode DispatchTable::invoke(com::DispatchId id, InvokeKind kind, const Variant* args,
                                      std::size_t argCount, Variant* result,
                                      com::FailureInfo* failure) const noexcept
{
    if (result)
        *result = Variant();
    return com::guardedCall(failure, [&] {
        if (argCount > 0 && !args)
            throw ComponentError("The arguments are missing", com::result::pointer);
        const Entry& entry = find(id, kind);
        if (argCount != entry.params.size())
            throw ComponentError(entry.name + " takes " + std::to_string(entry.params.size()) + " argument" +
                                     (entry.params.size() == 1 ? "" : "s") + ", not " +
                                     std::to_string(argCount),
                                 com::result::badParameterCount);
        std::vector<Variant> converted;
        converted.reserve(argCount);
        for (std::size_t i = 0; i < argCount; ++i) {
            auto value = convert(args[i], entry.params[i]);
            if (!value) {
                const auto number = integerOf(args[i]);
                const std::string given = number && entry.params[i] == ArgType::SmallInt
                                              ? std::to_string(*number) + ", which is out of range"
                                              : describeType(args[i].type());
                throw ComponentError(argumentName(kind, i, entry.name) + " must be " +
                                         describe(entry.params[i]) + ", not " + given,
                                     com::result::typeMismatch);
            }
            converted.push_back(std::move(*value));
        }
        Variant value = entry.handler(converted);
        if (result)
            *result = std::move(value);
    });
}

} // namespace yelk::lockcomp
