/*
 * Carries the lock operations from two entrances, the interface methods and the dispatch table
 * behind invoke, to one shared session. The methods pass through act or guardedCall, which turn
 * exceptions into result codes; the table's handlers call the session directly and leave
 * exceptions to the table. Because both ways share the session, a lock found through one can be
 * read or written through the other, and the status is common to both.
 */
#include "OmbrixComponent.h"

#include "common/ComponentEntry.h"

#include "convert/WideText.h"

namespace yelk::lockcomp {

using com::ComponentError;
using com::InvokeKind;
using com::Variant;
using convert::toUtf8;
namespace id = ombrixDispatch;

namespace {
SecretText secret(std::u16string_view key)
{
    return SecretText(toUtf8(key));
}

// The fields are filled by position and have one type, so the compiler would not notice two
// swapped keys.
OmbrixKeys keysOf(std::u16string_view user, std::u16string_view safe1, std::u16string_view safe2)
{
    return {secret(user), secret(safe1), secret(safe2)};
}

// Turns a null result pointer into a ComponentError, so it has to run inside guardedCall.
template <class T> T& required(T* out)
{
    if (!out)
        throw ComponentError("The place for the result is missing", com::result::pointer);
    return *out;
}
} // namespace

OmbrixComponent::OmbrixComponent() : m_table("The second-model lock component")
{
    addOperations();
}

com::ResultCode OmbrixComponent::queryInterface(const com::Guid& iid, void** object)
{
    // IOmbrixCtrl is the component's dispatch interface as well.
    if (object && iid == com::IDispatchable::iid) {
        *object = static_cast<com::IDispatchable*>(static_cast<IOmbrixCtrl*>(this));
        // The pointer handed out counts as a reference of its own, which the host gives back by
        // releasing it.
        addRef();
        return com::result::ok;
    }
    return ComponentBase::queryInterface(iid, object);
}

com::ResultCode OmbrixComponent::invoke(com::DispatchId id, InvokeKind kind, const Variant* args,
                                        std::size_t argCount, Variant* result, com::FailureInfo* failure)
{
    return m_table.invoke(id, kind, args, argCount, result, failure);
}

// Runs an action on the session and reports it twice: the returned code tells whether it threw,
// result the status it left. A FindFirst that meets no matching lock does not throw, and puts 1 in
// result.
template <class Action>
com::ResultCode OmbrixComponent::act(std::int16_t* result, com::FailureInfo* failure,
                                     Action&& action) noexcept
{
    const com::ResultCode code = com::guardedCall(failure, std::forward<Action>(action));
    // Read after the action, also when it failed. A null result is allowed here, unlike the output
    // pointers of GetErrorCode and GetData.
    if (result)
        *result = m_session.status();
    return code;
}

com::ResultCode OmbrixComponent::FindFirst(const std::u16string& userKey, const std::u16string& safeKey1,
                                           const std::u16string& safeKey2, std::int16_t* result,
                                           com::FailureInfo* failure)
{
    return act(result, failure, [&] { m_session.findFirst(keysOf(userKey, safeKey1, safeKey2)); });
}

com::ResultCode OmbrixComponent::FindNext(std::int16_t* result, com::FailureInfo* failure)
{
    return act(result, failure, [&] { m_session.findNext(); });
}

com::ResultCode OmbrixComponent::FindNetwork(const std::u16string& serverAddress,
                                             const std::u16string& userKey, std::int16_t* result,
                                             com::FailureInfo* failure)
{
    return act(result, failure, [&] { m_session.findNetwork(toUtf8(serverAddress), secret(userKey)); });
}

com::ResultCode OmbrixComponent::GetErrorCode(std::int16_t* code, com::FailureInfo* failure)
{
    return com::guardedCall(failure, [&] { required(code) = m_session.status(); });
}

com::ResultCode OmbrixComponent::GetData(std::int32_t kind, Variant* value, com::FailureInfo* failure)
{
    return com::guardedCall(failure, [&] {
        Variant& out = required(value); // checked before the read, which may fail for its own reasons
        out = m_session.data(kind);
    });
}

com::ResultCode OmbrixComponent::SetData(std::int32_t kind, const Variant& value, std::int16_t* result,
                                         com::FailureInfo* failure)
{
    return act(result, failure, [&] { m_session.setData(kind, value); });
}

void OmbrixComponent::addOperations()
{
    // The handlers keep a reference to m_session. It is declared before m_table and so is
    // destroyed after it, which keeps the reference valid for as long as the table holds the
    // handlers.
    auto& s = m_session;
    const auto method = [this](com::DispatchId id, const char* name, std::vector<ArgType> params,
                               DispatchTable::Handler handler) {
        m_table.add(id, InvokeKind::Method, name, std::move(params), std::move(handler));
    };

    method(id::FindFirst, "FindFirst", {ArgType::Text, ArgType::Text, ArgType::Text}, [&s](Arguments args) {
        s.findFirst(keysOf(args[0].toText(), args[1].toText(), args[2].toText()));
        return Variant(s.status());
    });
    method(id::FindNext, "FindNext", {}, [&s](Arguments) {
        s.findNext();
        return Variant(s.status());
    });
    method(id::FindNetwork, "FindNetwork", {ArgType::Text, ArgType::Text}, [&s](Arguments args) {
        s.findNetwork(toUtf8(args[0].toText()), secret(args[1].toText()));
        return Variant(s.status());
    });
    method(id::GetErrorCode, "GetErrorCode", {}, [&s](Arguments) { return Variant(s.status()); });
    // Returns the cell itself, not the status, and leaves the status as it was.
    method(id::GetData, "GetData", {ArgType::Integer},
           [&s](Arguments args) { return s.data(args[0].toInteger()); });
    // Any leaves the value's type open, since it depends on the kind: text for 2, an integer for 3
    // to 5. The session checks it.
    method(id::SetData, "SetData", {ArgType::Integer, ArgType::Any}, [&s](Arguments args) {
        s.setData(args[0].toInteger(), args[1]);
        return Variant(s.status());
    });
}

// The one class this lock part hands out.
const ComponentClass pluginClass = componentClass<OmbrixComponent>(ombrixClassId);

} // namespace yelk::lockcomp
