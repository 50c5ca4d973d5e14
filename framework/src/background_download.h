// The download of an update in the background, before it is offered: an automatic check that
// finds an update (with TavrelDownloadInBackground) downloads what its install needs on a
// thread of the lowest priority, with the install's bounds and resumption, verifies it, and
// stages, checks and seals the new version beside the bundle as an install does
// (staged_update.h); the offer then says the update is ready, and Install downloads and
// assembles nothing: it exchanges the staged version in.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "framework/src/install_session.h"

namespace tavrel::update {

// Shared by the controller (main thread) and the download's thread.
struct BackgroundDownload {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;  // under `mutex`: the thread has let go of the download folder

    // Any thread but the download's: stops the download at its next block and waits until the
    // thread has let go of the files (a partial file stays for the next attempt).
    void cancel_and_wait();
};

// Main thread. Starts the download of the session's item (its `ended` is not used) and returns
// at once; `ended` runs later on the main thread with the outcome, whose `prepared` says that
// the new version is staged, checked and kept for the install.
std::shared_ptr<BackgroundDownload> start_background_download(
    InstallSession session, std::function<void(const InstallOutcome&)> ended);

}  // namespace tavrel::update
