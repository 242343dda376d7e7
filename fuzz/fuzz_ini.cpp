// The settings file: any content, then what parse_command checks of an empty command line.
#include <cstring>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tolv::fuzz::restore_defaults();
    char name[] = "tolv";
    char *argv[] = {name, nullptr};
    // An empty file reads as no line at all (fmemopen refuses a size of 0).
    static char empty[1];
    FILE *f = fmemopen(size ? (void *)data : (void *)empty, size ? size : 1, "r");
    if (!f) abort();
    if (size) tolv::parse_ini_stream(f);
    fclose(f);
    tolv::fuzz::catching_exit = true;
    if (setjmp(tolv::fuzz::exit_jump) == 0) {
        tolv::parse_command(1, argv);
        tolv::fuzz::check_accepted(argv, 1);
        tolv::fuzz::catching_exit = false;
    } else if (tolv::fuzz::exit_status != 1) {
        abort(); // only the help ends with 0, and there is no -? here
    }
    return 0;
}
