// The program's entry, linked in front of the analyser's main (--wrap=main): the console is
// prepared before anything else, so a bad key script ends the run before anything is set up.
#include <cstdlib>
#include <cstring>

#include "console/session.h"
#include "sources/sources.h"

extern "C" int __real_main(int argc, char **argv);

extern "C" int __wrap_main(int argc, char **argv) {
    if (const char *audio = std::getenv("TOLV_AUDIO"); audio && std::strcmp(audio, "list") == 0)
        tolv::card::list_devices();
    if (!tolv::console::prepare()) return 1;
    return __real_main(argc, argv);
}
