// How the process's memory allocator hands large blocks back to the system. One Linux file
// (glibc's malloc) and one Windows file (nothing to set there).
#pragma once

namespace zarvek::base {

// Makes blocks of a mebibyte or more come straight from the system and go back to it as soon
// as they are freed, so that what large answers took (the database, exports, reports,
// attached files, backup versions) is given back once they are sent. Call it first thing in
// main, before any other thread starts; calling it again changes nothing.
void SetUpAllocator();

}  // namespace zarvek::base
