// Linked into every test program: the user's own TOLV_* settings (a key script, a fault, a
// scale) must not reach the code under test or the runs of the built program. Runs before
// any static constructor, which may already read them.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace {
__attribute__((constructor(101))) void clear_tolv_variables() {
    std::vector<std::string> names;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "TOLV_", 5) == 0) {
            const char *eq = std::strchr(*e, '=');
            names.emplace_back(*e, eq ? static_cast<size_t>(eq - *e) : std::strlen(*e));
        }
    for (const std::string &n : names)
        unsetenv(n.c_str());
}
} // namespace
