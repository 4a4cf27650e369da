// The defaults files that MAKEINIT names, read before the makefiles.
#include <cstdio>

#include "driver/driver.h"
#include "graph/graph.h"
#include "platform/platform.h"
#include "reader/reader.h"

void read_init_files() {
    const char* const value = platform::environment_value("MAKEINIT");
    if (value == nullptr) return;
    std::string_view rest(value);
    while (!rest.empty()) {
        const std::size_t semicolon = rest.find(';');
        char* const file = copy_string(nullptr, rest.substr(0, semicolon));  // NUL-terminated for the open
        platform::TextStream* const stream = platform::open_text_file(file);
        if (stream == nullptr) fatal_error({"Cannot open makefile [", file, "]"});
        if (!opt_silent) std::printf("[Defaults from %s]\n", file);
        line_number = 0;
        read_makefile(stream);
        platform::close_text_file(stream);
        delete[] file;
        if (semicolon == std::string_view::npos) break;
        rest.remove_prefix(semicolon + 1);
    }
    line_number = 0;
}
