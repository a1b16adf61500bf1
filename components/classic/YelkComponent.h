#pragma once

#include "common/DispatchTable.h"
#include "YelkSession.h"

#include "com/ComponentSupport.h"

namespace yelk::lockcomp {

// The classic lock component (class yelkClassId, dispatch interface _DYelk) in the plug-in's lock
// part: maps each dispatch number to the session's typed operations, converting text between UTF-16
// and UTF-8. Hosts reach it through YelkFront, which paints the emblem.
class YelkComponent final : public com::ComponentBase<com::IDispatchable>
{
public:
    YelkComponent();

    com::ResultCode invoke(com::DispatchId id, com::InvokeKind kind, const com::Variant* args,
                           std::size_t argCount, com::Variant* result, com::FailureInfo* failure) override;

private:
    void addProperties();
    void addHidMethods();

    YelkSession m_session;
    DispatchTable m_table;
};

} // namespace yelk::lockcomp
