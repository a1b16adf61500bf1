#pragma once

#include "com/ComponentSupport.h"

namespace yelk::lockcomp {

// The one class a component plug-in hands out: its class identifier and how an instance is made.
struct ComponentClass
{
    com::Guid id;
    com::ResultCode (*create)(const com::Guid& iid, void** object) noexcept;
};

template <class Component> constexpr ComponentClass componentClass(const com::Guid& id)
{
    return {id, &com::createComponent<Component>};
}

// Defined by each plug-in, as componentClass<ItsComponent>(itsClassId); the plug-in's entry point
// (ComponentEntry.cpp, built into every plug-in) hands it out and no other class.
extern const ComponentClass pluginClass;

} // namespace yelk::lockcomp
