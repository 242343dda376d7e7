// The command line: the input is the argument list, arguments separated by zero bytes.
#include <cstring>
#include <vector>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tolv::fuzz::restore_defaults();
    // The arguments live in one buffer that outlasts parse_command: windfile points into it.
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    static char name[] = "tolv";
    std::vector<char *> argv{name};
    for (size_t i = 0; i < size;) {
        argv.push_back(&text[i]);
        i += strlen(&text[i]) + 1;
    }
    argv.push_back(nullptr);
    int argc = (int)argv.size() - 1;
    bool help = false;
    for (int i = 1; i < argc && !help; i++)
        help = (argv[i][0] == '-' && strchr("?Hh", argv[i][1]) && argv[i][1]) ||
               !strcmp(argv[i], "--help") || !strcmp(argv[i], "--version");
    tolv::fuzz::catching_exit = true;
    if (setjmp(tolv::fuzz::exit_jump) == 0) {
        tolv::parse_command(argc, argv.data());
        if (help) abort(); // the help switch always ends the program
        tolv::fuzz::check_accepted(argv.data(), argc);
        tolv::fuzz::catching_exit = false;
    } else if (tolv::fuzz::exit_status != (help ? 0 : 1)) {
        abort();
    }
    return 0;
}
