// Property-list files that are damaged in ways that once brought their readers down, made byte by
// byte. Any thread.
#pragma once

#include <string>
#include <vector>

namespace test {

// A 50-byte binary property list: one dictionary whose one key is a UTF-16 string holding U+0000.
std::string binaryPlistWithNulKey();

// A binary property list of `objects` (each its marker byte and what follows), object 0 at the top,
// with one-byte references and offsets as wide as they need.
std::string binaryPlist(const std::vector<std::string>& objects);

} // namespace test
