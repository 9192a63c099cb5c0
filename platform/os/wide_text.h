// Text for the Windows calls, which take UTF-16: names and paths as the program has them (the
// command line's bytes, in the system's code page) to UTF-16 and back, and UTF-16 that the
// system reports (a host name) to UTF-8. Built on Windows only (wide_text_win32.cpp).
#pragma once

#include <string>

namespace platform {

// A name or path in the system's code page as UTF-16; bytes that it cannot convert give "".
std::wstring wide(const std::string& text);
// UTF-16 from the system as UTF-8, for the station's files; "" where it cannot be converted.
std::string narrow(const std::wstring& text);

}  // namespace platform
