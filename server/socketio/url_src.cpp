// Boost.URL ships as a compiled library that Debian does not package; its
// sources are built here, once, as the library's documentation describes.
#include <boost/url/src.hpp>
