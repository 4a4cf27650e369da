// make86: bring targets up to date as the makefiles say.
#include "driver/driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    platform::prepare_output();
    platform::install_interrupt_handlers();
    platform::end_process(platform::run_on_large_stack(run_make, argc, argv));
}
