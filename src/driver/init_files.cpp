// The defaults files that MAKEINIT names, read before the makefiles.
#include <cstdio>
#include <string>

#include "driver/driver.h"
#include "platform/platform.h"
#include "reader/reader.h"

void read_init_files() {
    const char* const value = platform::environment_value("MAKEINIT");
    if (value == nullptr) return;
    std::string_view rest(value);
    while (!rest.empty()) {
        const std::size_t semicolon = rest.find(';');
        const std::string file(rest.substr(0, semicolon));
        platform::TextStream* const stream = platform::open_text_file(file.c_str());
        if (stream == nullptr) fatal_error({"Cannot open makefile [", file, "]"});
        if (!opt_silent) std::printf("[Defaults from %s]\n", file.c_str());
        line_number = 0;
        read_makefile(stream);
        platform::close_text_file(stream);
        if (semicolon == std::string_view::npos) break;
        rest.remove_prefix(semicolon + 1);
    }
    line_number = 0;
}
