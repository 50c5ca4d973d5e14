// The thread of a download in the background (see background_download.h). It runs at the
// lowest scheduling priority so that the application's own work comes first; its failures are
// the outcome given back, never an exception, and leave the running version as it was.
#include "framework/src/background_download.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "framework/src/installer.h"

namespace tavrel::update {

void BackgroundDownload::cancel_and_wait()
{
    cancelled = true;
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return ended; });
}

std::shared_ptr<BackgroundDownload> start_background_download(
    InstallSession session, std::function<void(const InstallOutcome&)> ended)
{
    auto download = std::make_shared<BackgroundDownload>();
    auto owned = std::make_shared<InstallSession>(std::move(session));
    std::thread([download, owned, ended = std::move(ended)] {
        pthread_setname_np(pthread_self(), "tavrel-download");
        // Linux gives each thread its own nice value: only this thread yields.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
        InstallOutcome outcome;
        try {
            InstallRequest request = install_request(*owned);
            request.prepare_only = true;
            request.progress = [download](std::uint64_t, std::uint64_t) {
                return !download->cancelled.load();
            };
            outcome.error = "The update feed gives no download.";
            if (owned->item.enclosure)
                outcome = install_update(request);
        } catch (const std::exception& e) {
            outcome = {};
            outcome.error = std::string("The update could not be downloaded: ") + e.what();
        }
        {
            std::lock_guard lock(download->mutex);
            download->ended = true;
        }
        download->changed.notify_all();
        post_to_main(owned->host, [ended, outcome] { ended(outcome); });
    }).detach();
    return download;
}

}  // namespace tavrel::update
