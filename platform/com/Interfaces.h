#pragma once

#include "com/Guid.h"
#include "com/ResultCode.h"
#include "com/Variant.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The interfaces through which a host and a component meet. They are plain abstract classes so
// that a component built separately, as a plug-in, is called through its virtual table alone;
// no exception crosses them, every call answers with a ResultCode.
namespace yelk::com {

// Every component object: reference counted, asked for its other interfaces by identifier.
class IComponent
{
public:
    static constexpr Guid iid = Guid::literal("{5E0B6C1A-2D47-4F3B-9A61-0C8E7D2F4B10}");

    virtual ResultCode queryInterface(const Guid& iid, void** object) = 0;
    virtual std::uint32_t addRef() = 0;
    virtual std::uint32_t release() = 0;

protected:
    ~IComponent() = default;
};

enum class InvokeKind : std::uint8_t
{
    PropertyGet,
    PropertyPut,
    Method
};

using DispatchId = std::int32_t;

// What a component tells about a failed call, filled in only when the call fails.
struct FailureInfo
{
    std::u16string source;
    std::u16string description;
};

// Late-bound access: properties read and written and methods invoked by dispatch number.
class IDispatchable : public IComponent
{
public:
    static constexpr Guid iid = Guid::literal("{5E0B6C1A-2D47-4F3B-9A61-0C8E7D2F4B11}");

    // args holds argCount values in call order (the value to store, for a property put).
    // result may be null when the caller needs none; failure may be null too.
    virtual ResultCode invoke(DispatchId id, InvokeKind kind, const Variant* args, std::size_t argCount,
                              Variant* result, FailureInfo* failure) = 0;

protected:
    ~IDispatchable() = default;
};

// Pixels a component draws into: 32-bit premultiplied ARGB in native byte order, rows stride bytes apart.
struct DrawSurface
{
    std::uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

// A component that draws itself in the rectangle its host gives it.
class IDrawable : public IComponent
{
public:
    static constexpr Guid iid = Guid::literal("{5E0B6C1A-2D47-4F3B-9A61-0C8E7D2F4B12}");

    virtual ResultCode draw(const DrawSurface& surface) = 0;

protected:
    ~IDrawable() = default;
};

} // namespace yelk::com
