#pragma once

#include "com/Interfaces.h"

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

// The dispatch side of a lock component: which handler answers a dispatch number and invoke kind,
// and the checks every call passes before it (member, argument count, argument types).
namespace yelk::lockcomp {

// What a parameter accepts. SmallInt and Integer take either integer variant while the value fits;
// Flag takes a boolean or an integer (non-zero is true) and hands the handler a boolean; Any hands
// the value over as it is, for handlers that check it themselves.
enum class ArgType
{
    Text,
    SmallInt,
    Integer,
    Flag,
    Any
};

// The integer an integer variant of either width holds; none for other types.
std::optional<std::int32_t> integerOf(const com::Variant& value);
// How descriptions name the type of a value a caller passed: "a text", "a 32-bit integer", "null".
std::string describeType(com::Variant::Type type);

// The call's arguments, already converted to the declared types.
using Arguments = std::span<const com::Variant>;

class DispatchTable
{
public:
    using Handler = std::function<com::Variant(Arguments)>;

    // componentName starts the descriptions of calls that find no member ("The classic lock component").
    explicit DispatchTable(std::string componentName) : m_componentName(std::move(componentName)) {}

    // name is the member's name in descriptions; the handler's result is Empty when it has none.
    void add(com::DispatchId id, com::InvokeKind kind, std::string name, std::vector<ArgType> params,
             Handler handler);
    void addGetter(com::DispatchId id, std::string name, std::function<com::Variant()> get);
    void addSetter(com::DispatchId id, std::string name, ArgType type,
                   std::function<void(const com::Variant&)> set);

    // Finds the handler, checks and converts the arguments and runs it. Answers memberNotFound,
    // badParameterCount or typeMismatch with a description, and turns whatever the handler throws
    // into a failure code and description.
    com::ResultCode invoke(com::DispatchId id, com::InvokeKind kind, const com::Variant* args,
                           std::size_t argCount, com::Variant* result,
                           com::FailureInfo* failure) const noexcept;

private:
    struct Entry
    {
        std::string name;
        std::vector<ArgType> params;
        Handler handler;
    };

    const Entry& find(com::DispatchId id, com::InvokeKind kind) const;

    std::string m_componentName;
    std::map<std::pair<com::DispatchId, com::InvokeKind>, Entry> m_entries;
};

} // namespace yelk::lockcomp
