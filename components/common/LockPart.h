#pragma once

#include "com/ComponentSupport.h"

namespace yelk::lockcomp {

// Creates class classId from the part fileName in the parts folder beside the calling plug-in,
// loading the part on first use; it stays loaded until the plug-in is unloaded. Throws
// ComponentError (classNotRegistered) naming the part's file and why it would not load.
com::ComPtr<com::IComponent> createInPart(const char* fileName, const com::Guid& classId);

// The half of a lock component that reaches locks: the component's session and rules with the lock
// store (SQLite) and the network client (OpenSSL, Asio), built as a plug-in of its own into the
// parts folder beside the component's plug-in. The component's plug-in answers its host with what
// needs no lock (its interfaces, its emblem) and loads the part at the first call that does, so a
// host that creates and shows a component loads none of those libraries.
//
// The part holds the same class, built from the same sources, so the two meet through the
// component's own interface and no exception crosses between them.
template <class Interface> class LockPart
{
public:
    // fileName is the part's file in the parts folder; classId the class it holds.
    LockPart(const char* fileName, const com::Guid& classId) : m_fileName(fileName), m_classId(classId) {}

    // Runs call on the part's component, created at the first call. When the part will not load or
    // create it, answers classNotRegistered and failure says why.
    template <class Call> com::ResultCode forward(com::FailureInfo* failure, Call&& call) noexcept
    {
        const com::ResultCode code = com::guardedCall(failure, [&] {
            if (!m_component)
                m_component = createInPart(m_fileName, m_classId).template as<Interface>();
            if (!m_component)
                throw com::ComponentError("The lock part " + std::string(m_fileName) +
                                              " offers no interface the component needs",
                                          com::result::noInterface);
        });
        if (com::failed(code))
            return code;
        return call(*m_component.get());
    }

private:
    const char* m_fileName;
    com::Guid m_classId;
    com::ComPtr<Interface> m_component;
};

} // namespace yelk::lockcomp
