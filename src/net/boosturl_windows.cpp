// Boost.URL in the Windows build: its compiled part, from the library's header-only source
// (the Linux build links Debian's libboost_url instead).
#ifdef _WIN32
#include <boost/url/src.hpp>
#endif
