// Fuzz target: arbitrary bytes as a makefile, through the whole driver under
// -n: reader, parser, expansion, the graph checks, the update walk, and
// (chosen by the first byte) the -p listing and the -d dumps and traces.
//
// Input: byte 0 picks the options, the rest is the makefile, written to a
// temporary file that run_make reads with -f.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/harness.h"

namespace {

char makefile_path[] = "/tmp/make86-fuzz-makefile-XXXXXX";

void remove_makefile() { std::remove(makefile_path); }

bool write_makefile(const std::uint8_t* data, std::size_t size) {
    FILE* const file = std::fopen(makefile_path, "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::prepare_process();
    unsetenv("MAKEINIT");
    const int descriptor = mkstemp(makefile_path);
    if (descriptor < 0) std::abort();
    FILE* const created = fdopen(descriptor, "wb");
    if (created == nullptr) std::abort();
    std::fclose(created);
    std::atexit(remove_makefile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned variant = data[0];
    if (!write_makefile(data + 1, size - 1)) std::abort();

    static char debug_option[] = "-d0";
    debug_option[2] = static_cast<char>('0' + ((variant >> 2) & 3));
    char* argv[16];
    int argc = 0;
    argv[argc++] = const_cast<char*>("make");
    argv[argc++] = const_cast<char*>("-n");
    if ((variant & 0x01) != 0) argv[argc++] = const_cast<char*>("-r");
    if ((variant & 0x02) != 0) argv[argc++] = const_cast<char*>("-p");
    if ((variant & 0x0c) != 0) argv[argc++] = debug_option;
    if ((variant & 0x10) != 0) argv[argc++] = const_cast<char*>("-q");
    if ((variant & 0x20) != 0) argv[argc++] = const_cast<char*>("-t");
    if ((variant & 0x40) != 0) argv[argc++] = const_cast<char*>("-is");
    argv[argc++] = const_cast<char*>("-f");
    argv[argc++] = makefile_path;
    // A command-line macro: its override mark meets the makefile's definitions.
    if ((variant & 0x80) != 0) argv[argc++] = const_cast<char*>("CC=$(CFLAGS)cc");
    argv[argc] = nullptr;
    fuzz::run_isolated(argc, argv);
    return 0;
}
