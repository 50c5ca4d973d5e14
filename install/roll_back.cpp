// The roll back (see roll_back.h): the same atomic exchange as the install, the other way round,
// then the removal of the version that failed.
#include "install/roll_back.h"

#include "install/clean_up.h"
#include "install/exchange.h"
#include "install/first_start_marker.h"
#include "install/install_steps.h"

namespace tavrel::install {

namespace fs = std::filesystem;

void roll_back(const fs::path& bundle, const fs::path& previous)
{
    exchange_folders(previous, bundle);
    install_step("rolled-back");
    // `previous` now holds the version that failed; its marker's lock goes with it.
    remove_version_folder(previous);
    release_held_marker();
}

}  // namespace tavrel::install
