// OnlineUpdater.setChannels: the application's choice of update channels, remembered in the
// installation's state folder (install/channels.h), where the update framework reads it at
// every check. Runs on the calling Java thread: one small file written by rename.
#include <exception>
#include <string>

#include "info_plist/keys.h"
#include "install/channels.h"
#include "launcher/updates/updater.h"
#include "launcher/updates/updater_internal.h"
#include "platform/bundle.h"

namespace {

// ThrowNew only marks the exception as pending and C++ execution carries on, so a caller has to
// return to Java afterwards. If the class is not found, the error raised by FindClass is what
// stays pending.
void throw_java(JNIEnv* env, const char* class_name, const std::string& message)
{
    if (jclass type = env->FindClass(class_name))
        env->ThrowNew(type, message.c_str());
}

}  // namespace

void Java_quenmar_tavrel_updater_OnlineUpdater_nSetChannels(JNIEnv* env, jclass, jstring names)
{
    using namespace tavrel;
    std::string text;
    // A null array of names leaves the text empty, so null and "" take the same path from here on.
    if (names != nullptr) {
        const char* chars = env->GetStringUTFChars(names, nullptr);
        if (chars == nullptr)
            return;  // OutOfMemoryError is pending
        // Copied before the release below, after which the characters may no longer be read.
        text = chars;
        env->ReleaseStringUTFChars(names, chars);
    }
    std::vector<std::string> refused;
    const std::vector<std::string> channels = install::channel_list(text, &refused);
    // Checked before anything is stored: one refused name rejects the whole call, and the message
    // quotes only the first.
    if (!refused.empty()) {
        throw_java(env, "java/lang/IllegalArgumentException",
                   "\"" + refused.front() + "\" is not a channel name (1 to 64 of a-z, 0-9, '.', '_' "
                   "and '-', starting with a letter or digit)");
        return;
    }
    // A C++ exception must not unwind into the Java caller, so a failure in this block becomes a
    // pending Java exception.
    try {
        const info_plist::ReadResult info = platform::main_bundle_info();
        const std::optional<std::string> identifier =
            info.plist ? info_plist::string_value(*info.plist, info_plist::identifier_key) : std::nullopt;
        if (!identifier)
            throw std::runtime_error("the Info.plist names no CFBundleIdentifier");
        install::remember_channels(*identifier, channels);
        // The line logged starts with the default channel even when no names were given; "beta"
        // and "nightly" would add ", beta, nightly".
        std::string shown(install::default_channel);
        for (const std::string& name : channels)
            shown += ", " + name;
        updater_log("Update channels chosen by the application: %s.", shown.c_str());
    } catch (const std::exception& e) {
        throw_java(env, "java/lang/IllegalStateException",
                   std::string("The update channels cannot be remembered: ") + e.what());
    }
}
