#pragma once

#include "common/DispatchTable.h"
#include "YelkSession.h"

#include "com/ComponentSupport.h"

namespace yelk::lockcomp {

// The classic lock component (class yelkClassId, dispatch interface _DYelk): maps each dispatch
// number to the session's typed operations, converting text between UTF-16 and UTF-8, and paints
// the emblem when its host asks.
class YelkComponent final : public com::ComponentBase<com::IDispatchable, com::IDrawable>
{
public:
    YelkComponent();

    com::ResultCode invoke(com::DispatchId id, com::InvokeKind kind, const com::Variant* args,
                           std::size_t argCount, com::Variant* result, com::FailureInfo* failure) override;
    com::ResultCode draw(const com::DrawSurface& surface) override;

private:
    void addProperties();
    void addHidMethods();

    YelkSession m_session;
    DispatchTable m_table;
};

} // namespace yelk::lockcomp
