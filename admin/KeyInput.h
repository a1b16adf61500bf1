#pragma once

#include "store/LockStore.h"

#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace yelk::admin {

// Input the tool cannot use: a malformed key line, a missing option value, a missing key.
class InputError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Reads "role=KEY" lines (blank lines and lines starting with # are skipped). source names the
// input in messages. Messages never quote a key, nor a line that might hold one.
std::vector<store::NewKey> readKeys(std::istream& in, const std::string& source);

// Throws InputError unless keys hold every key role of the model.
void requireAllKeys(locks::Model model, const std::vector<store::NewKey>& keys);

} // namespace yelk::admin
