// The message table's export: the host finds _MESSAGES__KORVANE beside
// _INIT__KORVANE and checks every message file it compiles against it.
#include "module/message_table.h"

#include <iterator>

extern "C" const module_messages _MESSAGES__KORVANE = {
    korvane::message_rows::messages,
    static_cast<uint32_t>(std::size(korvane::message_rows::messages)),
    korvane::message_rows::options,
    static_cast<uint32_t>(std::size(korvane::message_rows::options)),
};
