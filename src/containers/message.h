// How the numerical library reports a violated precondition: it throws a plain
// char* to a constant message text, which a host may catch as char*, const char*
// or void*. Nothing inside the library catches these.
#pragma once

namespace veltrane {

[[noreturn]] inline void throwMessage(const char* text)
{
    // The texts are string literals; the pointer is handed out non-const only
    // because hosts catch it as char*. Nobody writes through it.
    throw const_cast<char*>(text);
}

}  // namespace veltrane
