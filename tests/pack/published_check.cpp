// Reads a published site as an installation would: checks site/appcast.xml with the trust
// library from a trusted public key file, then every archive the feed names that lies in the
// site, and prints one line per check, for the publisher's end-to-end tests.
//   published-check SITE KEY.pub BUNDLE_IDENTIFIER [HIGHEST_SEQUENCE]
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "update_format/trust.h"

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: published-check SITE KEY.pub BUNDLE_IDENTIFIER [HIGHEST_SEQUENCE]\n");
        return 2;
    }
    const std::string site = argv[1];
    auto read = [](const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    };
    std::string error;
    const auto key = tavrel::trust::parse_public_key(read(argv[2]), error);
    if (!key) {
        std::printf("key refused: %s\n", error.c_str());
        return 1;
    }
    const std::uint64_t highest = argc > 4 ? std::stoull(argv[4]) : 0;
    const tavrel::trust::FeedSignatureCheck feed = tavrel::trust::verify_feed(
        read(site + "/appcast.xml"), {argv[3], *key, highest}, std::time(nullptr));
    if (!feed.valid) {
        std::printf("feed refused: %s\n", feed.error.c_str());
        return 1;
    }
    std::printf("feed accepted: sequence %llu, signed by %s\n",
                static_cast<unsigned long long>(feed.sequence),
                tavrel::trust::base64_text(feed.current_key).c_str());
    int status = 0;
    for (const tavrel::update::AppcastItem& item : feed.appcast.items) {
        const std::string url = item.enclosure ? item.enclosure->url : "";
        const std::string name = url.substr(url.rfind('/') + 1);
        const tavrel::trust::Verdict verdict = tavrel::trust::verify_archive(
            site + "/" + name, item.enclosure.value_or(tavrel::update::Enclosure{}), feed.current_key);
        std::printf("%s %s: %s\n", item.version.c_str(), url.c_str(),
                    verdict.ok ? "verified" : verdict.error.c_str());
        status = verdict.ok ? status : 1;
    }
    return status;
}
