// File modification times and touching.
#include <cstdio>

#include "driver/driver.h"
#include "graph/graph.h"
#include "platform/platform.h"
#include "update/update.h"

void file_time(NAME* name) {
    platform::clear_system_error();
    std::int64_t mtime = 0;
    if (platform::file_mtime(name->n_name, mtime)) {
        name->n_time = mtime;
    } else {
        const int error = platform::system_error();
        if (error != platform::error_no_such_file)
            fatal_error({"Can't open ", name->n_name, "; error ", NumberText(error)});
        name->n_time = 0;
    }
    if (debug_level != 0)
        std::fprintf(stderr, "TIME[%s] = %lld\n", name->n_name, static_cast<long long>(name->n_time));
}

void touch(NAME* name) {
    if (!(opt_execute && opt_silent)) std::printf("    touch(%s)\n", name->n_name);
    if (!opt_execute) return;
    if (!platform::set_file_time(name->n_name, platform::current_time()))
        std::printf("%s: `%s' not touched - non-existant\n", program_name, name->n_name);
}
