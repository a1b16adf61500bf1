#pragma once

#include "com/Interfaces.h"

#include <utility>

namespace yelk::com {

// Owns one reference to a component interface.
template <class T> class ComPtr
{
public:
    ComPtr() = default;
    // Takes over a reference the caller already holds.
    static ComPtr adopt(T* raw)
    {
        ComPtr ptr;
        ptr.m_raw = raw;
        return ptr;
    }
    ComPtr(const ComPtr& other) : m_raw(other.m_raw)
    {
        if (m_raw)
            m_raw->addRef();
    }
    ComPtr(ComPtr&& other) noexcept : m_raw(std::exchange(other.m_raw, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept
    {
        std::swap(m_raw, other.m_raw);
        return *this;
    }
    ~ComPtr() { reset(); }

    void reset()
    {
        if (T* raw = std::exchange(m_raw, nullptr))
            raw->release();
    }

    // Asks for another interface of the same object; empty when the object has none.
    template <class U> ComPtr<U> as() const
    {
        void* object = nullptr;
        if (!m_raw || failed(m_raw->queryInterface(U::iid, &object)))
            return {};
        return ComPtr<U>::adopt(static_cast<U*>(object));
    }

    T* get() const { return m_raw; }
    T* operator->() const { return m_raw; }
    explicit operator bool() const { return m_raw != nullptr; }

private:
    T* m_raw = nullptr;
};

} // namespace yelk::com
