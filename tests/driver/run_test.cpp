// The run sequence where the outside cannot reach: an empty argument vector.
#include <cstdlib>
#include <unistd.h>

#include "driver/driver.h"
#include "support/fixture.h"

namespace {

class RunSequence : public FreshState {};

TEST_F(RunSequence, EmptyArgumentVectorRunsAsMakeWithNoArguments) {
    char directory[] = "/tmp/make86-run-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    char* argv[] = {nullptr};
    // No Makefile there: the default is skipped, and the reason of its failed open follows.
    // The directory changes only in the child that the death test runs.
    EXPECT_EXIT(
        {
            if (chdir(directory) != 0) std::abort();
            run_make(0, argv);
        },
        testing::ExitedWithCode(1),
                "^make: No targets defined\nperror\\(\\) says: No such file or directory\n$");
    rmdir(directory);
}

}  // namespace
