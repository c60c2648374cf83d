#pragma once

#include <string>
#include <string_view>

/// MD5 of `data` as 32 lower-case hexadecimal characters.
std::string md5_hex(std::string_view data);
