#pragma once

// What a component implementation needs: reference counting and interface lookup, the one wall
// that turns exceptions into result codes, and the entry point a plug-in exports.

#include "com/ComPtr.h"
#include "com/Interfaces.h"
#include "convert/WideText.h"

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>

namespace yelk::com {

// Thrown inside a component to fail the current call with a description the host shows.
class ComponentError : public std::runtime_error
{
public:
    explicit ComponentError(const std::string& description, ResultCode code = result::exceptionOccurred)
        : std::runtime_error(description), m_code(code)
    {
    }
    ResultCode code() const { return m_code; }

private:
    ResultCode m_code;
};

// Runs body and turns whatever it throws into a failure code and description, so that no
// exception leaves a component.
template <class Body> ResultCode guardedCall(FailureInfo* failure, Body&& body) noexcept
{
    auto fail = [failure](ResultCode code, const char* what) {
        if (failure)
            failure->description = convert::toUtf16(what);
        return code;
    };
    try {
        body();
        return result::ok;
    } catch (const ComponentError& error) {
        return fail(error.code(), error.what());
    } catch (const std::bad_alloc&) {
        return result::outOfMemory;
    } catch (const std::exception& error) {
        return fail(result::exceptionOccurred, error.what());
    } catch (...) {
        return result::unexpected;
    }
}

// Reference counting and queryInterface for a component implementing the interfaces Is...;
// each of them must derive from IComponent.
template <class... Is> class ComponentBase : public Is...
{
public:
    ResultCode queryInterface(const Guid& iid, void** object) override
    {
        if (!object)
            return result::pointer;
        *object = nullptr;
        if (iid == IComponent::iid)
            *object = static_cast<IComponent*>(static_cast<FirstInterface*>(this));
        else
            ((iid == Is::iid ? (*object = static_cast<Is*>(this), true) : false) || ...);
        if (!*object)
            return result::noInterface;
        addRef();
        return result::ok;
    }
    std::uint32_t addRef() override { return ++m_references; }
    std::uint32_t release() override
    {
        const auto left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    virtual ~ComponentBase() = default;

private:
    template <class First, class...> struct Front
    {
        using Type = First;
    };
    using FirstInterface = typename Front<Is...>::Type;

    std::atomic<std::uint32_t> m_references{1};
};

// Creates a component object and hands out the interface asked for.
template <class Component, class... Args>
ResultCode createComponent(const Guid& iid, void** object, Args&&... args) noexcept
{
    if (!object)
        return result::pointer;
    *object = nullptr;
    return guardedCall(nullptr, [&] {
        auto* component = new Component(std::forward<Args>(args)...);
        const ResultCode code = component->queryInterface(iid, object);
        component->release();
        if (failed(code))
            throw ComponentError("no such interface", code);
    });
}

} // namespace yelk::com

// The one symbol a component plug-in exports: creates an instance of class clsid and returns its
// interface iid, or classNotAvailable when the plug-in does not hold that class.
#define YELK_COMPONENT_ENTRY_NAME "yelkCreateInstance"
using YelkCreateInstanceFunction = yelk::com::ResultCode (*)(const yelk::com::Guid* clsid,
                                                             const yelk::com::Guid* iid, void** object);
