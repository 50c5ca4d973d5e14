// The Info.plist keys of a bundle that tavrel writes or reads, each named once: tavrel-pack
// writes them, the launcher's version probe and the update framework read them.
#pragma once

namespace tavrel::info_plist {

inline constexpr char info_dictionary_version_key[] = "CFBundleInfoDictionaryVersion";
inline constexpr char package_type_key[] = "CFBundlePackageType";
inline constexpr char executable_key[] = "CFBundleExecutable";
inline constexpr char identifier_key[] = "CFBundleIdentifier";
inline constexpr char name_key[] = "CFBundleName";
// version.revision; what the feed's versions and metadata.properties are compared with.
inline constexpr char bundle_version_key[] = "CFBundleVersion";
// The version as shown to users.
inline constexpr char short_version_key[] = "CFBundleShortVersionString";
// The update feed; the version probe's metadata.properties lies in the same directory.
inline constexpr char feed_url_key[] = "TavrelFeedURL";
// Seconds between automatic update checks: an integer, a real, or a string holding a number.
inline constexpr char check_interval_key[] = "TavrelCheckInterval";
// Seconds from the start to the first automatic update check, read like the interval; zero
// starts it at once.
inline constexpr char first_check_delay_key[] = "TavrelFirstCheckDelay";
// The key that signs the bundle's updates (base64 of an Ed25519 public key).
inline constexpr char public_key_key[] = "TavrelPublicKey";
// The update channels the bundle sees besides the default one, comma-separated ("beta"), until
// the application chooses others at run time.
inline constexpr char channels_key[] = "TavrelChannels";
// True: an automatic update check that finds an update downloads and verifies it in the
// background, and offers it only once it is ready to install.
inline constexpr char download_in_background_key[] = "TavrelDownloadInBackground";
// The bundle's icon: a PNG file's name in Contents/Resources.
inline constexpr char icon_file_key[] = "CFBundleIconFile";
// The X11 window class (WM_CLASS) that the application's windows get: the main class's name with
// its dots as hyphens, as the JDK's toolkit names it; a desktop entry's StartupWMClass.
inline constexpr char startup_wm_class_key[] = "TavrelStartupWMClass";

// The keys whose values the reader takes from a file; any other key is left unread, and asking
// the reader for one is a programming error that it reports at once (info_plist.h). A new key
// above goes into this list too.
inline constexpr const char* known_keys[] = {
    info_dictionary_version_key, package_type_key, executable_key, identifier_key, name_key,
    bundle_version_key, short_version_key, feed_url_key, check_interval_key,
    first_check_delay_key, public_key_key, icon_file_key, startup_wm_class_key,
    channels_key, download_in_background_key};

}  // namespace tavrel::info_plist
