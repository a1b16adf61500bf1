#pragma once

#include "common/LockPart.h"

#include "com/ComponentSupport.h"

namespace yelk::lockcomp {

// The classic lock component as hosts load it (class yelkClassId): it paints the emblem itself and
// hands every dispatch call to the component in its lock part, libyelk-classic-locks.so, loaded at
// the first call.
class YelkFront final : public com::ComponentBase<com::IDispatchable, com::IDrawable>
{
public:
    YelkFront();

    com::ResultCode invoke(com::DispatchId id, com::InvokeKind kind, const com::Variant* args,
                           std::size_t argCount, com::Variant* result, com::FailureInfo* failure) override;
    com::ResultCode draw(const com::DrawSurface& surface) override;

private:
    LockPart<com::IDispatchable> m_part;
};

} // namespace yelk::lockcomp
