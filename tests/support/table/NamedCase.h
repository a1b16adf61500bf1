#pragma once

#include <ostream>
#include <string_view>

namespace yelk::test {

// A case of a table test that carries its name.
template <class Case>
concept NamedCase = requires(const Case& c)
{
    std::string_view(c.name);
};

// Prints a named case as its name, so a failure and CTest's list say "GetParam() = EmptyPort"
// instead of the case's bytes. GoogleTest looks for PrintTo only in the case's own namespace: a test
// file brings this one there with `using yelk::test::PrintTo;` beside its case structs.
template <NamedCase Case> void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

} // namespace yelk::test
