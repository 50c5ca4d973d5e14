// The exchange of two folders with renameat2 (see exchange.h). Once the staged folder is in the
// bundle's place, the staging lock is let go: the marker in it now names the sibling, which a
// clean-up therefore keeps.
#include "install/exchange.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "install/folder_io.h"
#include "install/install_steps.h"
#include "install/staging.h"

namespace tavrel::install {

namespace fs = std::filesystem;

void exchange_folders(const fs::path& a, const fs::path& b)
{
    if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
        fail("cannot exchange " + a.string() + " and " + b.string());
    // The staged folder is in place, and the marker in it names the sibling: a clean-up keeps it.
    release_staging();
    install_step("exchanged");
    sync_folder(a.parent_path());
    if (b.parent_path() != a.parent_path())
        sync_folder(b.parent_path());
    install_step("exchange-synced");
}

void sync_folder(const fs::path& folder)
{
    Fd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || fsync(fd.get()) != 0)
        fail("cannot sync " + folder.string());
}

}  // namespace tavrel::install
