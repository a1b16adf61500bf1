/*
 * Decides whether a cell may be written from the model, the granted roles and where the write
 * comes from. The network refusal comes first, so no set of keys can outweigh it.
 */
#include "locks/Lock.h"

#include <algorithm>

namespace yelk::locks {

bool mayWrite(Model model, Cell cell, std::span<const KeyRole> grantedRoles, Reach reach)
{
    const auto granted = [grantedRoles](KeyRole role) {
        return std::ranges::find(grantedRoles, role) != grantedRoles.end();
    };
    if (cell == Cell::NtUser && reach == Reach::Network)
        return false;
    switch (model) {
    case Model::Classic:
        return granted(KeyRole::ReadWrite);
    case Model::Ombrix:
        return granted(KeyRole::User) &&
               (cell != Cell::NtUser || (granted(KeyRole::Safe1) && granted(KeyRole::Safe2)));
    }
    return false;
}

} // namespace yelk::locks
