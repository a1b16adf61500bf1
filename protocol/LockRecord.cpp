#include "protocol/LockRecord.h"

namespace yelk::protocol {

Message lockReply(const LockState& state)
{
    const locks::Lock& lock = state.lock;
    return {{"type", "lock"},
            {"lock", lock.slot},
            {"model", locks::modelName(lock.model)},
            {"interface", locks::interfaceName(lock.interface)},
            {"serialNumber", lock.serialNumber},
            {"specialId", lock.specialId},
            {"dataPartition", lock.dataPartition},
            {"counter", lock.counter},
            {"timer", lock.timer},
            {"ntUser", lock.ntUser},
            {"ntUserMax", lock.ntUserMax},
            {"onLineUsers", state.onLineUsers}};
}

LockState lockFromReply(const Message& reply)
{
    LockState state;
    locks::Lock& lock = state.lock;
    lock.slot = integerField(reply, "lock");
    lock.model = enumField(reply, "model", &locks::parseModel);
    lock.interface = enumField(reply, "interface", &locks::parseInterface);
    lock.serialNumber = textField(reply, "serialNumber");
    lock.specialId = textField(reply, "specialId");
    lock.dataPartition = textField(reply, "dataPartition");
    lock.counter = int32Field(reply, "counter");
    lock.timer = int32Field(reply, "timer");
    lock.ntUser = int32Field(reply, "ntUser");
    lock.ntUserMax = int32Field(reply, "ntUserMax");
    state.onLineUsers = int32Field(reply, "onLineUsers");
    return state;
}

LockState LockState::parse(const Message& reply)
{
    return lockFromReply(reply);
}

Message LockState::toMessage() const
{
    return lockReply(*this);
}

Message lockGoneReply()
{
    return errorReply(ErrorCode::LockGone, "The opened lock is no longer attached to the server: open a lock again");
}

} // namespace yelk::protocol
