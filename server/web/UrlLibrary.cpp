// Boost.URL's compiled part, built into the server instead of linking a library of it.
#include <boost/url/src.hpp>
