/*
 * Ties a uniquely named folder under the system's temporary directory to an object's lifetime.
 */
#include "support/TemporaryHome.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace test {

TemporaryHome::TemporaryHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-test-XXXXXX").string();
    // Fills in the X's in place, so `pattern` then holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    path_ = pattern;
}

TemporaryHome::~TemporaryHome() {
    std::error_code ignored;
    // Passing an error_code keeps a failed removal from throwing inside the destructor.
    std::filesystem::remove_all(path_, ignored);
}

} // namespace test
