#include "support/fixture.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "driver/driver.h"
#include "graph/graph.h"
#include "macro/macro.h"
#include "reader/reader.h"

std::string numbered(std::string_view prefix, long n) {
    std::string text(prefix);
    text.append(std::to_string(n));
    return text;
}

void FreshState::SetUp() {
    reset_driver();
    reset_macros();
    reset_graph();
    reset_reader();
    platform::clear_system_error();
}

void FreshState::TearDown() {
    reset_macros();
    reset_graph();
}

ByteStream::ByteStream(std::string_view bytes) {
    char name[] = "/tmp/make86-test-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    path_ = name;
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    close(fd);
    stream_ = platform::open_text_file(path_.c_str());
    if (stream_ == nullptr) std::abort();
}

ByteStream::~ByteStream() {
    platform::close_text_file(stream_);
    unlink(path_.c_str());
}
