#pragma once

#include <string>
#include <string_view>

// The SHA-256 of some bytes, as 64 lowercase hexadecimal digits (what
// sha256sum prints): a calibration recorded with a series can be checked
// later against the file.
std::string sha256_hex(std::string_view octets);
